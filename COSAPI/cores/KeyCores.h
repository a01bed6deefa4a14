// Descriptors of the HID key families: the fingerprint keys, the HID
// keyboard key, the legacy key, the fingerprint-module key and the
// multi-slot card reader. All ride one HID key channel.
#pragma once

#include <cstdint>

#include "COSAPI/CommonCore.h"
#include "COSAPI/key/DevAPI_HIDKey.h"
#include "COSAPI/key/DevAPI_ModuleKey.h"
#include "COSAPI/key/FPAPI_Key.h"
#include "COSAPI/key/FPAPI_ModuleKey.h"
#include "COSAPI/key/ReaderAPI_HIDMultiCard.h"

template <class Dev>
class HIDKeyCore : public CommonCore {
 public:
  using Channel = BaseAPIEx_HIDKey;
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<Dev, Channel>(out); }
};

class TervaneCore : public HIDKeyCore<DevAPI_HIDKey> {
 public:
  using HIDKeyCore::HIDKeyCore;
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_Key, Channel>(out); }
};

class TervaneUKeyCore : public TervaneCore {
 public:
  using TervaneCore::TervaneCore;
};

// The keyboard key sends no trailing report after its replies.
class HIDKeyboardCore : public HIDKeyCore<DevAPI_HIDKey> {
 public:
  using HIDKeyCore::HIDKeyCore;
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out, uint8_t{0});
  }
};

class HIDLegacyKeyCore : public HIDKeyCore<DevAPI_HIDLegacyKey> {
 public:
  using HIDKeyCore::HIDKeyCore;
};

class HIDMultiCardCore : public HIDKeyCore<DevAPI_HIDMultiCard> {
 public:
  using HIDKeyCore::HIDKeyCore;
  VeskRet getReaderAPI(ReaderAPI** out) override { return makeAPI<ReaderAPI_HIDMultiCard, Channel>(out); }
};

// The fingerprint-module key (the family the type tables call
// FPModuleCore; that name is taken by the module families' template).
class FPModuleKeyCore : public HIDKeyCore<DevAPI_ModuleKey> {
 public:
  using HIDKeyCore::HIDKeyCore;
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_ModuleKey, Channel>(out); }
};
