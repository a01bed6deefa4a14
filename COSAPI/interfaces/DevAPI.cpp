/*
 * Supplies the default behaviour of a device object, so that a derived class overrides only what
 * its device supports. Most operations answer VESK_RET_NOT_SUPPORTED without touching the device
 * or the caller's outputs. The exceptions are initdevice, which succeeds, uninitdevice, which
 * closes the transport, and checkInfoMask, which tests a request against what the derived class
 * reports.
 */
#include "COSAPI/interfaces/DevAPI.h"

DevAPI::~DevAPI() = default;

VeskRet DevAPI::formatDevice(DeviceIo_Handle*, _cosDeviceContext*, uint8_t, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::signWithSM2(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t, uint8_t*,
                            size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

// Succeeds rather than refusing, so a device that needs no start-up still passes this step of a
// connection.
VeskRet DevAPI::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_OK;
}

// An override that does not end here would leave the transport connected.
VeskRet DevAPI::uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  DevRet ret = DeviceIo_DisConnect_Ex(dev, ctx);
  // Transport codes are a separate set from the VESK_RET ones, so a failure is converted before it
  // is returned.
  return ret == DEV_RET_OK ? VESK_RET_OK : COSCommon_DeviceIoRetConvert(ret);
}

VeskRet DevAPI::clearCOS(DeviceIo_Handle*, _cosDeviceContext*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet DevAPI::downloadCOS(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                            COSAPI_ProgressCallback, void*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::updateCOS(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                          COSAPI_ProgressCallback, void*, int) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::downloadCOSImages(DeviceIo_Handle*, _cosDeviceContext*, const COSImagePart*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::updateCOSImages(DeviceIo_Handle*, _cosDeviceContext*, const COSImagePart*, size_t,
                                COSAPI_ProgressCallback, void*, int) {
  return VESK_RET_NOT_SUPPORTED;
}

// Refuses before looking at the confirmation; an override has to call checkConfirmation itself.
VeskRet DevAPI::toLoader(DeviceIo_Handle*, _cosDeviceContext*, uintptr_t, uintptr_t, int) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::getChallenge(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::externalAuth(DeviceIo_Handle*, _cosDeviceContext*, uint8_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::writeISO(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::readISO(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::writeSN(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::switchSerialParameter(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, uint8_t,
                                      uint8_t, uint8_t, uint8_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::setCommCryptKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::importCommCryptKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

// *replyLength is not set to zero here, so it says nothing about a reply after this refusal.
VeskRet DevAPI::sendCommand(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t, uint8_t*,
                            size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI::sendCommandEx(DeviceIo_Handle*, _cosDeviceContext*, _COSAPI_CMDSET_TYPE,
                              const uint8_t*, size_t, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

// Asks the derived class through the virtual getSupportedDevInfo, and passes on its error if that
// fails.
VeskRet DevAPI::checkInfoMask(uint32_t mask) {
  uint32_t supported = 0;
  VeskRet ret = getSupportedDevInfo(&supported);
  if (ret != VESK_RET_OK) return ret;
  // One unsupported bit refuses the whole request: with 0x3 supported, mask 0x5 leaves 0x4 and is
  // refused, while 0x1 passes. An empty mask passes too.
  return (mask & ~supported) == 0 ? VESK_RET_OK : VESK_RET_NOT_SUPPORTED;
}
