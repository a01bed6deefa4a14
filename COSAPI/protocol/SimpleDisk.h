// Simple disk channel of the fingerprint disks' loader firmware: no
// command block, no CRC, no encryption. The transport gets
//   <CDB length c:1> FC <command> [parameters, zeros to 16 CDB bytes] [data part]
// with c = 2 without parameters and 16 with them; a reply is returned as
// the disk sends it.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

constexpr uint8_t SIMPLE_DISK_OPCODE = 0xFC;
constexpr uint64_t SIMPLE_DISK_SHORT_CDB_LEN = 2;
constexpr uint64_t SIMPLE_DISK_LONG_CDB_LEN = 16;
constexpr uint64_t SIMPLE_DISK_MAX_CDB_PARAMS = SIMPLE_DISK_LONG_CDB_LEN - SIMPLE_DISK_SHORT_CDB_LEN;  // 14

class ProtocalParam_SimpleDisk : public ProtocalParam {
 public:
  uint64_t replyLength = 0;  // bytes a read asks for
};

class CmdProtocal_SimpleDisk : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_SimpleDisk : public BaseAPIEx_CommandChannel<ProtocalParam_SimpleDisk> {
 public:
  BaseAPIEx_SimpleDisk();

  // Writes one command; `crypt` and `control` are not read.
  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SimpleDisk* param, const CmdSet* cmd);
  // One exchange in read mode: `set` is sent and receives the reply.
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_SimpleDisk* param, CmdSet* set);

 protected:
  // Not offered: callers use sendOutput and sendInput.
  VeskRet command(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                  ProtocalParam_SimpleDisk*, const CmdSet*, CmdSet*) override {
    return VESK_RET_NOT_SUPPORTED;
  }
  VeskRet transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam* param, const uint8_t* out,
                   uint64_t outLen, uint8_t* in, uint64_t* inLen) override;
};
