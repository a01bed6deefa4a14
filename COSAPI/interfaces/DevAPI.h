// Device management of one connection.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// One part of a firmware image and the flash address it goes to.
struct COSImagePart {
  const uint8_t* image = nullptr;
  size_t length = 0;
  uint64_t address = 0;
};

class DevAPI {
 public:
  DevAPI() = default;
  DevAPI(const DevAPI&) = delete;
  DevAPI& operator=(const DevAPI&) = delete;
  virtual ~DevAPI();

  // The _COSAPI_DevInfo bits the class can fill.
  virtual VeskRet getSupportedDevInfo(uint32_t* mask) = 0;
  virtual VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                _COSAPI_DevInfo* info) = 0;
  virtual VeskRet formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode,
                               const uint8_t* data, size_t length);
  virtual VeskRet signWithSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                              size_t length, uint8_t* signature, size_t* signatureLength);
  // Once per connection with the path the transport connected to.
  virtual VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                             size_t length);
  // Ends the device's use and closes the transport; an override must end
  // with DevAPI::uninitdevice.
  virtual VeskRet uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  virtual VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  virtual VeskRet downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                              size_t length, COSAPI_ProgressCallback progress, void* user);
  // confirmation must be 1 (checkConfirmation).
  virtual VeskRet updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                            size_t length, COSAPI_ProgressCallback progress, void* user,
                            int confirmation);
  // Array forms of downloadCOS and updateCOS, for loaders that take an
  // image in parts, each with its own flash address.
  virtual VeskRet downloadCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const COSImagePart* parts,
                                    size_t count);
  virtual VeskRet updateCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const COSImagePart* parts,
                                  size_t count, COSAPI_ProgressCallback progress, void* user, int kind);
  // The two leading values are not read; confirmation must be 1.
  virtual VeskRet toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1,
                           uintptr_t value2, int confirmation);
  virtual VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                               size_t* length);
  virtual VeskRet externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t value);
  virtual VeskRet writeISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start,
                           const uint8_t* data, size_t length);
  virtual VeskRet readISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start,
                          uint8_t* buffer, size_t* length);
  virtual VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial,
                          size_t length);
  virtual VeskRet switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                        uint32_t baudRate, uint8_t p1, uint8_t p2, uint8_t p3,
                                        uint8_t p4);
  virtual VeskRet setCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                  const uint8_t* key, size_t length);
  virtual VeskRet importCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                     const uint8_t* data, size_t length);
  virtual VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                              size_t length, uint8_t* reply, size_t* replyLength);
  virtual VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                _COSAPI_CMDSET_TYPE kind, const uint8_t* command, size_t length,
                                uint8_t* reply, size_t* replyLength);

  // The confirmation argument of updateCOS and toLoader: 1, else ARGUMENTBAD.
  static VeskRet checkConfirmation(int confirmation) {
    return confirmation == 1 ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
  }

 protected:
  // getDeviceInfo's first step: a mask bit outside getSupportedDevInfo is
  // NOT_SUPPORTED.
  VeskRet checkInfoMask(uint32_t mask);
};
