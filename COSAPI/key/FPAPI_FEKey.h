// What the fingerprint objects of the fingerprint key and the
// fingerprint-module key share: class-FE extended APDUs in HID reports,
// the enrolment state (FE 75) and its new template, the template list
// (FE 76 80). Each key names its templates and starts its enrolment in
// its own way.
#pragma once

#include "COSAPI/key/FPAPI_KeyBase.h"
#include "COSAPI/protocol/HIDKey.h"

class FPAPI_FEKey : public FPAPI_KeyBase<BaseAPIEx_HIDKey> {
 public:
  using FPAPI_KeyBase::FPAPI_KeyBase;

  // The template list snapshot, then the key's start command.
  VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) override;
  // The state, then the new template once the enrolment has finished.
  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_FPRecord* result) override;

 protected:
  VeskRet send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt, const CmdSet& request,
               CmdSet_UKeyEx* reply, bool readsData);
  // FE 75 with Le `le`: the state byte mapped.
  VeskRet readState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t le);
  // getFPList's command: the object and `count` checked, FE 76 80 sent.
  VeskRet listTemplates(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const size_t* count, CmdSet_UKeyEx* reply);
  // The key's enrolment start, once the snapshot is taken.
  virtual VeskRet startEnrol(DeviceIo_Handle* dev, _cosDeviceContext* ctx) = 0;
};
