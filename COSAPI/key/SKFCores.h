// Descriptors of the SKF smart-key families: the HID key (SKFCore), the
// match-on-sensor HID key (SKFMOSKeyCore) and the WBF key (SKFUKeyCore).
// Each holds the device, fingerprint and SKF command objects over one
// default channel.
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/key/DevAPI_SKFKey.h"
#include "COSAPI/key/FPAPI_SKFKey.h"
#include "COSAPI/key/SKFAPI_SKFKey.h"

template <class Channel, class Dev, class Skf, class Fp>
class SKFFamilyCore : public CommonCore {
 public:
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<Dev, Channel>(out); }
  VeskRet getSKFAPI(SKFAPI** out) override { return makeAPI<Skf, Channel>(out); }
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<Fp, Channel>(out); }
};

class SKFCore : public SKFFamilyCore<BaseAPIEx_HIDKey, DevAPI_SKFKey, SKFAPI_SKFKey, FPAPI_SKFKey> {
  using SKFFamilyCore::SKFFamilyCore;
};

class SKFMOSKeyCore
    : public SKFFamilyCore<BaseAPIEx_HIDKey, DevAPI_SKFKey, SKFAPI_SKFKey, FPAPI_HIDMOSSKFModule> {
  using SKFFamilyCore::SKFFamilyCore;
};

class SKFUKeyCore : public SKFFamilyCore<BaseAPIEx_WBFKey, DevAPI_SKFUKey, SKFAPI_SKFUKey, FPAPI_SKFUKey> {
  using SKFFamilyCore::SKFFamilyCore;
};
