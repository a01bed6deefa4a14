// Command-block channels of the security and fingerprint disks: a write
// with the vendor WRITE BUFFER CDB carries the command block, a read with
// the vendor READ BUFFER CDB fetches the reply block, repeated while the
// disk answers busy. The channels differ in the length a read asks for,
// in the sets their codec carries and in their default link key.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/CmdProtocal_Disk.h"

constexpr uint64_t DISK_CDB_LEN = 16;
constexpr uint64_t DISK_DEFAULT_REPLY_LEN = 512;

// How long a read repeats while the disk answers busy: until `maxMs` have
// passed on the monotonic clock or `maxReads` reads have been made,
// whichever comes first; then 0x8000001A. Busy reads are `pauseMs` apart.
constexpr uint64_t DISK_BUSY_PAUSE_MS = 5;
struct DiskBusyLimit {
  uint64_t maxMs;
  uint64_t maxReads;
  uint64_t pauseMs = DISK_BUSY_PAUSE_MS;
};
constexpr DiskBusyLimit DISK_BUSY_LIMIT = {15000, 100000};

// The steps the disk channels share; the read length is each channel's own.
class BaseAPIEx_DiskBlock : public BaseAPIEx {
 public:
  static const uint8_t m_thirdPartyWrite[DISK_CDB_LEN];
  static const uint8_t m_thirdPartyRead[DISK_CDB_LEN];

  const DiskBusyLimit& busyLimit() const { return m_busyLimit; }
  void setBusyLimit(const DiskBusyLimit& limit) { m_busyLimit = limit; }

 protected:
  // Installs `defaultKey` (32 bytes) as the embedded AES-256-ECB link key.
  BaseAPIEx_DiskBlock(std::unique_ptr<CmdProtocal> codec, const uint8_t* defaultKey);

  VeskRet blockOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      ProtocalParam_DiskBlock* param, const CmdSet* cmd);
  // `set` picks the codec's set by name; a read sends only the CDB.
  VeskRet blockInputCore(void* dev, const _cosDeviceContext* ctx, ProtocalParam_DiskBlock* param, const CmdSet* set,
                         uint8_t* buf, uint64_t* len);
  VeskRet blockInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_DiskBlock* param, CmdSet* reply);
  VeskRet blockCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_DiskBlock* param, const CmdSet* cmd,
                       CmdSet* reply);

  // The byte count one read asks for.
  virtual uint64_t readLength(const ProtocalParam_DiskBlock& param) const = 0;
  // Adjusts the read half of sendCommand (a copy of the caller's record).
  virtual void commandRead(ProtocalParam_DiskBlock* /*record*/) const {}

 private:
  VeskRet transferAs(int32_t mode, void* dev, const _cosDeviceContext* ctx, ProtocalParam* param,
                     const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen);

  DiskBusyLimit m_busyLimit = DISK_BUSY_LIMIT;
};

// The typed send operations over the shared steps.
template <typename Param>
class BaseAPIEx_DiskChannel : public BaseAPIEx_CommandChannel<Param, BaseAPIEx_DiskBlock> {
 public:
  // Writes one command.
  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* /*control*/, Param* param, const CmdSet* cmd) {
    return this->blockOutput(dev, ctx, crypt, param, cmd);
  }
  // Reads and decodes a reply, repeating while busy unless `control`
  // turns polling off.
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, Param* param, CmdSet* reply) {
    return this->blockInput(dev, ctx, crypt, control, param, reply);
  }
  // One read into `buf` (two-call form), undecoded.
  VeskRet sendInputCore(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* /*crypt*/,
                        const CmdControlParam* /*control*/, Param* param, CmdSet* reply, uint8_t* buf,
                        uint64_t* len) {
    return this->blockInputCore(dev, ctx, param, reply, buf, len);
  }

 protected:
  using BaseAPIEx_CommandChannel<Param, BaseAPIEx_DiskBlock>::BaseAPIEx_CommandChannel;

  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, Param* param, const CmdSet* cmd, CmdSet* reply) override {
    return this->blockCommand(dev, ctx, crypt, control, param, cmd, reply);
  }
};

// Security disks: every read asks for the record's reply length; the read
// of sendCommand asks for 512 bytes.
class BaseAPIEx_SafeDisk : public BaseAPIEx_DiskChannel<ProtocalParam_SafeDisk> {
 public:
  BaseAPIEx_SafeDisk();

 protected:
  uint64_t readLength(const ProtocalParam_DiskBlock& param) const override { return param.replyLength; }
  void commandRead(ProtocalParam_DiskBlock* record) const override { record->replyLength = DISK_DEFAULT_REPLY_LEN; }
};

// Orlen security disks: a read asks for the record's reply length when it
// is given, else for 512 bytes.
class BaseAPIEx_Orlen : public BaseAPIEx_DiskChannel<ProtocalParam_Orlen> {
 public:
  BaseAPIEx_Orlen();

 protected:
  explicit BaseAPIEx_Orlen(const uint8_t* defaultKey);
  uint64_t readLength(const ProtocalParam_DiskBlock& param) const override {
    return param.replyLengthGiven ? param.replyLength : DISK_DEFAULT_REPLY_LEN;
  }
};

// Fingerprint, tax and test-firmware disks: the Orlen channel with the
// security disks' default key.
class BaseAPIEx_OrlenMV : public BaseAPIEx_Orlen {
 public:
  BaseAPIEx_OrlenMV();
};
