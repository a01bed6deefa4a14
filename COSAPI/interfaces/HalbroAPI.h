// Bank key and certificate application of the TF card; 32-bit lengths.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// The class keeps no state of its own; the handle and context come with each call. Every operation
// defaults to VESK_RET_NOT_SUPPORTED and leaves its output arguments untouched. An override must
// repeat the uint32_t lengths exactly: with size_t on a 64-bit platform it would declare a new
// function and the default would still be called.
class HalbroAPI {
 public:
  HalbroAPI() = default;
  HalbroAPI(const HalbroAPI&) = delete;
  HalbroAPI& operator=(const HalbroAPI&) = delete;
  virtual ~HalbroAPI();

  virtual VeskRet getKeyID(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet keyLoaded(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint8_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet genKeyPair(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint32_t, uint32_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // The length travels by pointer here and in the other calls that return bytes, so an override
  // can report how much it wrote.
  virtual VeskRet exportPubKey(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint8_t*,
                               uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet importMainKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*,
                                const uint8_t*, uint32_t, uint32_t, uint32_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet importWorkKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*,
                                const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Encryption and decryption share one parameter list, so the compiler cannot notice when the two
  // are swapped in a forwarding table.
  virtual VeskRet encryptWithWorkKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, uint32_t,
                                     const uint8_t*, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet decryptWithWorkKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, uint32_t,
                                     const uint8_t*, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // No key number is passed, so the caller cannot select a single key.
  virtual VeskRet destroySEKey(DeviceIo_Handle*, _cosDeviceContext*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet whoAmI(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet getFlashID(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet writeCert(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, const uint8_t*,
                            uint32_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet deleteCert(DeviceIo_Handle*, _cosDeviceContext*, uint32_t) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet readCert(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint8_t*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet getFreeSpaceSize(DeviceIo_Handle*, _cosDeviceContext*, uint32_t*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Unlike deleteCert, this takes no certificate number and so cannot be narrowed to one.
  virtual VeskRet deleteAllCerts(DeviceIo_Handle*, _cosDeviceContext*) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
