// What the device objects of the fingerprint and security disks share:
// the channel and marker checks, the host's external authentication
// (challenge read, token, token write), the vendor command mode, the
// boot-loader switch, the ISO image area, the serial number and the
// framed commands. A device class derives from DevAPI and from this body
// over its channel type and maps its DevAPI slots onto these steps.
//
// Authentication token (64 bytes):
//   0: R, 32 random bytes | 32: AES-256-ECB(key[selector], challenge XOR R)
// Serial-number block (512 bytes):
//   0: length L | 1: L bytes | zeros | 508: guard word
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/disk/DiskExchange.h"
#include "COSAPI/disk/DiskReplies.h"
#include "COSAPI/interfaces/InterfaceTypes.h"

constexpr size_t DISK_CHALLENGE_LEN = 32;
constexpr size_t DISK_AUTH_TOKEN_LEN = 64;
constexpr size_t DISK_AUTH_KEY_LEN = 32;

// Vendor CDBs of the device objects.
enum : uint8_t {
  DISK_CDB_WRITE = 0x3B,
  DISK_CDB_READ = 0x3C,
  DISK_WRITE_TO_LOADER = 0x01,
  DISK_WRITE_MODE = 0x03,       // 03 05: vendor command mode on / off
  DISK_WRITE_SERIAL = 0x04,
  DISK_WRITE_ISO = 0x05,        // 05 00
  DISK_WRITE_AUTH = 0x07,       // 07 01 <selector>
  DISK_READ_ISO = 0x02,         // 02 00
  DISK_READ_SERIAL = 0x03,
  DISK_READ_VERSION = 0x05,     // 05 01
  DISK_READ_CHALLENGE = 0x06,   // 06 01
};

// Framed disk commands of the device objects.
enum : uint8_t {
  DISK_CMD_FORMAT = 0x55,
  DISK_CMD_SECOND_ID = 0x7E,
  DISK_CMD_DESCRIPTION = 0x7F,
};

// The two external-authentication keys of a family (selector 0 and 1).
struct DiskAuthKeys {
  const uint8_t* key0;
  const uint8_t* key1;
};

// The token for `challenge` (32 bytes) under the selector's key. *outLen
// is the capacity of out on entry (at least 64) and 64 on success; out is
// written only on success. Intermediate values are wiped.
VeskRet DiskAuth_GenerateToken(const DiskAuthKeys& keys, uint64_t selector, const uint8_t* challenge,
                               size_t challengeLen, uint8_t* out, size_t* outLen);

template <class Channel>
class DiskDeviceBody {
 public:
  DiskDeviceBody(Channel* channel, DiskAuthKeys keys) : m_channel(channel), m_marker(DiskMarker_Make()), m_keys(keys) {}

  // Channel (BASEAPI_INVALID), then marker (PARSER_INVALID).
  VeskRet guards() const;

  // The challenge bytes from offset 32 of the challenge read; *len bytes
  // are copied, *len is not changed.
  VeskRet readChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t* len);
  // Challenge, token under the selector's key, token write.
  VeskRet authenticate(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t selector);
  VeskRet generateAuthData(uint64_t selector, const uint8_t* challenge, size_t challengeLen, uint8_t* out,
                           size_t* outLen) const {
    return DiskAuth_GenerateToken(m_keys, selector, challenge, challengeLen, out, outLen);
  }
  // Writes a token (under 512 bytes) with the selector in CDB byte 3.
  VeskRet innerExternalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t selector, const uint8_t* token,
                            size_t tokenLen);

  // Vendor command mode: AA 55 enters, 55 AA leaves (link cipher on).
  VeskRet connectThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  VeskRet disconnectThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  bool thirdPartyMode() const { return m_thirdPartyMode; }
  // Leaves the mode when this object entered it (result ignored).
  void leaveThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

  // The loader-switch text (link cipher on).
  VeskRet diskToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

  // ISO image area, whole sectors from a sector-aligned offset.
  VeskRet isoWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t offset, const uint8_t* data, size_t length);
  VeskRet isoRead(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t offset, uint8_t* out, size_t* length);

  // Serial number: 1 to 31 bytes (what the serial read can give back).
  VeskRet serialWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* sn, size_t snLen);
  // Bit 0x8 of the device information.
  VeskRet readSerial(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_DevInfo* info);
  // The second identifier (0x7E) into `out`, a field of `size` bytes.
  VeskRet readSecondId(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t size);

  Channel* channel() const { return m_channel; }

  // The vendor command CDBs (write, then read) every disk device names.
  static const uint8_t m_thirdPartyWrite[DISK_CDB_LEN];
  static const uint8_t m_thirdPartyRead[DISK_CDB_LEN];

 protected:
  Channel* m_channel;  // borrowed: the connection holder owns it
  DiskMarker m_marker;
  bool m_thirdPartyMode = false;

 private:
  VeskRet modeBlock(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t first, uint8_t second);

  DiskAuthKeys m_keys;
};

extern template class DiskDeviceBody<BaseAPIEx_Orlen>;
extern template class DiskDeviceBody<BaseAPIEx_SafeDisk>;
