// Fingerprint objects of the SKF smart keys with a sensor: the key's small
// fingerprint group (80 F1..F6) as extended APDUs, over HID reports on
// channel D0 (FPAPI_SKFKey) or in WBF packets (FPAPI_SKFUKey), with the
// same bytes. Templates are one-byte indexes. The match-on-sensor SKF key
// only takes the abort (FPAPI_HIDMOSSKFModule).
#pragma once

#include "COSAPI/key/FPAPI_KeyBase.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/WBFKey.h"

// The SKF fingerprint commands (class 80).
enum : uint8_t {
  SKFFP_CLA = 0x80,
  SKFFP_INS_ENROLL = 0xF1,
  SKFFP_INS_VERIFY = 0xF2,
  SKFFP_INS_DELETE = 0xF3,
  SKFFP_INS_ABORT = 0xF4,
  SKFFP_INS_STATE = 0xF5,
  SKFFP_INS_LIST = 0xF6,
};

template <class Channel, class Param>
class FPAPI_SKFKeyFamily : public FPAPI_KeyBase<Channel> {
  using Base = FPAPI_KeyBase<Channel>;

 public:
  using Base::Base;

  VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) override;
  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_FPRecord* result) override;
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) override;
  // Verifies against one template; its 16-bit index travels as it is.
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint16_t index) override;
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_VerifyFPResult* results, size_t* count) override;
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count) override;
  // One kind-1 record per call (another count: 0x8000000C), or all.
  VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                   size_t count) override;

 private:
  VeskRet send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request, CmdSet_UKeyEx* reply,
               bool readsData) {
    return Key_Exchange<Param>(this->channel(), dev, ctx, nullptr, request, reply, readsData);
  }
  VeskRet simple(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins);
  // 80 F5 P1 00 with its reply data.
  VeskRet state(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t p1, CmdSet_UKeyEx* reply);
};

class FPAPI_SKFKey : public FPAPI_SKFKeyFamily<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey> {
 public:
  using FPAPI_SKFKeyFamily::FPAPI_SKFKeyFamily;
};

class FPAPI_SKFUKey : public FPAPI_SKFKeyFamily<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
 public:
  using FPAPI_SKFKeyFamily::FPAPI_SKFKeyFamily;
};

class FPAPI_HIDMOSSKFModule : public FPAPI {
 public:
  explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}
  // 80 F4 with the link cipher in force on the channel.
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;

 private:
  BaseAPIEx_HIDKey* m_channel;
  KeyMarker m_marker;
};

extern template class FPAPI_SKFKeyFamily<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>;
extern template class FPAPI_SKFKeyFamily<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
