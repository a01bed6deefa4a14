// Fingerprint object of the fingerprint keys: class-FE extended APDUs in
// HID reports. Enrol, verify and delete carry a fixed text, templates are
// one-byte indexes, and the sensor image is read in blocks of at most
// 3400 bytes once a finger is on the sensor.
#pragma once

#include "COSAPI/key/FPAPI_FEKey.h"

constexpr uint64_t FPKEY_IMAGE_BLOCK_MAX = 3400;
// The image capture waits for a finger this long at most (monotonic
// clock), pausing between polls; the closing abort is sent either way.
constexpr uint64_t FPKEY_IMAGE_DEADLINE_MS = 60000;
constexpr uint32_t FPKEY_IMAGE_POLL_PAUSE_MS = 10;
// The only image type the key gives.
constexpr uint8_t FPKEY_IMAGE_TYPE = 3;

class FPAPI_Key : public FPAPI_FEKey {
 public:
  explicit FPAPI_Key(BaseAPIEx_HIDKey* channel, uint64_t imageDeadlineMs = FPKEY_IMAGE_DEADLINE_MS)
      : FPAPI_FEKey(channel), m_imageDeadlineMs(imageDeadlineMs) {}

  using FPAPI::verifyFP;
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) override;
  // The state only; the key names no matching template (count := 0).
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_VerifyFPResult* results, size_t* count) override;
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count) override;
  // Each listed kind-1 record in order; a null list deletes all.
  VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                   size_t count) override;
  // Ends with an abort whatever happened.
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                         size_t* length) override;

 private:
  // The fixed enrol text.
  VeskRet startEnrol(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet captureImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer, size_t* length);
  VeskRet waitForImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* blocks);

  uint64_t m_imageDeadlineMs;
};
