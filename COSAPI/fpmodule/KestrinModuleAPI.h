// The Kestrin mass-storage fingerprint module: device objects (the Pure one
// only passes bytes through), match-on-chip fingerprint operations and the
// self-tests, all on the Kestrin channel. They reuse the bodies of the
// other module channels; what is listed here is where the Kestrin module
// differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"
#include "COSAPI/fpmodule/TestAPI_FPModule.h"

// No description text: the match-on-chip bits without 0x8000.
constexpr uint32_t KESTRIN_SUPPORTED_DEVINFO = 0x161818;
constexpr uint32_t KESTRIN_OPS_FULL = FPMODULE_OP_INFO | FPMODULE_OP_FORMAT | FPMODULE_OP_SIGN | FPMODULE_OP_LINK;
constexpr uint8_t KESTRIN_IMAGE_TYPE_CHUNKED = 3;
constexpr unsigned KESTRIN_POLL_SENDS = 11;

class DevAPI_KestrinModulePure : public FPModuleDevice_Kestrin {
 public:
  explicit DevAPI_KestrinModulePure(BaseAPIEx_KestrinModule* channel)
      : FPModuleDevice_Kestrin(channel, 0, FPMODULE_FORM_MOC, 0) {}

  // Ready module frames only.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override {
    return FPModule_PassThrough(m_channel, dev, ctx, COSAPI_CMDSET_MODULE_FRAME, command, length, reply,
                                replyLength);
  }

  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply,
                        size_t* replyLength) override {
    return DevAPI::sendCommandEx(dev, ctx, kind, command, length, reply, replyLength);
  }

 protected:
  DevAPI_KestrinModulePure(BaseAPIEx_KestrinModule* channel, uint32_t ops, _COSAPI_COSTYPE cosType)
      : FPModuleDevice_Kestrin(channel, ops, FPMODULE_FORM_MOC, cosType) {}
};

class DevAPI_KestrinModule : public DevAPI_KestrinModulePure {
 public:
  DevAPI_KestrinModule(BaseAPIEx_KestrinModule* channel, _COSAPI_COSTYPE cosType)
      : DevAPI_KestrinModulePure(channel, KESTRIN_OPS_FULL, cosType) {}

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // The loader switch is written and not answered: only a failed write is
  // seen.
  VeskRet toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1, uintptr_t value2,
                   int confirmation) override;
};

class FPAPI_KestrinModule : public FPAPI_MOCFPModuleBase<BaseAPIEx_KestrinModule> {
 public:
  explicit FPAPI_KestrinModule(BaseAPIEx_KestrinModule* channel);

  // Not offered by this module.
  VeskRet calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override {
    return FPAPI::calibrateFP(dev, ctx);
  }
  // Types 0-2 as the other match-on-chip modules; type 3 the chunked image,
  // always followed by an abort.
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                         uint8_t* buffer, size_t* length) override;
  VeskRet readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                         size_t* count) {
    return getFPList(dev, ctx, list, count);
  }
};

// The validity check goes out whatever the module's features say.
class TestAPI_KestrinModule : public TestAPI_FPModuleBase<BaseAPIEx_KestrinModule> {
 public:
  explicit TestAPI_KestrinModule(BaseAPIEx_KestrinModule* channel)
      : TestAPI_FPModuleBase(channel, FPModuleValidityGate::kAlways) {}
};
