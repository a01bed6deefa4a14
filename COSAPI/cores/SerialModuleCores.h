// Descriptors of the serial module families: the module channel families
// (match-on-chip, match-on-host and their loader), the lock module, the raw
// serial device and the K815 loader.
//
// Objects still to come are named in each family's comment (the self-test
// object and the match-on-host fingerprint objects).
#pragma once

#include <cstdint>

#include "COSAPI/cores/FPModuleCores.h"
#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"
#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"
#include "COSAPI/fpmodule/DevAPI_SerialLockFPModule.h"
#include "COSAPI/fpmodule/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/protocol/SerialLockModule.h"
#include "COSAPI/protocol/SerialStream.h"

// A family whose channel is built without arguments.
template <class ChannelT, class Dev>
class SerialCore : public FPModuleCore<ChannelT, Dev> {
 public:
  using FPModuleCore<ChannelT, Dev>::FPModuleCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<ChannelT>(out);
  }
};

template <class Dev>
using SerialFPModuleCore = SerialCore<BaseAPIEx_SerialFPModule, Dev>;

// + TestAPI_SerialFPModule
class SerialMOCFPModuleCore : public SerialFPModuleCore<DevAPI_SerialMOCFPModule> {
 public:
  explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialMOCFPModule, Channel>(out); }
};

class SerialFPModulePureCore : public SerialFPModuleCore<DevAPI_SerialMOCFPModulePure> {
 public:
  explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

// The option byte goes to the fingerprint object.
// + FPAPI_SerialMOHFPModule(ch, option), TestAPI_SerialFPModule
class SerialMOHFPModuleCore : public SerialFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t option = 0)
      : SerialCore(cosType), m_option(option) {}
  uint8_t option() const { return m_option; }

 private:
  uint8_t m_option;
};

// The byte changes nothing the family builds.
// + FPAPI_SerialMOH80FPModule, TestAPI_SerialFPModule
class SerialMOH80FPModuleCore : public SerialFPModuleCore<DevAPI_SerialMOH80FPModule> {
 public:
  explicit SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType, uint8_t /*byte*/ = 0) : SerialCore(cosType) {}
};

// + FPAPI_SerialMOSFPModule, TestAPI_SerialFPModule
class SerialMOSFPModuleCore : public SerialFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

// + FPAPI_SerialBIOSFPModule, TestAPI_SerialFPModule
class SerialBIOSFPModuleCore : public SerialFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

class SerialFPLoaderCore : public SerialFPModuleCore<DevAPI_SerialFPLoader> {
 public:
  explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

class SerialLockFPModuleCore : public SerialCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule> {
 public:
  explicit SerialLockFPModuleCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

class SerialSimpleFPModuleCore : public SerialCore<BaseAPIEx_SerialSimple, DevAPI_SerialSimple> {
 public:
  explicit SerialSimpleFPModuleCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

class SerialK815LoaderCore : public SerialCore<BaseAPIEx_SerialBrask, DevAPI_SerialK815Loader> {
 public:
  explicit SerialK815LoaderCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};
