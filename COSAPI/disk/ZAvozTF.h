// The ZAvoz TF card: its APDU exchange, its device object (no device
// information, raw pass-through) and its PIN object.
//
// Every card command is an extended APDU of class 0x80 in its data form,
//   CLA INS P1 P2 00 <Lc:2, big-endian> data
// (a command without data ends in 00 00 00); the answer is data then
// SW1 SW2. Status words other than 9000 map through RecvParser_SKF.
//
// PIN commands (P2 always 0; the PIN type is never sent):
//   init    8A 00  0A <len> pin
//   verify  20 00  pin
//   change  8A 01  <oldLen> old 0A <newLen> new
//   retries 20 00  (no data)  -> 1 byte: tries left
//   state   8C 00  (no data)  -> 1 byte: initialisation state, as sent
//   clear   8E 00  (no data)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/interfaces/AuthAPI.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/key/KeyExchange.h"
#include "COSAPI/protocol/ZAvoz.h"

constexpr uint8_t ZAVOZ_TF_CLA = 0x80;

enum : uint8_t {
  ZAVOZ_TF_INS_VERIFY_PIN = 0x20,
  ZAVOZ_TF_INS_SET_PIN = 0x8A,
  ZAVOZ_TF_INS_PIN_INIT_STATE = 0x8C,
  ZAVOZ_TF_INS_CLEAR_PIN_STATE = 0x8E,
};

// P1 of the set-PIN command, and the tag before a new PIN's length.
constexpr uint8_t ZAVOZ_TF_SET_PIN_INIT = 0x00;
constexpr uint8_t ZAVOZ_TF_SET_PIN_CHANGE = 0x01;
constexpr uint8_t ZAVOZ_TF_NEW_PIN_TAG = 0x0A;

constexpr size_t ZAVOZ_TF_PIN_MIN = 1;
constexpr size_t ZAVOZ_TF_PIN_MAX = 32;

// A wait for the card when the caller's context sets none.
constexpr uint64_t ZAVOZ_TF_DEFAULT_WAIT_MS = 10000;

// One command to the card over `channel`: data may be null with length 0.
// A data length its 16-bit field cannot hold is 0x80000035. On status 9000
// `replyData` (may be null) receives exactly the data bytes received.
VeskRet ZAvozTF_Command(BaseAPIEx_ZAvoz* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins,
                        uint8_t p1, uint8_t p2, const uint8_t* data, size_t dataLen,
                        std::vector<uint8_t>* replyData);

// The caller's context when it sets a time-out, else `*copy` carrying
// ZAVOZ_TF_DEFAULT_WAIT_MS.
_cosDeviceContext* ZAvozTF_BoundContext(_cosDeviceContext* ctx, _cosDeviceContext* copy);

class DevAPI_ZAvozTF : public DevAPI {
 public:
  explicit DevAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel);
  ~DevAPI_ZAvozTF() override;

  // No information fields: the mask is 0.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // Fills nothing; any requested bit is NOT_SUPPORTED.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  // Raw bytes to the card; the whole answer (status word included) comes
  // back by the two-call size rule, uninterpreted.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;

 private:
  BaseAPIEx_ZAvoz* m_channel;
  KeyMarker m_marker;
};

class AuthAPI_ZAvozTF : public AuthAPI {
 public:
  explicit AuthAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel);
  ~AuthAPI_ZAvozTF() override;

  VeskRet initPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                  size_t length) override;
  VeskRet verifyPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* pin,
                    size_t length) override;
  VeskRet changePIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, const uint8_t* oldPin,
                    size_t oldLength, const uint8_t* newPin, size_t newLength) override;
  VeskRet getRetryCount(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, size_t* count) override;
  VeskRet getPINInitState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType, uint8_t* state) override;
  VeskRet clearPINState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType) override;

 private:
  // Channel, marker and a PIN of 1 to 32 bytes: 0x80000036, else
  // 0x8000005A.
  VeskRet checkPin(const uint8_t* pin, size_t length) const;
  // A one-byte answer of a PIN query.
  VeskRet queryByte(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t* value);

  BaseAPIEx_ZAvoz* m_channel;
  KeyMarker m_marker;
};
