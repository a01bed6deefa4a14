// Helpers of the protocol tests. Expected bytes are computed here on their
// own (bitwise CRC, SM4 straight through OpenSSL), never by the codecs.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet.h"
#include "support/ByteVectors.h"
#include "support/FakeTransport.h"

namespace prototest {

using bytevec::Be16;
using bytevec::Bytes;
using bytevec::Cat;
using bytevec::H;

// CRC-16/KERMIT, bit by bit.
inline uint16_t Crc16Ref(const Bytes& d) { return bytevec::Crc16Kermit(d); }

// SM4-CBC with PKCS#7 through OpenSSL directly.
inline Bytes Sm4CbcRef(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// A module frame assembled by hand.
inline Bytes FrameRef(const Bytes& payload, bool encrypted) {
  const uint16_t crc = Crc16Ref(payload);
  return Cat({H("EF01FFFF00"), Bytes{static_cast<uint8_t>(encrypted ? 1 : 0)}, Be16(payload.size()), payload,
              Be16(crc)});
}

// Plain and encrypted module frames of a body (command or status byte
// followed by data).
inline Bytes PlainFrame(const Bytes& body) { return FrameRef(body, false); }
inline Bytes SealedFrame(const Bytes& key, const Bytes& iv, const Bytes& body) {
  return FrameRef(Sm4CbcRef(key, iv, body, true), true);
}

inline const Bytes& Key() {
  static const Bytes k = H("0123456789abcdeffedcba9876543210");
  return k;
}
inline const Bytes& Iv() {
  static const Bytes v = H("00112233445566778899aabbccddeeff");
  return v;
}

inline void InstallLink(CmdCryptParam* p, const Bytes& key = Key(), const Bytes& iv = Iv()) {
  ASSERT_EQ(p->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size()),
            VESK_RET_OK);
}

// Reports of one message, built by hand: first = tag [ch] len part,
// further = tag seq part, zero-filled to `size`.
inline std::vector<Bytes> ReportsRef(const Bytes& tag, int channel, const Bytes& msg, size_t size, size_t firstCap,
                              size_t nextCap) {
  std::vector<Bytes> out;
  Bytes r = tag;
  if (channel >= 0) r.push_back(static_cast<uint8_t>(channel));
  r.push_back(static_cast<uint8_t>(msg.size() >> 8));
  r.push_back(static_cast<uint8_t>(msg.size()));
  size_t pos = std::min(msg.size(), firstCap);
  r.insert(r.end(), msg.begin(), msg.begin() + static_cast<long>(pos));
  r.resize(size, 0);
  out.push_back(r);
  for (uint8_t seq = 0; pos < msg.size(); ++seq) {
    r = tag;
    r.push_back(seq);
    const size_t n = std::min(msg.size() - pos, nextCap);
    r.insert(r.end(), msg.begin() + static_cast<long>(pos), msg.begin() + static_cast<long>(pos + n));
    r.resize(size, 0);
    out.push_back(r);
    pos += n;
  }
  return out;
}

inline const Bytes kKdrb = {'K', 'D', 'R', 'B'};

inline std::vector<Bytes> KdrbReports(const Bytes& msg, int channel = 0xC0) {
  return ReportsRef(kKdrb, channel, msg, 64, 57, 59);
}

inline Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

// A WBF packet: "KDRB", channel, body length, body.
inline Bytes Packet(const Bytes& body, uint8_t channel = 0xC0) {
  return Cat({H("4B445242"), Bytes{channel}, Be16(body.size()), body});
}

// A connected fake device in a registry user row.
class FakeDevice {
 public:
  explicit FakeDevice(int32_t type, const std::string& name = "fake-device-0") : fake_(type, {name}) {
    DeviceIo_DevRecord rec{};
    rec.devType = type;
    std::snprintf(rec.name, sizeof rec.name, "%s", name.c_str());
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle_), DEV_RET_OK);
  }
  ~FakeDevice() {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
  }
  vesktest::FakeTransport& fake() { return fake_; }
  void* handle() { return handle_; }

 private:
  vesktest::FakeTransport fake_;
  DeviceIo_Handle* handle_ = nullptr;
};

}  // namespace prototest
