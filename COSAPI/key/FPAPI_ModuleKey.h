// Fingerprint object of the fingerprint-module key: class-FE extended
// APDUs in HID reports; templates are named by 32-byte identifiers
// (kind-2 records); template export and import, image enrolment and a
// block-wise sensor image.
#pragma once

#include "COSAPI/key/FPAPI_FEKey.h"

constexpr uint64_t FPMODULEKEY_ID_LEN = 32;
// The only image type the module key gives.
constexpr uint8_t FPMODULEKEY_IMAGE_TYPE = 1;

class FPAPI_ModuleKey : public FPAPI_FEKey {
 public:
  using FPAPI_FEKey::FPAPI_FEKey;

  using FPAPI::verifyFP;
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) override;
  // The state, then the identifiers of the matching templates. Each
  // result record gets a buffer of its own; a short array is left as it was.
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_VerifyFPResult* results, size_t* count) override;
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count) override;
  // One kind-1 record per call, or all with a null list.
  VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                   size_t count) override;
  VeskRet getEnrollFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  VeskRet getEnrollFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  VeskRet importFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data, size_t length) override;
  VeskRet importFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data, size_t length) override;
  VeskRet enrollImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                         size_t* length) override;

 private:
  // Plain (no link cipher) exchanges only.
  using FPAPI_FEKey::send;
  VeskRet send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request, CmdSet_UKeyEx* reply,
               bool readsData);
  VeskRet startEnrol(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  // A case-2 command (Le 0) whose status word is all it gives.
  VeskRet simple(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1 = 0);
  VeskRet exportBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t* buffer, size_t* length);
  VeskRet importBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* data, size_t length);
};
