// Channels of the ZAvoz TF card and the ZAvoz block disk.
//
// BaseAPIEx_ZAvoz: extended APDUs and raw streams, one transport exchange
// per command, no header and no cipher. An APDU's answer is its data
// followed by SW1 SW2 (fewer than 2 bytes: 0x8000000F); a stream's answer
// is returned as received. The transport of the card receives the
// serialised APDU (or the stream) as one output and returns the card's
// answer as the input.
//
// BaseAPIEx_ZAvozCryptStore: no command bytes at all. The block disk's
// request travels in the context: requestKind (ZAVOZ_REQUEST_*) and
// requestParams (the matching _device_paramter_*_sd record); the transport
// acts on them with no output and no input buffer.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

// Request kinds of the block disk, carried in the context.
constexpr int32_t ZAVOZ_REQUEST_GET_SIZE = 2;
constexpr int32_t ZAVOZ_REQUEST_WRITE_BLOCKS = 3;
constexpr int32_t ZAVOZ_REQUEST_READ_BLOCKS = 4;

class ProtocalParam_ZAvoz : public ProtocalParam {};
class ProtocalParam_ZAvozCryptStore : public ProtocalParam {};

class CmdProtocal_ZAvoz : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

// Carries no command set: wrap and unwrap answer 0x80000058 (0x80000002
// for none).
class CmdProtocal_ZAvozCryptStore : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

// The link-cipher, control and parameter records are not read.
class BaseAPIEx_ZAvoz : public BaseAPIEx_CommandChannel<ProtocalParam_ZAvoz> {
 public:
  BaseAPIEx_ZAvoz();

 protected:
  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, ProtocalParam_ZAvoz* param, const CmdSet* cmd,
                  CmdSet* reply) override;
};

class BaseAPIEx_ZAvozCryptStore : public BaseAPIEx_CommandChannel<ProtocalParam_ZAvozCryptStore> {
 public:
  BaseAPIEx_ZAvozCryptStore();

 protected:
  // One transport call with the caller's context (null: all zero) and
  // nothing else; every argument after `ctx` is ignored.
  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, ProtocalParam_ZAvozCryptStore* param, const CmdSet* cmd,
                  CmdSet* reply) override;
};
