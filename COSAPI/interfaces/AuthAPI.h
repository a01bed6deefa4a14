// PIN management of the key and disk families.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Interface for setting up, verifying, changing and querying the PINs of a device, chosen by a PIN
// type byte. Each operation has a default body that answers VESK_RET_NOT_SUPPORTED, so a derived
// class overrides just what its device can do and callers can invoke any operation without knowing
// the class.
class AuthAPI {
 public:
  AuthAPI() = default;
  // Deleting the copies also keeps a derived object from being sliced into a plain AuthAPI that
  // supports nothing.
  AuthAPI(const AuthAPI&) = delete;
  AuthAPI& operator=(const AuthAPI&) = delete;
  // Virtual, so deleting through an AuthAPI pointer runs the derived destructor.
  virtual ~AuthAPI();

  virtual VeskRet initPIN(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                          const uint8_t* /*pin*/, size_t /*length*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet verifyPIN(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                            const uint8_t* /*pin*/, size_t /*length*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet changePIN(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                            const uint8_t* /*oldPin*/, size_t /*oldLength*/,
                            const uint8_t* /*newPin*/, size_t /*newLength*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet reloadPIN(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                            const uint8_t* /*pin*/, size_t /*length*/, uint8_t /*secondType*/,
                            const uint8_t* /*secondPin*/, size_t /*secondLength*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // The default leaves *count unwritten; callers must check the return code before reading it.
  virtual VeskRet getRetryCount(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                                size_t* /*count*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet getPINInitState(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                                  uint8_t* /*state*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet clearPINState(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // As with the other getters, *state keeps its old value here.
  virtual VeskRet getPINVerifyState(DeviceIo_Handle*, _cosDeviceContext*, uint8_t /*pinType*/,
                                    uint8_t* /*state*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
