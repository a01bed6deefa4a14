// Fingerprint operations of one connection. Every slot has a default.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

class FPAPI {
 public:
  FPAPI() = default;
  FPAPI(const FPAPI&) = delete;
  FPAPI& operator=(const FPAPI&) = delete;
  virtual ~FPAPI();

  virtual VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_EnrollFPMessage* message);
  virtual VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* result);
  virtual VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_VerifyFPMessage* message);
  virtual VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint16_t index);
  virtual VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_GetFPStatusParam* param,
                                   _COSAPI_VerifyFPResult* results, size_t* count);
  virtual VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  virtual VeskRet calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  virtual VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                            size_t* count);
  virtual VeskRet getFPListBios(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                _COSAPI_FPRecord* list, size_t* count);
  // A null list means every template; a list with count 0 deletes none.
  virtual VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_FPRecord* list, size_t count);
  virtual VeskRet getEnrollFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                  size_t* length);
  virtual VeskRet getEnrollFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                    size_t* length);
  virtual VeskRet importFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                               size_t length);
  virtual VeskRet importFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                 size_t length);
  virtual VeskRet enrollImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  virtual VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                                 uint8_t* buffer, size_t* length);
  virtual VeskRet writeFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                              const _COSAPI_FPRecord* record, const char* name);
  virtual VeskRet readFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                             const _COSAPI_FPRecord* record, char* buffer, size_t* length);
  // Defaults to isFPRecordsIdentical.
  virtual VeskRet isFPRecordsEqual(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
  virtual VeskRet getFPVerifyState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_FPRecord* record, uint8_t* state);
  virtual VeskRet setFPSensorParam(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_FPSensorParam* param);
  virtual VeskRet getFPSensorParam(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   _COSAPI_FPSensorParam* param);

  // 0 when both records have the same kind and the same index (kind 1) or
  // the same bytes (kind 2); DEV_FP_COMMON_ERROR when they differ;
  // ARGUMENTBAD for a null record, different kinds or kind 0.
  static VeskRet isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
  // The records of a that have no identical record in b. *count is the
  // capacity of out on entry and the number of such records on return;
  // BUFFER_TOO_SMALL when out was given and some did not fit (those that
  // fit are copied). A null out only counts.
  static VeskRet findDiff(const _COSAPI_FPRecord* a, size_t countA, const _COSAPI_FPRecord* b,
                          size_t countB, _COSAPI_FPRecord* out, size_t* count);

 protected:
  // Fills `list` (room for `capacity` records) through getFPList. *kept is
  // the number of valid records: the listed count on success, 0 on any
  // failure, where the count may name the room the device wanted and the
  // records may be half written. A later comparison trusts only *kept.
  VeskRet listInto(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t capacity,
                   size_t* kept);
};
