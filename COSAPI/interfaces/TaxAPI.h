// Tax disk operations.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Every operation answers VESK_RET_NOT_SUPPORTED until a family overrides it, and the defaults
// write nothing to their output arguments. A caller must therefore test the result before it uses
// a buffer, length or state.
class TaxAPI {
 public:
  TaxAPI() = default;
  TaxAPI(const TaxAPI&) = delete;
  TaxAPI& operator=(const TaxAPI&) = delete;
  virtual ~TaxAPI();

  // The length is passed by value, so the caller fixes the number of bytes and no other count
  // comes back.
  virtual VeskRet getChallenge(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet initKey(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet importManagePubKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet readProtectPubKey(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet exportKeys(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*which*/, uint8_t*,
                             size_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet internalAuth(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                               uint8_t*, size_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // The online and offline calls share the parameter list of internalAuth, so a mix-up among the
  // three compiles without a warning.
  virtual VeskRet openDiskOnline(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                                 uint8_t*, size_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet openDiskOffline(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                                  uint8_t*, size_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Two input buffers and no output: the result code is the whole answer.
  virtual VeskRet externalAuth(DeviceIo_Handle*, _cosDeviceContext*, uint8_t, const uint8_t*,
                               size_t, const uint8_t*, size_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet getAuthState(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Takes no selector, unlike getAuthState, so a single state cannot be singled out.
  virtual VeskRet clearAuthState(DeviceIo_Handle*, _cosDeviceContext*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet setWorkMode(DeviceIo_Handle*, _cosDeviceContext*, uint8_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet getWorkMode(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
