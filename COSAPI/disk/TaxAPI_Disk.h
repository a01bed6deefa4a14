// The tax disk's commands: short APDUs of class 80 carried in one 512-byte
// disk command block (command byte 00), the reply block carrying the
// answer data and the status word (converted as for smart keys).
//
//   84 challenge         Le = len                 -> len bytes
//   A0 key set-up        Lc 40, 64 bytes          -> status
//   A2 protect key       Le 00                    -> data
//   A4 key export        P1 = set 0-3, Le 00      -> data
//   A6 / A8 / AC         Lc, data                 -> data (internal auth, open online / offline)
//   AE / AF              Lc, data (mode 0 / 3)    -> status (external auth)
//   B0 auth state        Le 00                    -> state bytes 0-2
//   B6 clear auth state  Le 00                    -> status
//   B8 set work mode     Lc 01, mode              -> status
//   BA work mode         Le 01                    -> mode byte
//
// Outputs are written only on success. A data output takes its length
// argument as the capacity: a reply that does not fit is BUFFER_TOO_SMALL
// with the needed length; a reply shorter than what is read from it is
// RECEIVE_DATA_INVALID. Lc and Le are one byte: longer inputs are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/disk/DiskExchange.h"
#include "COSAPI/interfaces/TaxAPI.h"

enum : uint8_t {
  TAX_CLA = 0x80,
  TAX_INS_CHALLENGE = 0x84,
  TAX_INS_INIT_KEY = 0xA0,
  TAX_INS_PROTECT_KEY = 0xA2,
  TAX_INS_EXPORT_KEYS = 0xA4,
  TAX_INS_INTERNAL_AUTH = 0xA6,
  TAX_INS_OPEN_ONLINE = 0xA8,
  TAX_INS_OPEN_OFFLINE = 0xAC,
  TAX_INS_EXTERNAL_AUTH = 0xAE,
  TAX_INS_EXTERNAL_AUTH_3 = 0xAF,
  TAX_INS_AUTH_STATE = 0xB0,
  TAX_INS_CLEAR_AUTH = 0xB6,
  TAX_INS_SET_MODE = 0xB8,
  TAX_INS_GET_MODE = 0xBA,
};
constexpr size_t TAX_KEY_DATA_LEN = 64;
constexpr uint8_t TAX_MAX_KEY_SET = 3;
constexpr uint32_t TAX_MAX_STATE = 2;
constexpr uint8_t TAX_AUTH_MODE_0 = 0;
constexpr uint8_t TAX_AUTH_MODE_3 = 3;

// The reply readers (within `n` received bytes).
// All of the reply into out; *outLen is the capacity on entry.
VeskRet TaxReply_Data(const uint8_t* r, size_t n, uint8_t* out, size_t* outLen);
// The first `want` bytes.
VeskRet TaxReply_Leading(const uint8_t* r, size_t n, uint8_t* out, size_t want);
// Byte `at`.
VeskRet TaxReply_Byte(const uint8_t* r, size_t n, size_t at, uint8_t* out);

class TaxAPI_TaxDisk : public TaxAPI {
 public:
  explicit TaxAPI_TaxDisk(BaseAPIEx_OrlenMV* channel) : m_channel(channel), m_marker(DiskMarker_Make()) {}
  ~TaxAPI_TaxDisk() override = default;

  // len 1-256 (Le 00 asks for 256).
  VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t len) override;
  VeskRet initKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* data, size_t dataLen) override;
  VeskRet importManagePubKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                             size_t dataLen) override;
  VeskRet readProtectPubKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t* outLen) override;
  VeskRet exportKeys(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t which, uint8_t* out,
                     size_t* outLen) override;
  VeskRet internalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, size_t inLen, uint8_t* out,
                       size_t* outLen) override;
  VeskRet openDiskOnline(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t* outLen) override;
  VeskRet openDiskOffline(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, size_t inLen,
                          uint8_t* out, size_t* outLen) override;
  // Only the second buffer goes to the disk.
  VeskRet externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* firstData,
                       size_t firstLen, const uint8_t* authData, size_t authLen) override;
  // `which` 0-2; a larger one is refused after the exchange.
  VeskRet getAuthState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t which, uint32_t* state) override;
  VeskRet clearAuthState(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet setWorkMode(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode) override;
  VeskRet getWorkMode(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* mode) override;

  BaseAPIEx_Orlen* channel() const { return m_channel; }

 private:
  struct Reply;
  // Channel (BASEAPI_INVALID), then marker (PARSER_INVALID).
  VeskRet guards() const;
  // One APDU with an expected length (`le` >= 0) or with data.
  VeskRet expect(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1, uint64_t le, Reply* reply);
  VeskRet carry(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* data, size_t len,
                Reply* reply);
  // Data in, all reply data out.
  VeskRet dataCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* in, size_t inLen,
                      uint8_t* out, size_t* outLen);

  BaseAPIEx_Orlen* m_channel;  // borrowed: the connection holder owns it
  DiskMarker m_marker;
};
