// Device object of the HID e-wallet: raw commands, and the session that
// puts the channel's AES-256-CBC envelope over them. Before the host's
// session key leaves, the wallet proves itself: its RSA public modulus
// (80 4A) must carry the issuing authority's signature (80 4E,
// PKCS#1 v1.5 over SHA-256) under the authority key of the build's module
// constants. The key then travels raw-RSA encrypted under the wallet's
// modulus (80 7A), in a block
//   00 | L | key (L) | BB fill up to the modulus length,
// and the wallet answers the session's channel byte plus 0x40. 80 7B ends
// the session. These four always travel plain.
#pragma once

#include <cstdint>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/key/KeyExchange.h"
#include "COSAPI/protocol/HIDEWallet.h"

constexpr uint64_t EWALLET_KEY_BLOCK_LEN = 256;
constexpr uint64_t EWALLET_KEY_BLOCK_HEADER = 2;  // 00 | L
constexpr uint8_t EWALLET_KEY_BLOCK_FILL = 0xBB;
constexpr uint8_t EWALLET_SESSION_BYTE_OFFSET = 0x40;
// Longest wallet modulus or signature the replies may hold.
constexpr uint64_t EWALLET_MAX_RSA_REPLY = 256;
// The encrypted block travels with a one-byte Lc.
constexpr uint64_t EWALLET_MAX_KEY_BLOCK_LC = 0xFF;
// RSA moduli come in whole multiples of this many bytes.
constexpr uint64_t EWALLET_RSA_BLOCK_UNIT = 128;

class DevAPI_HIDEWallet : public DevAPI {
 public:
  explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

  // No device information is offered (mask 0).
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  // Sets up the channel's named command lock.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  // Ends a session in force, wipes its key and always closes the transport;
  // the first failure is returned.
  VeskRet uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  // A key starts a session; a null key or length 0 ends the one in force.
  // A key longer than the block or the channel's key buffer can hold, or a
  // modulus the one-byte Lc cannot carry, is refused before any RSA work.
  VeskRet setCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key,
                          size_t length) override;
  // The bytes unchanged, under the session cipher when one is in force;
  // the reply, status word included, as it came.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;

  BaseAPIEx_HIDEWallet* channel() const { return m_channel; }

 private:
  VeskRet startSession(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key, size_t length);
  VeskRet endSession(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  // Back to plain traffic; the session key is wiped.
  void dropSession();
  // One plain APDU, status word mapped.
  VeskRet plainApdu(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request,
                    CmdSet_StatusWordReply* reply, bool readsData);

  BaseAPIEx_HIDEWallet* m_channel;
  KeyMarker m_marker;
};
