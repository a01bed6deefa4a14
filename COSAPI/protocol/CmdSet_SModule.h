// Fingerprint-module commands and the module frame they travel in:
//   EF 01 FF FF 00 <flag> <L:2> <payload:L> <CRC-16/KERMIT of payload:2>
// all big-endian; the payload is SM4-CBC/PKCS#7 under the link key when the
// flag's bit 0 is set.
#pragma once

#include <cstdint>
#include "COSAPI/protocol/CmdSet.h"
#include "COSAPI/protocol/SecureBytes.h"

class CmdSet_SModule : public CmdSet {
 public:
  CmdSet_SModule() : CmdSet(CMDSET_NAME_SMODULE) {}

  // Data and length both set or both empty.
  VeskRet compose(uint8_t cmd, const uint8_t* data, uint64_t dataLen);

  uint8_t command = 0;
  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;
  uint8_t status = 0;  // reply: first payload byte
};

// A ready module frame without its CRC (header and payload).
class CmdSet_SModuleBin : public CmdSet {
 public:
  CmdSet_SModuleBin() : CmdSet(CMDSET_NAME_SMODULEBIN) {}

  VeskRet compose(const uint8_t* body, uint64_t bodyLen);

  const uint8_t* body = nullptr;  // borrowed
  uint64_t bodyLen = 0;
};

constexpr uint64_t MODULE_FRAME_HEADER_LEN = 8;
constexpr uint64_t MODULE_FRAME_OVERHEAD = 10;  // header and CRC
constexpr uint64_t MODULE_FRAME_MAX_PAYLOAD = 0xFFFF;

// CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR); 0 for nothing.
uint16_t ModuleFrame_Crc16(const uint8_t* data, uint64_t len);

// Appends the frame of `cmd` to `out`; encrypted when `crypt` is given.
// A payload beyond 65535 bytes gives 0x80000035.
VeskRet ModuleFrame_Build(const CmdCryptParam* crypt, const CmdSet_SModule& cmd, SecureBytes* out);
// Appends a ready frame and its CRC (over the bytes after the header).
VeskRet ModuleFrame_BuildBin(const CmdSet_SModuleBin& cmd, SecureBytes* out);

// Reads one module frame of exactly `len` bytes (the length its envelope
// gives) into a reply: the payload length must match the envelope, the CRC
// must match, an encrypted payload must decrypt to at least the status byte.
VeskRet ModuleFrame_Parse(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t len, CmdSet_SModule* reply);
// The same checks without decryption; the reply gets the frame minus CRC.
VeskRet ModuleFrame_ParseBin(const uint8_t* frame, uint64_t len, CmdSet_SModuleBin* reply);

// SM4-CBC with PKCS#7 under the record's key and IV, after checking that
// both are there at their sizes (16-byte key, IV of at least 16 bytes).
VeskRet ModuleFrame_Sm4(const CmdCryptParam& crypt, const uint8_t* in, uint64_t inLen, uint8_t* out,
                        uint64_t* outLen, bool encrypt);
