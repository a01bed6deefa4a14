// Descriptors of the ZAvoz TF card (device, PIN and bank key objects over
// one APDU channel) and of the ZAvoz block disk (device and disk objects
// over the request-record channel).
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/disk/ZAvozBlockDisk.h"
#include "COSAPI/disk/ZAvozTF.h"
#include "COSAPI/disk/ZAvozTFHalbro.h"

class ZAvozTFCore : public CommonCore {
 public:
  using Channel = BaseAPIEx_ZAvoz;
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getAuthAPI(AuthAPI** out) override { return makeAPI<AuthAPI_ZAvozTF, Channel>(out); }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_ZAvozTF, Channel>(out); }
  VeskRet getHalbroAPI(HalbroAPI** out) override { return makeAPI<HalbroAPI_ZAvozTF, Channel>(out); }
};

class ZAvozBlockDiskCore : public CommonCore {
 public:
  using Channel = BaseAPIEx_ZAvozCryptStore;
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_ZAvozBlockDisk, Channel>(out); }
  VeskRet getDiskAPI(DiskAPI** out) override { return makeAPI<DiskAPI_ZAvozBlockDisk, Channel>(out); }
};
