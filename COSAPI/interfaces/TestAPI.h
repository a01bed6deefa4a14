// Module self-tests.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Each test is optional and defaults to VESK_RET_NOT_SUPPORTED, which a caller should keep apart
// from a test that ran and failed.
class TestAPI {
 public:
  TestAPI() = default;
  TestAPI(const TestAPI&) = delete;
  TestAPI& operator=(const TestAPI&) = delete;
  virtual ~TestAPI();

  virtual VeskRet testSM4(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*mode*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet testSM2(DeviceIo_Handle*, _cosDeviceContext*, uint8_t* /*output*/,
                          size_t* /*length*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Has no output argument, so the verdict is the result code alone.
  virtual VeskRet checkDeviceValid(DeviceIo_Handle*, _cosDeviceContext*) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
