// Bluetooth channel of the Bluetooth keyboard and printer: raw byte streams
// and module frames (see CmdSet_SModule.h), one transport exchange per
// command, no envelope of its own. Module frames are encrypted with the
// link key when one is given.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

class ProtocalParam_Bluetooth : public ProtocalParam {};

class CmdProtocal_Bluetooth : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  // A module reply is read as one frame of exactly what was received.
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_Bluetooth : public BaseAPIEx_CommandChannel<ProtocalParam_Bluetooth> {
 public:
  BaseAPIEx_Bluetooth();
};
