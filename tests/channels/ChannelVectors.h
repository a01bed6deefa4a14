// Test vectors of the e-wallet, CCID, Bluetooth and ZAvoz channels, shared
// by the tests and the fuzz seed corpora. Expected cipher texts are made
// here with OpenSSL directly, never by the library's codecs.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/ProtocolTestUtil.h"

namespace chanvec {

using prototest::Bytes;
using prototest::H;

// ---- e-wallet session ---------------------------------------------------------
inline const Bytes& WalletKey() {  // AES-256 key, 32 bytes
  static const Bytes k = H("000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f");
  return k;
}
inline const Bytes& WalletIv() {
  static const Bytes v = H("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  return v;
}
constexpr uint8_t kWalletSessionChannel = 0xA5;

// AES-256-CBC without padding through OpenSSL.
inline Bytes Aes256CbcRef(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EVP_CipherInit_ex(c.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(c.get(), 0);
  EVP_CipherUpdate(c.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(c.get(), out.data() + n1, &n2);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// The plain envelope: length (2, big-endian) | content | p bytes of value p.
inline Bytes WalletPlain(const Bytes& content) {
  Bytes p = {static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
  p.insert(p.end(), content.begin(), content.end());
  const size_t pad = (16 - p.size() % 16) % 16;
  p.insert(p.end(), pad, static_cast<uint8_t>(pad));
  return p;
}
inline Bytes WalletSealed(const Bytes& content) {
  return Aes256CbcRef(WalletKey(), WalletIv(), WalletPlain(content), true);
}

// GET CHALLENGE, 8 bytes: 00 84 00 00 | Le 08
inline const Bytes kGetChallenge = H("00 84 00 00 08");
inline const Bytes kChallengeReply = H("1122334455667788 9000");

// ---- CCID ---------------------------------------------------------------------
// SELECT by name with Le 00: 00 A4 04 00 | Lc 05 | A0 00 00 00 01 | Le 00
inline const Bytes kSelect = H("00 A4 04 00 05 A000000001 00");
// GET RESPONSE asking for xx bytes: 00 C0 00 00 xx
inline Bytes GetResponse(uint8_t le) { return {0x00, 0xC0, 0x00, 0x00, le}; }

// ---- Bluetooth ----------------------------------------------------------------
// Printer configuration "abc": module command 50 with 61 62 63, plain frame:
// EF01FFFF00 | flag 00 | L 0004 | 50 616263 | CRC
inline const Bytes kPrinterConfigBody = H("50 616263");

}  // namespace chanvec
