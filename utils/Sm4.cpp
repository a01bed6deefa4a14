#include "utils/Sm4.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "utils/MdCore.h"

using mdcore::Load32;
using mdcore::Rotl;
using mdcore::Store32;

namespace {

constexpr unsigned char kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

constexpr uint32_t kFk[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

inline uint32_t Tau(uint32_t a) {
  return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(a >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(a >> 8) & 0xFF]} << 8) | uint32_t{kSbox[a & 0xFF]};
}

constexpr uint32_t RotlC(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }

// The round function T = L(tau(.)) is linear after the S-box, so it splits
// into four 256-entry tables, one per input byte, each a rotation of the
// first: four lookups per round instead of four S-box reads and the
// rotations of L.
struct RoundTables {
  uint32_t t[4][256];
  constexpr RoundTables() : t() {
    for (unsigned i = 0; i < 256; ++i) {
      const uint32_t b = uint32_t{kSbox[i]} << 24;
      const uint32_t l = b ^ RotlC(b, 2) ^ RotlC(b, 10) ^ RotlC(b, 18) ^ RotlC(b, 24);
      for (unsigned k = 0; k < 4; ++k) t[k][i] = k == 0 ? l : RotlC(l, 32 - 8 * k);
    }
  }
};
constexpr RoundTables kT;

inline uint32_t RoundT(uint32_t a) {
  return kT.t[0][a >> 24] ^ kT.t[1][(a >> 16) & 0xFF] ^ kT.t[2][(a >> 8) & 0xFF] ^ kT.t[3][a & 0xFF];
}

inline uint32_t KeyT(uint32_t a) {
  const uint32_t b = Tau(a);
  return b ^ Rotl(b, 13) ^ Rotl(b, 23);
}

// 32 rounds, four per step so the words stay in place; step +1 runs the
// round keys forwards, -1 backwards.
void Crypt(const unsigned char* in, unsigned char* out, const unsigned int* rk, int first, int step) {
  uint32_t x0 = Load32(in), x1 = Load32(in + 4), x2 = Load32(in + 8), x3 = Load32(in + 12);
  for (int i = 0, k = first; i < 32; i += 4, k += 4 * step) {
    x0 ^= RoundT(x1 ^ x2 ^ x3 ^ rk[k]);
    x1 ^= RoundT(x2 ^ x3 ^ x0 ^ rk[k + step]);
    x2 ^= RoundT(x3 ^ x0 ^ x1 ^ rk[k + 2 * step]);
    x3 ^= RoundT(x0 ^ x1 ^ x2 ^ rk[k + 3 * step]);
  }
  Store32(x3, out);
  Store32(x2, out + 4);
  Store32(x1, out + 8);
  Store32(x0, out + 12);
}

// Round keys scheduled on the stack and wiped when the call ends.
struct RoundKeys {
  explicit RoundKeys(const unsigned char* key) { sm4_set_key(key, rk); }
  ~RoundKeys() { OPENSSL_cleanse(rk, sizeof rk); }
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
  void Block(const unsigned char* in, unsigned char* out, bool enc) const {
    if (enc) {
      sm4_encrypt(in, out, rk);
    } else {
      sm4_decrypt(in, out, rk);
    }
  }
  unsigned int rk[32];
};

bool BadArgs(const void* in, const void* out, const void* key, const void* iv, unsigned int enc) {
  return in == nullptr || out == nullptr || key == nullptr || iv == nullptr || enc > 1;
}

// CBC encryption chain; outStride 0 keeps only the last block (the MAC).
void CbcEncrypt(const unsigned char* in, unsigned char* out, size_t outStride, unsigned int len,
                const RoundKeys& keys, const unsigned char* iv) {
  unsigned char chain[16], block[16];
  std::memcpy(chain, iv, 16);
  for (size_t pos = 0; pos < len; pos += 16, out += outStride) {
    const size_t take = len - pos < 16 ? len - pos : 16;
    std::memcpy(block, chain, 16);
    for (size_t j = 0; j < take; ++j) block[j] = static_cast<unsigned char>(block[j] ^ in[pos + j]);
    keys.Block(block, chain, true);
    std::memcpy(out, chain, 16);
  }
  OPENSSL_cleanse(block, sizeof block);
}

// CFB and OFB share the register walk; only the feedback differs.
void Stream(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
            const unsigned char* iv, bool cfb, bool enc) {
  const RoundKeys keys(key);
  unsigned char reg[16];
  std::memcpy(reg, iv, 16);
  unsigned int used = 16;
  for (unsigned int i = 0; i < len; ++i) {
    if (used == 16) {
      keys.Block(reg, reg, true);
      used = 0;
    }
    const unsigned char c = in[i];
    out[i] = static_cast<unsigned char>(c ^ reg[used]);
    if (cfb) reg[used] = enc ? out[i] : c;
    ++used;
  }
  OPENSSL_cleanse(reg, sizeof reg);
}

}  // namespace

void sm4_set_key(const unsigned char* key, unsigned int* rk) {
  if (key == nullptr || rk == nullptr) return;
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = Load32(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t ck = 0;
    for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xFF);
    const uint32_t n = k[0] ^ KeyT(k[1] ^ k[2] ^ k[3] ^ ck);
    rk[i] = n;
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = n;
  }
  OPENSSL_cleanse(k, sizeof k);
}

void sm4_encrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk) {
  if (in == nullptr || out == nullptr || rk == nullptr) return;
  Crypt(in, out, rk, 0, 1);
}

void sm4_decrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk) {
  if (in == nullptr || out == nullptr || rk == nullptr) return;
  Crypt(in, out, rk, 31, -1);
}

void sm4_ecb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     unsigned int enc) {
  if (BadArgs(in, out, key, key, enc)) return;
  const RoundKeys keys(key);
  size_t pos = 0;
  for (; len - pos >= 16; pos += 16) keys.Block(in + pos, out + pos, enc == 1);
  if (pos < len) {
    unsigned char block[16] = {0};
    std::memcpy(block, in + pos, len - pos);
    keys.Block(block, out + pos, enc == 1);
    OPENSSL_cleanse(block, sizeof block);
  }
}

void sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc) {
  if (BadArgs(in, out, key, iv, enc)) return;
  const RoundKeys keys(key);
  if (enc == 1) {
    CbcEncrypt(in, out, 16, len, keys, iv);
    return;
  }
  unsigned char chain[16], cipher[16], plain[16];
  std::memcpy(chain, iv, 16);
  for (size_t pos = 0; pos < len; pos += 16) {
    const size_t take = len - pos < 16 ? len - pos : 16;
    std::memcpy(cipher, in + pos, 16);  // saved first: input and output may overlap
    keys.Block(cipher, plain, false);
    for (size_t j = 0; j < take; ++j) out[pos + j] = static_cast<unsigned char>(plain[j] ^ chain[j]);
    std::memcpy(chain, cipher, 16);
  }
  OPENSSL_cleanse(plain, sizeof plain);
}

void sm4_cbc_mac(const unsigned char* in, unsigned char* mac, unsigned int len, const unsigned char* key,
                 const unsigned char* iv) {
  if (BadArgs(in, mac, key, iv, 1)) return;
  const RoundKeys keys(key);
  CbcEncrypt(in, mac, 0, len, keys, iv);
}

void sm4_cfb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc) {
  if (BadArgs(in, out, key, iv, enc)) return;
  Stream(in, out, len, key, iv, true, enc == 1);
}

void sm4_ofb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv) {
  if (BadArgs(in, out, key, iv, 1)) return;
  Stream(in, out, len, key, iv, false, true);
}
