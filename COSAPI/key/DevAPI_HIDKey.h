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

// What both keys share: the ID block as their only device information,
// read with 80 30 through `Param`'s framing into a `Reply`; a reply that
// does not reach past the serial bytes is `TooShort`. Each key writes the
// serial bytes into the ID block in its own form (putSerial).
template <class Param, class Reply, VeskRet TooShort>
class HIDSerialKey : public DevAPI_HIDKeyBase {
 public:
  using DevAPI_HIDKeyBase::DevAPI_HIDKeyBase;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;

 protected:
  // HIDKEY_SERIAL_LEN bytes of `serial` into info->idBlock.
  virtual VeskRet putSerial(const uint8_t* serial, _COSAPI_DevInfo* info) = 0;
};

extern template class HIDSerialKey<ProtocalParam_HIDKey, CmdSet_UKeyEx, VESK_RET_RECEIVE_DATA_INVALID>;
extern template class HIDSerialKey<ProtocalParam_HIDLegacyKey, CmdSet_UKey, VESK_RET_UNKOWN>;

class DevAPI_HIDKey : public HIDSerialKey<ProtocalParam_HIDKey, CmdSet_UKeyEx, VESK_RET_RECEIVE_DATA_INVALID> {
 public:
  using HIDSerialKey::HIDSerialKey;

  // 00 FA: the key's challenge, without its status word.
  VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  // 80 38 with the serial bytes (at most 255: the length travels in one byte).
  VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) override;

 protected:
  // The bytes as they come, the rest of the block zero.
  VeskRet putSerial(const uint8_t* serial, _COSAPI_DevInfo* info) override;
};

class DevAPI_HIDLegacyKey : public HIDSerialKey<ProtocalParam_HIDLegacyKey, CmdSet_UKey, VESK_RET_UNKOWN> {
 public:
  using HIDSerialKey::HIDSerialKey;

 protected:
  // 16 upper-case hex characters.
  VeskRet putSerial(const uint8_t* serial, _COSAPI_DevInfo* info) override;
};
