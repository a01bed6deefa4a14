// Device object of a HID fingerprint module running its boot loader: loads
// a firmware image of APDU records and passes raw bytes through. No device
// information and no secured link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/RecvParser.h"

// Firmware image record: CLA INS P1 P2, one byte not read, data length
// (2, little-endian), data.
constexpr size_t LOADER_RECORD_HEADER = 7;

class DevAPI_EWalletLoader : public DevAPI {
 public:
  explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey* channel);
  ~DevAPI_EWalletLoader() override;

  // No information fields: the mask is 0.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  // Sets up the channel's per-device lock.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
  VeskRet updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                    size_t length, COSAPI_ProgressCallback progress, void* user,
                    int confirmation) override;
  // Raw bytes to the loader and its raw reply, by the two-call size rule.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                      size_t length, uint8_t* reply, size_t* replyLength) override;

  // The update itself. The whole image is checked before the first record
  // goes out; progress is reported before each record and as 100 at the
  // end of a successful update.
  VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                            size_t length, COSAPI_ProgressCallback progress, void* user);

  // 0 when the image is a sequence of whole records that ends exactly at
  // its length; ARGUMENTBAD otherwise.
  static VeskRet checkFirmwareImage(const uint8_t* image, size_t length);

 private:
  BaseAPIEx_HIDKey* m_channel;
  std::unique_ptr<RecvParser_SKF> m_parser;
};
