// Descriptor of the HID e-wallet family (COS types 0 and 1): the e-wallet
// channel and its device object.
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/key/DevAPI_HIDEWallet.h"

class HIDEWalletCore : public CommonCore {
 public:
  using Channel = BaseAPIEx_HIDEWallet;
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_HIDEWallet, Channel>(out); }
};
