// Session-key, cipher, digest and MAC command vectors, worked out by hand
// from the command layout: one byte group per field. Used by the tests and
// the reply fuzzer's seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace symmvec {

using Bytes = std::vector<uint8_t>;

// Application 0x0102, container 0x0A0B, session key 0x0C0D.
constexpr uint16_t kApp = 0x0102;
constexpr uint16_t kContainer = 0x0A0B;
constexpr uint16_t kKey = 0x0C0D;
constexpr uint32_t kSm4Ecb = 0x401;
constexpr uint32_t kSm4Cbc = 0x402;
constexpr uint32_t kSm4Mac = 0x410;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 16 key bytes 0x33; 16 IV bytes 01..10.
inline const Bytes kKey16(16, 0x33);
inline Bytes Iv16() {
  Bytes b;
  for (uint8_t i = 1; i <= 16; ++i) b.push_back(i);
  return b;
}

inline const Bytes kAppContainer = {0x01, 0x02, 0x0A, 0x0B};
inline const Bytes kHandles = {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D};

// 80 A2 00 00 | 00 00 1C | 01 02 0A 0B | alg 00 00 04 01 | length 00 00 00 10 | key | Le 00 02
inline Bytes ImportSymmKey() {
  return Cat({{0x80, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x1C}, kAppContainer, {0x00, 0x00, 0x04, 0x01},
              {0x00, 0x00, 0x00, 0x10}, kKey16, {0x00, 0x02}});
}
// 80 8C 00 00 | 00 00 18 | 01 02 0A 0B | alg 00 00 04 01 | key | Le 00 02
inline Bytes SetSymmKey() {
  return Cat({{0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x18}, kAppContainer, {0x00, 0x00, 0x04, 0x01}, kKey16, {0x00, 0x02}});
}
// Plain form, nothing wrapped: 80 A0 00 00 | 00 00 0C | 01 02 0A 0B | 00 00 04 01 | 00 00 00 00
inline const Bytes kImportSessionKeyEmpty = {0x80, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x02, 0x0A,
                                             0x0B, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
// ECC form, 256 bits, 112 bytes: X Y (64 bytes 0xC1), hash (32 bytes 0xA5),
// cipher (16 bytes 0xE7).
inline Bytes EccWrappedKey() { return Cat({Bytes(64, 0xC1), Bytes(32, 0xA5), Bytes(16, 0xE7)}); }
// 80 A0 00 00 | 00 00 84 | 01 02 0A 0B | 00 00 04 01 | 112 + 8: 00 00 00 78 |
// bits 00 00 01 00 | X Y | hash | cipher length 00 00 00 10 | cipher
inline Bytes ImportSessionKeyEcc() {
  return Cat({{0x80, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x84}, kAppContainer, {0x00, 0x00, 0x04, 0x01},
              {0x00, 0x00, 0x00, 0x78}, {0x00, 0x00, 0x01, 0x00}, Bytes(64, 0xC1), Bytes(32, 0xA5),
              {0x00, 0x00, 0x00, 0x10}, Bytes(16, 0xE7)});
}

// Cipher parameters: handles | alg | IV length | IV | padding flag | feedback bits.
// 80 A4 00 00 | 00 00 24 | handles | 00 00 04 02 | 00 10 | IV | 00 00 00 01 | 00 00 00 00
inline Bytes EncryptInitCbc() {
  return Cat({{0x80, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x24}, kHandles, {0x00, 0x00, 0x04, 0x02}, {0x00, 0x10}, Iv16(),
              {0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x00}});
}
// No IV, padding 0, feedback 0x80: 80 INS 00 00 | 00 00 14 | handles | 00 00 04 01 | 00 00 | 00 00 00 00 | 00 00 00 80
inline Bytes InitNoIv(uint8_t ins) {
  return Cat({{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x14}, kHandles, {0x00, 0x00, 0x04, 0x01}, {0x00, 0x00},
              {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}});
}

// Data "abcd" through the key: 80 INS 00 00 | 00 00 0A | handles | 61 62 63 64, then Le when the row has one.
inline Bytes KeyData(uint8_t ins, Bytes le = {}) {
  return Cat({{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x0A}, kHandles, {'a', 'b', 'c', 'd'}, le});
}
// Handles alone: 80 INS 00 00 | 00 00 06 | handles, then Le when the row has one.
inline Bytes HandlesOnly(uint8_t ins, Bytes le = {}) {
  return Cat({{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x06}, kHandles, le});
}

// 80 B4 00 P2 | 00 00 00: no signer.
inline Bytes DigestInitPlain(uint8_t p2) { return {0x80, 0xB4, 0x00, p2, 0x00, 0x00, 0x00}; }
// SM3 with a signer: 80 B4 00 01 | 00 00 58 | bits 00 00 01 00 | 64 key bytes 0x4B | ID length 00 00 00 10 | 16 ID bytes 0x49
inline Bytes DigestInitSigner() {
  return Cat({{0x80, 0xB4, 0x00, 0x01, 0x00, 0x00, 0x58}, {0x00, 0x00, 0x01, 0x00}, Bytes(64, 0x4B),
              {0x00, 0x00, 0x00, 0x10}, Bytes(16, 0x49)});
}
// Digest data alone: 80 INS 00 00 | 00 00 Lc | data
inline Bytes DigestData(uint8_t ins, const Bytes& data) {
  return Cat({{0x80, ins, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(data.size())}, data});
}

// 80 C4 00 00 | 00 00 06 | 00 01 00 02 00 03 | Le 00 00
inline const Bytes kDestroySessionKey = {0x80, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00,
                                         0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00};

// Replies: a new handle (01 02), one byte short of a handle, a 16-byte result.
inline const Bytes kHandleReply = {0x01, 0x02};
inline const Bytes kShortHandleReply = {0x01};
inline const Bytes kResultReply = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

}  // namespace symmvec
