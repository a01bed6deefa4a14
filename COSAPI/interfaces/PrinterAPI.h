// Printer configuration.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Both operations are optional, so a family may override either one alone.
class PrinterAPI {
 public:
  PrinterAPI() = default;
  PrinterAPI(const PrinterAPI&) = delete;
  PrinterAPI& operator=(const PrinterAPI&) = delete;
  virtual ~PrinterAPI();

  virtual VeskRet setPrinterConfig(DeviceIo_Handle*, _cosDeviceContext*,
                                   const char* /*configuration*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // The capacity is passed by value, so the call has no way to report the length it wrote or the
  // room it wanted.
  virtual VeskRet getPrinterConfig(DeviceIo_Handle*, _cosDeviceContext*, char* /*buffer*/,
                                   size_t /*capacity*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
