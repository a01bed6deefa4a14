// HID e-wallet channel: APDUs and byte streams in the 64-byte "KDRB"
// reports of the HID key channel, under the same named device lock. Every
// first report carries a channel byte after the tag:
//   first:   "KDRB" | channel byte | length (2, big-endian) | part (57) | zero fill
//   further: "KDRB" | sequence byte                       | part (59) | zero fill
// Plain exchanges use the channel's plain channel byte (0xD0, switched to
// 0xC0 and back when the device refuses it with 0xBF); a session installs
// its key, IV and channel byte in the link-cipher parameters, and its
// content then travels in an AES-256-CBC envelope:
//   AES-256-CBC( n (2, big-endian) | content (n) | p bytes of value p ),
//   p = (16 - (n + 2) mod 16) mod 16, no further cipher padding.
// Little-endian extended APDUs always travel plain.
//
// Use: the session layer installs key (32 bytes), IV (16 bytes) and the
// encrypted channel byte with
//   channel.cryptParam().setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, 32, iv, 16);
//   channel.cryptParam().channelByte = sessionByte;
//   channel.setActiveCryptParam(&channel.cryptParam());
// and passes channel.activeCryptParam() to sendCommand (null: plain).
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/protocol/HIDReport.h"

constexpr uint8_t EWALLET_PLAIN_CHANNEL = 0xD0;
constexpr uint8_t EWALLET_PLAIN_CHANNEL_ALT = 0xC0;
// Channel byte of a first reply report by which the device refuses the
// channel a command came on.
constexpr uint8_t EWALLET_CHANNEL_REFUSED = 0xBF;
constexpr uint64_t EWALLET_AES_KEY_LEN = 32;
constexpr uint64_t EWALLET_AES_IV_LEN = 16;
constexpr uint64_t EWALLET_BLOCK = 16;
constexpr uint64_t EWALLET_LENGTH_FIELD = 2;
constexpr uint64_t EWALLET_MAX_CONTENT = 0xFFFF;  // what the length field holds

class ProtocalParam_HIDEWallet : public ProtocalParam {
 public:
  ProtocalParam_HIDEWallet();
  ~ProtocalParam_HIDEWallet() override = default;

  // The report geometry for a first report carrying `channelByte`; replies
  // are not filtered by channel, and a refusal fails the read.
  HIDReportLayout layout(uint8_t channelByte) const;

  std::unique_ptr<uint8_t[]> sendTag;
  uint64_t sendTagLen = 0;
  std::unique_ptr<uint8_t[]> recvTag;
  uint64_t recvTagLen = 0;
  uint64_t channelPos = 4;
  uint64_t timeoutMs = 0;
  uint64_t reportSize = 64;
  bool trailingReport = true;
};

class CmdProtocal_HIDEWallet : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;

  // The envelope, both ways, by the two-call rule. `key` is 32 bytes and
  // `iv` 16. encryptData reports the needed length also on 0x80000008;
  // decryptData asks for room for the whole cipher text and refuses a
  // length field or padding that does not match (0x8000000F).
  static VeskRet encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* content, uint64_t len,
                             uint8_t* out, uint64_t* outLen);
  static VeskRet decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* cipher, uint64_t len,
                             uint8_t* out, uint64_t* outLen);
};

class BaseAPIEx_HIDEWallet
    : public BaseAPIEx_CommandChannel<ProtocalParam_HIDEWallet, BaseAPIEx_HIDReport> {
 public:
  BaseAPIEx_HIDEWallet();
  // Forces the parameters' trailing-report flag to `trailingReport`.
  explicit BaseAPIEx_HIDEWallet(uint8_t trailingReport);

  // 0xD0 becomes 0xC0, anything else 0xD0.
  VeskRet switchPalinChannelID();
  uint8_t plainChannelByte() const { return m_plainChannel; }

 protected:
  // One exchange under the device lock; a refused channel is switched and
  // the command sent once more.
  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, ProtocalParam_HIDEWallet* param, const CmdSet* cmd,
                  CmdSet* reply) override;

 private:
  VeskRet walletExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                         ProtocalParam_HIDEWallet* param, const CmdSet* cmd, CmdSet* reply);

  bool m_hasTrailingOverride = false;
  uint8_t m_trailingOverride = 0;
  uint8_t m_plainChannel = EWALLET_PLAIN_CHANNEL;
};
