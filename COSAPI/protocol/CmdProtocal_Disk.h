// Command blocks of the security and fingerprint disks. One command goes
// to the disk as
//   <CDB length:1> <CDB> <512-byte command block>
// where the block is (numbers big-endian)
//   0: n+10 (2) | 2: 55 AA 00 <command> 00 00 | 8: n (2) | 10: data (n)
//   | 10+n: CRC-16 over offsets 2..9+n (2) | zeros | 508: guard word (4)
// (APDU sets: command 00 and the serialised APDU as data; BinStream:
//   0: n+2 (2) | 2: data | CRC-16 over the data | zeros | guard word)
// and AES-256-ECB under the link key when the call carries one. A read
// sends the CDB alone and gets a reply block
//   0: not read (3) | 3: detail | 4: not read | 5: status | 6: L (2)
//   | 8: data (L) | 8+L: CRC-16 over offsets 0..7+L (2)
// whose first bytes 00 D0 00 01 mean "busy". In raw transfer a
// CmdSet_Mirova's data goes out without a block and its reply comes back
// whole and unchecked. The CRC is the module frame's (CRC-16/KERMIT).
#pragma once

#include <cstdint>

#include "COSAPI/protocol/CmdProtocal.h"

constexpr uint64_t DISK_BLOCK_LEN = 512;
constexpr uint64_t DISK_BLOCK_GUARD_AT = 508;
constexpr uint64_t DISK_BLOCK_HEADER_LEN = 10;
constexpr uint64_t DISK_BLOCK_CRC_LEN = 2;
// Largest data parts that leave room for the CRC before the guard word.
constexpr uint64_t DISK_BLOCK_MAX_DATA = DISK_BLOCK_GUARD_AT - DISK_BLOCK_HEADER_LEN - DISK_BLOCK_CRC_LEN;  // 496
constexpr uint64_t DISK_BLOCK_MAX_STREAM = DISK_BLOCK_GUARD_AT - 2 - DISK_BLOCK_CRC_LEN;                   // 504
constexpr uint64_t DISK_REPLY_HEADER_LEN = 8;
constexpr uint64_t DISK_AES_KEY_LEN = 32;
constexpr uint64_t DISK_CDB_MAX_LEN = 0xFF;  // the length travels in one byte

// Frame parameters of the command-block channels. The channel sets
// `output`; callers create the record for each call.
class ProtocalParam_DiskBlock : public ProtocalParam {
 public:
  uint8_t rawTransfer = 0;       // CmdSet_Mirova data without a block
  uint8_t replyLengthGiven = 0;  // Orlen channels: read replyLength, else 512
  uint64_t replyLength = 0;      // bytes a read asks for
  const uint8_t* cdb = nullptr;  // borrowed
  uint64_t cdbLen = 0;
  uint8_t output = 0;  // 1 while a command is written, 0 while a reply is read
};

class ProtocalParam_SafeDisk : public ProtocalParam_DiskBlock {};
class ProtocalParam_Orlen : public ProtocalParam_DiskBlock {};

// The block codec; the two named codecs differ in the sets they carry.
class CmdProtocal_DiskBlock : public CmdProtocal {
 public:
  // Output byte set: the CDB and the command's block (or raw data);
  // output byte clear: the CDB alone. Two-call output.
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  // Decrypts with `crypt` when given, then reads one reply block;
  // a busy reply gives 0x80000059.
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;

 protected:
  explicit CmdProtocal_DiskBlock(bool carriesUKeyBin) : m_carriesUKeyBin(carriesUKeyBin) {}

 private:
  bool m_carriesUKeyBin;
};

class CmdProtocal_SafeDisk : public CmdProtocal_DiskBlock {
 public:
  CmdProtocal_SafeDisk() : CmdProtocal_DiskBlock(true) {}
};

class CmdProtocal_Orlen : public CmdProtocal_DiskBlock {
 public:
  CmdProtocal_Orlen() : CmdProtocal_DiskBlock(false) {}
};

// AES-256-ECB without padding under the record's 32-byte key.
VeskRet DiskBlock_Aes(const CmdCryptParam& crypt, const uint8_t* in, uint64_t len, uint8_t* out, bool encrypt);
