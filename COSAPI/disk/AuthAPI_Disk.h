// PIN objects of the fingerprint, tax and security disks. The disk keeps
// the PINs, counts the tries and holds the verification state; the host
// sends one framed command per operation and keeps nothing.
//
// Commands (CmdSet_Mirova command byte, data):
//   0x53 verify         [type] PIN
//   0x54 change         [type] old PIN, FF, new PIN
//   0x58 reload (Lumo)  type2, PIN2
//   0x52 PIN state      [type]      reply: 0: initialised (0 = set) | 1: tries left
//   0x51 verify state   type << 4 | 1
// [type] is sent by the Lumo disk only. PINs go as given; the link cipher
// of the channel covers the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/disk/DiskExchange.h"
#include "COSAPI/interfaces/AuthAPI.h"

enum : uint8_t {
  DISK_PIN_VERIFY_STATE = 0x51,
  DISK_PIN_STATE = 0x52,
  DISK_PIN_VERIFY = 0x53,
  DISK_PIN_CHANGE = 0x54,
  DISK_PIN_RELOAD = 0x58,
};
constexpr uint8_t DISK_PIN_SEPARATOR = 0xFF;
constexpr uint8_t DISK_PIN_MAX_TYPE = 0x0F;  // the high nibble of the verify-state byte

// The shared body; `Channel` is the family's disk channel. `typed` sends
// the PIN type first (Lumo).
template <class Channel>
class DiskPins : public AuthAPI {
 public:
  ~DiskPins() override = default;

  VeskRet verifyPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                    size_t length) override;
  // A PIN holding the separator byte is refused.
  VeskRet changePIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* oldPin,
                    size_t oldLength, const uint8_t* newPin, size_t newLength) override;
  VeskRet getRetryCount(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, size_t* count) override;
  VeskRet getPINInitState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state) override;
  // Types 0-15; *state 1 (verified) or 0.
  VeskRet getPINVerifyState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state) override;

 protected:
  DiskPins(Channel* channel, bool typed) : m_channel(channel), m_marker(DiskMarker_Make()), m_typed(typed) {}

  // One framed command; `control` null for verify and change.
  VeskRet send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code, const uint8_t* data, size_t len,
               bool poll, DiskReply* reply);
  VeskRet pinState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* initialised,
                   size_t* retries);

  Channel* m_channel;  // borrowed
  DiskMarker m_marker;
  bool m_typed;
};

extern template class DiskPins<BaseAPIEx_Orlen>;
extern template class DiskPins<BaseAPIEx_SafeDisk>;

class AuthAPI_FPDiskBase : public DiskPins<BaseAPIEx_Orlen> {
 public:
  explicit AuthAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel) : DiskPins(channel, false) {}
};
class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};
class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};
class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_OrlenDisk : public DiskPins<BaseAPIEx_Orlen> {
 public:
  explicit AuthAPI_OrlenDisk(BaseAPIEx_Orlen* channel) : DiskPins(channel, false) {}
};

class AuthAPI_Safe2Disk : public DiskPins<BaseAPIEx_SafeDisk> {
 public:
  explicit AuthAPI_Safe2Disk(BaseAPIEx_SafeDisk* channel) : DiskPins(channel, false) {}
};

// Sends the PIN type with every PIN command and offers reload.
class AuthAPI_FPDiskLumo : public DiskPins<BaseAPIEx_Orlen> {
 public:
  explicit AuthAPI_FPDiskLumo(BaseAPIEx_OrlenMV* channel) : DiskPins(channel, true) {}

  // Sends only the second type and PIN.
  VeskRet reloadPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                    size_t length, uint8_t secondType, const uint8_t* secondPin, size_t secondLength) override;
};
