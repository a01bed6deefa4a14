// Descriptors of the SKF smart-key families: the HID key (SKFCore) and the
// WBF key (SKFUKeyCore). Each holds the device object and the SKF command
// object over one default channel.
//   still to come: SKFCore + FPAPI_SKFKey, SKFUKeyCore + FPAPI_SKFUKey
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/key/DevAPI_SKFKey.h"
#include "COSAPI/key/SKFAPI_SKFKey.h"

template <class Channel, class Dev, class Skf>
class SKFFamilyCore : public CommonCore {
 public:
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<Dev, Channel>(out); }
  VeskRet getSKFAPI(SKFAPI** out) override { return makeAPI<Skf, Channel>(out); }
};

class SKFCore : public SKFFamilyCore<BaseAPIEx_HIDKey, DevAPI_SKFKey, SKFAPI_SKFKey> {
  using SKFFamilyCore::SKFFamilyCore;
};

class SKFUKeyCore : public SKFFamilyCore<BaseAPIEx_WBFKey, DevAPI_SKFUKey, SKFAPI_SKFUKey> {
  using SKFFamilyCore::SKFFamilyCore;
};
