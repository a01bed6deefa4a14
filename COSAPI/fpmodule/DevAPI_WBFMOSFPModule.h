// Device objects of the WBF sensor-only module. The Pure class already has
// every link and device operation but starts nothing; the full class's
// start also makes the module prove, with an SM2 signature over fresh
// random bytes, that it holds the key of the build's sensor verification
// public key.
#pragma once

#include "COSAPI/fpmodule/DevAPI_FPModule.h"

constexpr uint32_t FPMODULE_OPS_MOS = FPMODULE_OPS_MOC_FULL | FPMODULE_OP_NO_START;
constexpr size_t FPMODULE_MOS_CHALLENGE_LEN = 32;
constexpr size_t FPMODULE_MOS_SIGNATURE_LEN = 64;
constexpr size_t FPMODULE_MOS_LINK_KEY_LEN = 16;

class DevAPI_WBFMOSFPModulePure : public FPModuleDevice_WBF {
 public:
  DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* channel, _COSAPI_COSTYPE cosType)
      : FPModuleDevice_WBF(channel, FPMODULE_OPS_MOS, FPMODULE_FORM_MOH160, cosType) {}

  // A null command or reply-length pointer is an argument fault here.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                      size_t length, uint8_t* reply, size_t* replyLength) override;
};

class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
 public:
  using DevAPI_WBFMOSFPModulePure::DevAPI_WBFMOSFPModulePure;

  // The secured-link start, a random link key, then the signature check.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
};
