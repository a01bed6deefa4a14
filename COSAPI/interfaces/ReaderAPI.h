// Multi-slot card reader.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// All three operations are pure virtual, and each names its slot, so the interface itself
// remembers no selected slot.
class ReaderAPI {
 public:
  ReaderAPI() = default;
  ReaderAPI(const ReaderAPI&) = delete;
  ReaderAPI& operator=(const ReaderAPI&) = delete;
  virtual ~ReaderAPI();

  virtual VeskRet powerOn(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot,
                          uint8_t* atr, size_t* length) = 0;
  virtual VeskRet powerOff(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot) = 0;
  // The reply length is a pointer because the number of bytes returned is known only after the
  // exchange.
  virtual VeskRet sendAPDU(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot,
                           const uint8_t* command, size_t length, uint8_t* reply,
                           size_t* replyLength) = 0;
};
