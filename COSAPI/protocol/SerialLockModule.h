// Serial (UART) channel of the lock-type fingerprint modules: their own
// packet, no CRC and no encryption (all numbers big-endian):
//   EF 01 | address:4 | identifier:1 | L:2 | content:L-2 | checksum:2
// L counts the content and the checksum; the checksum is the 16-bit sum of
// identifier, length and content. Identifiers: 01 command, 02 data,
// 08 end of data, 07 acknowledge. A command's content is its command byte
// and payload, an acknowledge's its confirmation code and payload.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/SecureBytes.h"

#define CMDSET_NAME_LOCKMODULE "CMDSET_LOCKMODULE"
#define CMDSET_NAME_LOCKMODULEBIN "CMDSET_LOCKMODULEBIN"

constexpr uint64_t LOCKPACKET_HEADER_LEN = 9;  // sync, address, identifier, length
constexpr uint64_t LOCKPACKET_CHECKSUM_LEN = 2;

// A packet described by its fields; as a reply, the packet received.
class CmdSet_LockModule : public CmdSet {
 public:
  enum _PackageType : int32_t {
    PACKAGE_COMMAND = 1,
    PACKAGE_DATA = 2,
    PACKAGE_END_OF_DATA = 3,
    PACKAGE_ACK = 4,
  };

  CmdSet_LockModule() : CmdSet(CMDSET_NAME_LOCKMODULE) {}

  // The type is checked when the packet is built; null data or length 0
  // gives an empty payload.
  VeskRet compose_package(int32_t type, const uint8_t* address, uint8_t command, const uint8_t* data,
                          uint64_t length);

  int32_t packageType = 0;
  uint8_t address[4] = {};
  uint8_t command = 0;
  SecureBytes payload;
};

// A ready packet without its checksum; the channel appends it.
class CmdSet_LockModuleBin : public CmdSet {
 public:
  CmdSet_LockModuleBin() : CmdSet(CMDSET_NAME_LOCKMODULEBIN) {}
  VeskRet compose(const uint8_t* data, uint64_t length);

  const uint8_t* body = nullptr;  // borrowed
  uint64_t bodyLen = 0;
};

class RecvParser_LockModule {
 public:
  // Confirmation code of an acknowledge -> device result code.
  static VeskRet receiveData2COSRet(uint8_t code);
};

// The checksum of the bytes given (16-bit sum, carries dropped).
uint16_t LockPacket_Checksum(const uint8_t* data, uint64_t len);

class ProtocalParam_SerialLockFPModule : public ProtocalParam {};

class CmdProtocal_SerialLockFPModule : public CmdProtocal {
 public:
  VeskRet getSyncByteLen(uint64_t* len) override;
  VeskRet checkSyncBytes(const uint8_t* bytes, uint64_t len) override;

  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx {
 public:
  BaseAPIEx_SerialLockFPModule();

  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param, const CmdSet* cmd);
  // Reads 2, 7 and L bytes; wrong sync bytes end the read at once.
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param, CmdSet* reply);
  // Write, 5 ms, read, 5 ms.
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SerialLockFPModule* param, const CmdSet* cmd,
                      CmdSet* reply);
};
