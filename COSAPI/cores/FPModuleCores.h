// Descriptors of the HID and WBF fingerprint-module families.
//
// Each family is a channel kind, its device object and one getter per
// further object, e.g.
//   VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOCFPModule, Channel>(out); }
// Objects a family does not have keep the null default.
#pragma once

#include <cstdint>
#include <type_traits>

#include "COSAPI/CommonCore.h"
#include "COSAPI/fpmodule/DevAPI_EWalletLoader.h"
#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "COSAPI/fpmodule/DevAPI_USBBootLoader.h"
#include "COSAPI/fpmodule/DevAPI_WBFMOSFPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"
#include "COSAPI/fpmodule/KestrinModuleAPI.h"
#include "COSAPI/fpmodule/SPIAPI_WBFFPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"
#include "COSAPI/fpmodule/TestAPI_FPModule.h"
#include "COSAPI/fpmodule/VESKAPI_FPModule.h"

// What the module families share: the channel kind and the device object.
// Pure device classes take the channel, full ones the channel and COS type.
template <class ChannelT, class Dev>
class FPModuleCore : public CommonCore {
 public:
  using Channel = ChannelT;
  using CommonCore::CommonCore;

  VeskRet getDevAPI(DevAPI** out) override {
    if constexpr (std::is_constructible_v<Dev, Channel*, _COSAPI_COSTYPE>) {
      return makeAPI<Dev, Channel>(out, cosType());
    } else {
      return makeAPI<Dev, Channel>(out);
    }
  }
};

// A family on a WBF channel; the channel parameter is its pause after each
// command (0 for every family but one COS type). Module families carry the
// self-test object, loaders (`SelfTest` false) do not.
template <class Dev, bool SelfTest = true>
class WBFFPModuleCore : public FPModuleCore<BaseAPIEx_WBFKey, Dev> {
 public:
  explicit WBFFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t parameter = 0)
      : FPModuleCore<BaseAPIEx_WBFKey, Dev>(cosType), m_parameter(parameter) {}

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<BaseAPIEx_WBFKey>(out, m_parameter);
  }
  VeskRet getTestAPI(TestAPI** out) override {
    if constexpr (SelfTest) {
      return this->template makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
    } else {
      return CommonCore::getTestAPI(out);
    }
  }
  uint64_t channelParameter() const { return m_parameter; }

 private:
  uint64_t m_parameter;
};

// A family on a HID channel: the plain channel, or the byte form when the
// descriptor was given a byte. `SelfTest` as for the WBF families.
template <class Dev, bool SelfTest = true>
class HIDFPModuleCore : public FPModuleCore<BaseAPIEx_HIDKey, Dev> {
 public:
  explicit HIDFPModuleCore(_COSAPI_COSTYPE cosType) : FPModuleCore<BaseAPIEx_HIDKey, Dev>(cosType) {}
  HIDFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t byte)
      : FPModuleCore<BaseAPIEx_HIDKey, Dev>(cosType), m_hasByte(true), m_byte(byte) {}

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    if (m_hasByte) return CommonCore::makeObject<BaseAPIEx_HIDKey>(out, m_byte);
    return CommonCore::makeObject<BaseAPIEx_HIDKey>(out);
  }
  VeskRet getTestAPI(TestAPI** out) override {
    if constexpr (SelfTest) {
      return this->template makeAPI<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out);
    } else {
      return CommonCore::getTestAPI(out);
    }
  }
  bool hasChannelByte() const { return m_hasByte; }

 private:
  bool m_hasByte = false;
  uint8_t m_byte = 0;
};

// ---- the families ------------------------------------------------------------
// Objects still to come are named in each family's comment.

class WBFVESKMOCFPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOCFPModule> {
 public:
  explicit WBFVESKMOCFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOCFPModule, Channel>(out); }
  VeskRet getVESKAPI(VESKAPI** out) override { return makeAPI<VESKAPI_WBFMOH160FPModule, Channel>(out); }
};

class WBFVESKMOH160FPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOH160FPModule> {
 public:
  explicit WBFVESKMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOH160FPModule, Channel>(out); }
  VeskRet getVESKAPI(VESKAPI** out) override { return makeAPI<VESKAPI_WBFMOH160FPModule, Channel>(out); }
};

class WBFVESKMOCFPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOCFPModulePure> {
 public:
  explicit WBFVESKMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

class WBFVESKMOH160FPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOH160FPModulePure> {
 public:
  explicit WBFVESKMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

class HIDVESKMOCFPModuleCore : public HIDFPModuleCore<DevAPI_HIDMOCFPModule> {
 public:
  explicit HIDVESKMOCFPModuleCore(_COSAPI_COSTYPE cosType) : HIDFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_HIDMOCFPModule, Channel>(out); }
  VeskRet getVESKAPI(VESKAPI** out) override { return makeAPI<VESKAPI_HIDMOCFPModule, Channel>(out); }
};

class HIDVESKMOCFPModulePureCore : public HIDFPModuleCore<DevAPI_HIDMOCFPModulePure> {
 public:
  explicit HIDVESKMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : HIDFPModuleCore(cosType) {}
};

class WBFMOCFPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOCFPModule> {
 public:
  using WBFFPModuleCore::WBFFPModuleCore;  // (COS type [, channel parameter])
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOCFPModule, Channel>(out); }
};

class WBFMOCFPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOCFPModulePure> {
 public:
  using WBFFPModuleCore::WBFFPModuleCore;  // (COS type [, channel parameter])
};

class WBFMOH160FPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOH160FPModule> {
 public:
  explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOH160FPModule, Channel>(out); }
};

class WBFMOH160FPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOH160FPModulePure> {
 public:
  explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

class WBFMOH96FPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOH96FPModule> {
 public:
  explicit WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOH96FPModule, Channel>(out); }
};

class WBFMOH96FPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOH96FPModulePure> {
 public:
  explicit WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

// The option byte goes to the fingerprint object.
class WBFMOHFPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOHFPModule> {
 public:
  explicit WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t option = 0)
      : WBFFPModuleCore(cosType), m_option(option) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOHFPModule, Channel>(out, m_option); }
  uint8_t option() const { return m_option; }

 private:
  uint8_t m_option;
};

class WBFMOHFPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOHFPModulePure> {
 public:
  explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

class HIDMOCFPModuleCore : public HIDFPModuleCore<DevAPI_HIDMOCFPModule> {
 public:
  using HIDFPModuleCore::HIDFPModuleCore;  // (COS type [, channel byte])
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_HIDMOCFPModule, Channel>(out); }
};

class HIDFPModulePureCore : public HIDFPModuleCore<DevAPI_HIDMOCFPModulePure, false> {
 public:
  using HIDFPModuleCore::HIDFPModuleCore;  // (COS type [, channel byte])
};

// The HID module in its boot loader: plain HID channel, loader device
// object only.
class EWalletLoaderCore : public HIDFPModuleCore<DevAPI_EWalletLoader, false> {
 public:
  explicit EWalletLoaderCore(_COSAPI_COSTYPE cosType) : HIDFPModuleCore(cosType) {}
};

// The sensor-only module: both classes carry the COS type; the full one
// also has the sensor operations.
class WBFMOSFPModuleCore : public WBFFPModuleCore<DevAPI_WBFMOSFPModule> {
 public:
  explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_WBFMOSFPModule, Channel>(out); }
};

class WBFMOSFPModulePureCore : public WBFFPModuleCore<DevAPI_WBFMOSFPModulePure> {
 public:
  explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

// USB devices in their boot loader state: plain WBF channel, loader device
// object only.
class WBFFPLoaderCore : public WBFFPModuleCore<DevAPI_WBFFPLoader, false> {
 public:
  explicit WBFFPLoaderCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

class USBEgisBootLoaderCore : public WBFFPModuleCore<DevAPI_USBEgisBootLoader, false> {
 public:
  explicit USBEgisBootLoaderCore(_COSAPI_COSTYPE cosType) : WBFFPModuleCore(cosType) {}
};

// The Kestrin mass-storage module on its own channel.
template <class Dev>
class KestrinModuleCore : public FPModuleCore<BaseAPIEx_KestrinModule, Dev> {
 public:
  explicit KestrinModuleCore(_COSAPI_COSTYPE cosType) : FPModuleCore<BaseAPIEx_KestrinModule, Dev>(cosType) {}
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<BaseAPIEx_KestrinModule>(out);
  }
};

class MassKestrinK470Core : public KestrinModuleCore<DevAPI_KestrinModule> {
 public:
  explicit MassKestrinK470Core(_COSAPI_COSTYPE cosType) : KestrinModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_KestrinModule, Channel>(out); }
  VeskRet getTestAPI(TestAPI** out) override { return makeAPI<TestAPI_KestrinModule, Channel>(out); }
};

class MassKestrinK470PureCore : public KestrinModuleCore<DevAPI_KestrinModulePure> {
 public:
  explicit MassKestrinK470PureCore(_COSAPI_COSTYPE cosType) : KestrinModuleCore(cosType) {}
};

// A sensor on the SPI bus of a USB bridge: the bridge channel, a device
// object that supports nothing and the SPI object.
class USBMockSPICore : public FPModuleCore<BaseAPIEx_USBMockSPI, DevAPI_USBMockSPI> {
 public:
  explicit USBMockSPICore(_COSAPI_COSTYPE cosType) : FPModuleCore(cosType) {}
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<BaseAPIEx_USBMockSPI>(out);
  }
  VeskRet getSPIAPI(SPIAPI** out) override { return makeAPI<SPIAPI_WBFFPModule, Channel>(out); }
};
