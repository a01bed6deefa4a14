// Fingerprint operations of the match-on-chip modules on a serial line:
// the match-on-chip operations over the serial channel's repeating
// exchange, state reports the module pushes (when its feature record says
// so), and a sensor image read in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"

// The longest chunk of a chunked sensor image.
constexpr uint64_t SERIAL_IMAGE_CHUNK_MAX = 3400;
// Image kind read in chunks (0x46, then 0x47).
constexpr uint8_t SERIAL_IMAGE_CHUNKED = 3;
// Longest wait for the finger before a chunked image.
constexpr uint64_t SERIAL_IMAGE_PLACING_MS = 60000;
// Wait for a pushed state report.
constexpr uint64_t SERIAL_PUSHED_REPORT_MS = 4000;

class FPAPI_SerialMOCFPModule : public FPAPI_MOCFPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* channel);

  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_FPRecord* result) override;
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_VerifyFPResult* results, size_t* count) override;
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                         size_t* length) override;

  VeskRet readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count);

 private:
  bool pushesState() const;
  // Reads one report the module pushes, as the reply of a state poll.
  VeskRet readPushedReport(DeviceIo_Handle* dev, _cosDeviceContext* ctx, CmdSet_SModule* reply);
  VeskRet readChunkedImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length);
};
