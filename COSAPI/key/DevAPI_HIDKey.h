// Device objects of the generic HID keys (fingerprint keys and the HID
// keyboard key) and of the legacy keys on 255-byte F1/F2 reports. Both
// read the serial number with 80 30 (Le 25): the first from reply bytes
// 9-16 as they come, the legacy key as 16 upper-case hex characters.
#pragma once

#include "COSAPI/key/DevAPI_HIDKeyBase.h"

// Reply bytes 9..16 of 80 30 hold the serial number.
constexpr uint64_t HIDKEY_SERIAL_OFFSET = 9;
constexpr uint64_t HIDKEY_SERIAL_LEN = 8;
constexpr uint64_t HIDKEY_SERIAL_LE = 25;

class DevAPI_HIDKey : public DevAPI_HIDKeyBase {
 public:
  using DevAPI_HIDKeyBase::DevAPI_HIDKeyBase;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  // 00 FA: the key's challenge, without its status word.
  VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  // 80 38 with the serial bytes (at most 255: the length travels in one byte).
  VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;
};

class DevAPI_HIDLegacyKey : public DevAPI_HIDKeyBase {
 public:
  using DevAPI_HIDKeyBase::DevAPI_HIDKeyBase;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;
};
