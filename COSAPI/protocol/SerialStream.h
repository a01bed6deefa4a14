// Two serial (UART) channels without module framing.
//
// Simple: byte streams written as they are; one read takes whatever the
// device sends, up to what the reply can hold.
//
// Brask: the text-line protocol of a serial boot loader. A command is one
// line "U" <body> LF, the body a text command's bytes or a binary command
// in uppercase hexadecimal; a reply line is "U" <hex digits> LF whose
// decoded bytes are the reply data and a big-endian status word.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

#define CMDSET_NAME_BRASKTEXTCMD "CMDSET_BRASKTEXTCMD"
#define CMDSET_NAME_BRASKBINCMD "CMDSET_BRASKBINCMD"

constexpr uint8_t BRASK_LINE_START = 0x55;  // "U"
constexpr uint8_t BRASK_LINE_END = 0x0A;

class CmdSet_BraskCmd : public CmdSet {
 public:
  VeskRet compose(const uint8_t* data, uint64_t length);

  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;
  uint16_t statusWord = 0;  // reply: the line's last two bytes

 protected:
  using CmdSet::CmdSet;
};

class CmdSet_BraskTextCmd : public CmdSet_BraskCmd {
 public:
  CmdSet_BraskTextCmd() : CmdSet_BraskCmd(CMDSET_NAME_BRASKTEXTCMD) {}
};

class CmdSet_BraskBinCmd : public CmdSet_BraskCmd {
 public:
  CmdSet_BraskBinCmd() : CmdSet_BraskCmd(CMDSET_NAME_BRASKBINCMD) {}
};

// Decodes one reply line (start byte to line feed) into `reply`.
VeskRet BraskLine_Parse(const uint8_t* line, uint64_t len, CmdSet_BraskCmd* reply);

class ProtocalParam_SerialSimple : public ProtocalParam {};
class ProtocalParam_SerialBrask : public ProtocalParam {};

class CmdProtocal_SerialSimple : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class CmdProtocal_SerialBrask : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_SerialSimple : public BaseAPIEx {
 public:
  BaseAPIEx_SerialSimple();

  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* cmd);
  // One read of at most the reply's length (and the receive buffer).
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_SerialSimple* param, CmdSet* reply);
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SerialSimple* param, const CmdSet* cmd,
                      CmdSet* reply);
};

class BaseAPIEx_SerialBrask : public BaseAPIEx {
 public:
  BaseAPIEx_SerialBrask();

  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SerialBrask* param, const CmdSet* cmd);
  // One byte per read up to the line feed, 102400 bytes at most.
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_SerialBrask* param, CmdSet* reply);
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SerialBrask* param, const CmdSet* cmd,
                      CmdSet* reply);
};
