// Frame codec base: turns a command object into a family's wire bytes and
// a received frame back into a reply object.
#pragma once

#include <cstdint>
#include <string>

#include "COSAPI/protocol/CmdSet.h"

// The command sets by name text; codecs switch on this.
enum class CmdSetKind {
  Unknown,
  SModule,
  SModuleBin,
  UKey,
  UKeyEx,
  UKeyExLittleEndian,
  UKeyBin,
  BinStream,
  PureBinStream,
  Reader,
};

CmdSetKind CmdSet_KindOf(const CmdSet& set);

class CmdProtocal {
 public:
  CmdProtocal() = default;
  virtual ~CmdProtocal() = default;
  CmdProtocal(const CmdProtocal&) = delete;
  CmdProtocal& operator=(const CmdProtocal&) = delete;

  const std::string& getName() const { return m_name; }

  // Frame-start hunting of the serial families; 0x8000000C elsewhere.
  virtual VeskRet getSyncByteLen(uint64_t* len);
  virtual VeskRet checkSyncBytes(const uint8_t* bytes, uint64_t len);
  virtual VeskRet checkSyncByte(uint8_t byte, uint64_t index);

  // Two-call output: null `out` stores the needed length.
  virtual VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                          uint64_t* outLen) = 0;
  // `in` holds exactly `inLen` received bytes; nothing past them is read.
  virtual VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                            CmdSet* reply) = 0;

 private:
  std::string m_name;
};
