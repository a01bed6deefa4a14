// Kestrin module channel: the module presents itself as a mass-storage
// device. A command is one write of a 17-byte request block and the module
// frame; its reply is fetched by a second transfer that writes the reply
// request block and reads the frame back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

// Frame parameters, created by the caller for each command.
class ProtocalParam_KestrinModule : public ProtocalParam {
 public:
  bool replyLengthGiven = false;
  uint64_t replyLength = 0;  // bytes to read for the reply when given
  bool output = false;       // set by the channel on its own copy: 1 while a command is written
};

constexpr uint64_t KESTRIN_DEFAULT_REPLY_LEN = 1000;
constexpr size_t KESTRIN_REQUEST_BLOCK_LEN = 17;
// Length byte, then the 16-byte block: EF 01 writes a command, EF 02 asks
// for the reply.
extern const uint8_t KESTRIN_WRITE_BLOCK[KESTRIN_REQUEST_BLOCK_LEN];
extern const uint8_t KESTRIN_READ_BLOCK[KESTRIN_REQUEST_BLOCK_LEN];

class CmdProtocal_KestrinModule : public CmdProtocal {
 public:
  // Direction 1: write block and module frame; direction 0: the reply
  // request block alone.
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  // The received bytes hold one module frame, possibly followed by others:
  // its check value sits after its own payload length.
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_KestrinModule : public BaseAPIEx {
 public:
  BaseAPIEx_KestrinModule();

  // Writes one command (transfer mode write-only).
  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_KestrinModule* param, const CmdSet* cmd);
  // Requests and reads one reply (transfer mode read-only).
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_KestrinModule* param, CmdSet* reply);
  // sendOutput, then sendInput once the write went through. A reply that
  // fails after the write is returned as it is: the module has the command.
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_KestrinModule* param, const CmdSet* cmd,
                      CmdSet* reply);
};
