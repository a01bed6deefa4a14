// Device object of the fingerprint-module key: COS version (80 3A), serial
// number (80 39) and description text (FE 77), read in that order.
#pragma once

#include "COSAPI/key/DevAPI_HIDKeyBase.h"

class DevAPI_ModuleKey : public DevAPI_HIDKeyBase {
 public:
  using DevAPI_HIDKeyBase::DevAPI_HIDKeyBase;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // Stops at the first failure; fields read before it stay written.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;

 private:
  VeskRet readField(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t cla, uint8_t ins, CmdSet_UKeyEx* reply);
};
