// Device objects of the HID and WBF fingerprint modules.
//
// All ten classes share one body, FPModuleDevice<Channel>: what a named
// class offers is its operation set (FPModuleOps) and its device
// information form; the channel kind decides the frame parameters and the
// pause before the link start. Every full class derives from its Pure class
// and only widens the operation set.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/fpmodule/FPModuleDeviceBase.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/KestrinModule.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/WBFKey.h"

// Operation groups a module device object answers; a slot outside its set
// keeps the DevAPI default.
enum FPModuleOps : uint32_t {
  FPMODULE_OP_INFO = 0x01,      // getDeviceInfo and the parser objects and feature record
  FPMODULE_OP_FIRMWARE = 0x02,  // clearCOS (0xFE), toLoader (0xFD)
  FPMODULE_OP_FORMAT = 0x04,    // formatDevice (0xB2)
  FPMODULE_OP_SIGN = 0x08,      // signWithSM2 (0xB4)
  FPMODULE_OP_LINK = 0x10,      // initdevice link start, setCommCryptKey, importCommCryptKey
  FPMODULE_OP_LOCK = 0x20,      // initdevice sets up the channel lock only
  FPMODULE_OP_NO_START = 0x40,  // initdevice keeps the DevAPI default despite FPMODULE_OP_LINK
};

constexpr uint32_t FPMODULE_OPS_WBF_PURE = FPMODULE_OP_INFO | FPMODULE_OP_FIRMWARE;
constexpr uint32_t FPMODULE_OPS_MOH_FULL = FPMODULE_OPS_WBF_PURE | FPMODULE_OP_SIGN | FPMODULE_OP_LINK;
constexpr uint32_t FPMODULE_OPS_MOC_FULL = FPMODULE_OPS_MOH_FULL | FPMODULE_OP_FORMAT;
constexpr uint32_t FPMODULE_OPS_HID_PURE = FPMODULE_OP_LOCK;

// The device-information bits every module kind with FPMODULE_OP_INFO fills.
constexpr uint32_t FPMODULE_SUPPORTED_DEVINFO = 0x169818;

// Where the capacity, module information byte and counts come from: the
// module's replies (match-on-chip), or constants of the kind (match-on-host).
struct FPModuleInfoForm {
  bool fromModule;
  uint32_t count1;
  uint32_t count2;
};
constexpr FPModuleInfoForm FPMODULE_FORM_MOC = {true, 0, 0};
constexpr FPModuleInfoForm FPMODULE_FORM_MOH160 = {false, 10, 8};
constexpr FPModuleInfoForm FPMODULE_FORM_MOH96 = {false, 12, 12};
constexpr FPModuleInfoForm FPMODULE_FORM_MOH = {false, 16, 15};
constexpr uint32_t FPMODULE_MOH_CAPACITY = 1000;

// Channel kinds.
// `kLinkKeyNeedsFeature`: the link key is sent only to a module whose
// feature record announces the secured link.
struct FPModuleWBF {
  using Channel = BaseAPIEx_WBFKey;
  using Param = ProtocalParam_WBFKey;
  static constexpr int kLinkInitPauseMs = 0;
  static constexpr bool kLinkKeyNeedsFeature = true;
};
struct FPModuleHID {
  using Channel = BaseAPIEx_HIDKey;
  using Param = ProtocalParam_HIDKey;  // defaults: KDRB, channel 0xC0, 64-byte reports, trailing report
  static constexpr int kLinkInitPauseMs = 10;
  static constexpr bool kLinkKeyNeedsFeature = true;
};
// The Kestrin module takes the link key whatever its features say.
struct FPModuleKestrin {
  using Channel = BaseAPIEx_KestrinModule;
  using Param = ProtocalParam_KestrinModule;  // all zero: default reply length
  static constexpr int kLinkInitPauseMs = 0;
  static constexpr bool kLinkKeyNeedsFeature = false;
};

static_assert(FPMODULE_OP_INFO == FPMODULE_COMMON_OP_INFO && FPMODULE_OP_FIRMWARE == FPMODULE_COMMON_OP_FIRMWARE &&
                  FPMODULE_OP_LINK == FPMODULE_COMMON_OP_LINK,
              "module operation bits the shared base reads");

template <class Kind>
class FPModuleDevice : public FPModuleDeviceBase<typename Kind::Channel> {
  using Base = FPModuleDeviceBase<typename Kind::Channel>;

 public:
  using Channel = typename Kind::Channel;

  ~FPModuleDevice() override;

  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                       size_t length) override;
  VeskRet signWithSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data, size_t length,
                      uint8_t* signature, size_t* signatureLength) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
  VeskRet importCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                             size_t length) override;

  VeskRet fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;

  uint32_t operations() const { return this->m_ops; }

 protected:
  FPModuleDevice(Channel* channel, uint32_t ops, FPModuleInfoForm form, _COSAPI_COSTYPE cosType);

  // Steps shared by every module command: guards, compose, send, status.
  // `prepare` gives the reply a buffer (the firmware erase reads the status
  // only).
  VeskRet moduleCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt, uint8_t command,
                        const uint8_t* data, size_t length, CmdSet_SModule* reply, bool prepare = true);
  // Channel then first parser object.
  VeskRet checkGuards() const override;
  VeskRet sendLinkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* cipher, size_t length) override;
  // The secured-link start: lock, information, features, 0xB1 and its IV.
  VeskRet linkStart(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length);

  using Base::has;
  using Base::m_channel;
  using Base::m_feature;
  std::unique_ptr<RecvParser_SModule> m_parser1;
  std::unique_ptr<RecvParser_SModule> m_parser2;

 private:
  const FPModuleInfoForm m_form;
};

extern template class FPModuleDevice<FPModuleWBF>;
extern template class FPModuleDevice<FPModuleHID>;
extern template class FPModuleDevice<FPModuleKestrin>;

using FPModuleDevice_WBF = FPModuleDevice<FPModuleWBF>;
using FPModuleDevice_HID = FPModuleDevice<FPModuleHID>;
using FPModuleDevice_Kestrin = FPModuleDevice<FPModuleKestrin>;

// ---- the named classes -------------------------------------------------------
// A Pure class's protected constructor is the one its full class builds on.

#define VESK_FPMODULE_PURE(Name, Base, Ops, Form)                                  \
  class Name : public Base {                                                       \
   public:                                                                         \
    explicit Name(Base::Channel* channel) : Base(channel, Ops, Form, 0) {}         \
                                                                                   \
   protected:                                                                      \
    Name(Base::Channel* channel, uint32_t ops, _COSAPI_COSTYPE cosType)            \
        : Base(channel, ops, Form, cosType) {}                                     \
  }

#define VESK_FPMODULE_FULL(Name, Pure, Ops)                                        \
  class Name : public Pure {                                                       \
   public:                                                                         \
    Name(Pure::Channel* channel, _COSAPI_COSTYPE cosType) : Pure(channel, Ops, cosType) {} \
  }

VESK_FPMODULE_PURE(DevAPI_WBFMOCFPModulePure, FPModuleDevice_WBF, FPMODULE_OPS_WBF_PURE, FPMODULE_FORM_MOC);
VESK_FPMODULE_PURE(DevAPI_WBFMOH160FPModulePure, FPModuleDevice_WBF, FPMODULE_OPS_WBF_PURE, FPMODULE_FORM_MOH160);
VESK_FPMODULE_PURE(DevAPI_WBFMOH96FPModulePure, FPModuleDevice_WBF, FPMODULE_OPS_WBF_PURE, FPMODULE_FORM_MOH96);
VESK_FPMODULE_PURE(DevAPI_WBFMOHFPModulePure, FPModuleDevice_WBF, FPMODULE_OPS_WBF_PURE, FPMODULE_FORM_MOH);
VESK_FPMODULE_PURE(DevAPI_HIDMOCFPModulePure, FPModuleDevice_HID, FPMODULE_OPS_HID_PURE, FPMODULE_FORM_MOC);

VESK_FPMODULE_FULL(DevAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModulePure, FPMODULE_OPS_MOC_FULL);
VESK_FPMODULE_FULL(DevAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModulePure, FPMODULE_OPS_MOH_FULL);
VESK_FPMODULE_FULL(DevAPI_WBFMOH96FPModule, DevAPI_WBFMOH96FPModulePure, FPMODULE_OPS_MOH_FULL);
VESK_FPMODULE_FULL(DevAPI_WBFMOHFPModule, DevAPI_WBFMOHFPModulePure, FPMODULE_OPS_MOH_FULL);
VESK_FPMODULE_FULL(DevAPI_HIDMOCFPModule, DevAPI_HIDMOCFPModulePure, FPMODULE_OPS_MOC_FULL);

#undef VESK_FPMODULE_PURE
#undef VESK_FPMODULE_FULL
