// Descriptors of the serial module families: the module channel families
// (match-on-chip, match-on-host and their loader), the lock module, the raw
// serial device and the K815 loader.
//
// The module families (BIOS, MOC, MOH80, MOH, MOS) carry the self-test
// object.
#pragma once

#include <cstdint>

#include "COSAPI/cores/FPModuleCores.h"
#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"
#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"
#include "COSAPI/fpmodule/DevAPI_SerialLockFPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"
#include "COSAPI/fpmodule/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fpmodule/TestAPI_FPModule.h"
#include "COSAPI/protocol/SerialLockModule.h"
#include "COSAPI/protocol/SerialStream.h"

// A family whose channel is built without arguments.
template <class ChannelT, class Dev>
class SerialCore : public FPModuleCore<ChannelT, Dev> {
 public:
  using FPModuleCore<ChannelT, Dev>::FPModuleCore;

  // FPModuleCore leaves the channel to its derived classes, so this override supplies it for the
  // serial families. A channel that needs a constructor argument can't use this class as it
  // stands.
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<ChannelT>(out);
  }
};

// The device object comes from FPModuleCore::getDevAPI, which tests at compile time whether Dev
// can be constructed from a channel pointer and the COS type. If it can, the COS type is passed;
// if not, the channel alone. Changing a device class's constructor can therefore switch the branch
// without any edit here.
template <class Dev>
using SerialFPModuleCore = SerialCore<BaseAPIEx_SerialFPModule, Dev>;

// A module family on the serial module channel, with its self-test object.
template <class Dev>
class SerialTestedFPModuleCore : public SerialFPModuleCore<Dev> {
 public:
  using Channel = BaseAPIEx_SerialFPModule;
  using SerialCore<BaseAPIEx_SerialFPModule, Dev>::SerialCore;

  VeskRet getTestAPI(TestAPI** out) override {
    // The base class depends on Dev, so makeAPI is found only through this->, and the template
    // keyword makes the following < open an argument list.
    return this->template makeAPI<TestAPI_SerialFPModule, Channel>(out);
  }
};

class SerialMOCFPModuleCore : public SerialTestedFPModuleCore<DevAPI_SerialMOCFPModule> {
 public:
  explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : SerialTestedFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialMOCFPModule, Channel>(out); }
};

// Built on the alias without the self-test, so getTestAPI stays the CommonCore one.
class SerialFPModulePureCore : public SerialFPModuleCore<DevAPI_SerialMOCFPModulePure> {
 public:
  // SerialFPModuleCore is an alias template and not a class, so the initialiser names the real
  // base, SerialCore.
  explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

// The option byte goes to the fingerprint object.
class SerialMOHFPModuleCore : public SerialTestedFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t option = 0)
      : SerialTestedFPModuleCore(cosType), m_option(option) {}
  // The stored byte is passed to the fingerprint object as an extra constructor argument on each
  // call; the device and self-test objects don't receive it. With the default constructor argument
  // it is 0.
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialMOHFPModule, Channel>(out, m_option); }
  uint8_t option() const { return m_option; }

 private:
  uint8_t m_option;
};

// The byte changes nothing the family builds.
class SerialMOH80FPModuleCore : public SerialTestedFPModuleCore<DevAPI_SerialMOH80FPModule> {
 public:
  explicit SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType, uint8_t /*byte*/ = 0)
      : SerialTestedFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialMOH80FPModule, Channel>(out); }
};

// Uses the same device class as SerialMOHFPModuleCore and differs in its fingerprint object, which
// takes no option byte. A change to DevAPI_SerialMOHFPModule reaches the MOH, MOS and BIOS
// families alike.
class SerialMOSFPModuleCore : public SerialTestedFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType) : SerialTestedFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialMOSFPModule, Channel>(out); }
};

class SerialBIOSFPModuleCore : public SerialTestedFPModuleCore<DevAPI_SerialMOHFPModule> {
 public:
  explicit SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType) : SerialTestedFPModuleCore(cosType) {}
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_SerialBIOSFPModule, Channel>(out); }
};

class SerialFPLoaderCore : public SerialFPModuleCore<DevAPI_SerialFPLoader> {
 public:
  explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : SerialCore(cosType) {}
};

// This family and the two after it each bring their own channel type, so they derive from
// SerialCore directly and get no self-test object from SerialTestedFPModuleCore, which is tied to
// BaseAPIEx_SerialFPModule.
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
