/*
 * Computes SHA-256 on a caller's context through Init, Update and Final, or in one call through
 * VK_SHA256. Update passes full 64-byte blocks to Compress and keeps the remainder in the context,
 * with num as its size and Nh:Nl as the message length in bits. Final pads that remainder and
 * writes the digest. The one-shot form asks OpenSSL first and uses the context functions if that
 * fails.
 */
#include "utils/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "utils/MdCore.h"

using mdcore::Load32;
using mdcore::Store32;

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be from 1 to 31, because a shift by 32 is undefined; the calls below use 2 to 25.
inline uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

void Compress(VKSHA256state_st* c, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = Load32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = c->h[0], b = c->h[1], cc = c->h[2], d = c->h[3], e = c->h[4], f = c->h[5], g = c->h[6],
           h = c->h[7];
  for (int i = 0; i < 64; ++i) {
    // t1 and t2 are taken from the old values before the variables move down one place. The
    // assignments run from h to a so that each value is read before it is overwritten.
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = cc;
    cc = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the previous state, which chains the blocks; unsigned
  // arithmetic wraps modulo 2^32.
  c->h[0] += a;
  c->h[1] += b;
  c->h[2] += cc;
  c->h[3] += d;
  c->h[4] += e;
  c->h[5] += f;
  c->h[6] += g;
  c->h[7] += h;
}

// The words of data are used as 64 raw message bytes, so their numeric values depend on the host's
// byte order and have no meaning of their own.
unsigned char* Buffer(VKSHA256state_st* c) { return reinterpret_cast<unsigned char*>(c->data); }

}  // namespace

int VK_SHA256_Init(VKSHA256state_st* c) {
  static constexpr uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  if (c == nullptr) return 0;
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->h, kIv, sizeof kIv);
  c->md_len = 32;
  return 1;
}

// A zero length succeeds even with null data, since it is tested first; null data with a length
// returns 0 and changes nothing.
int VK_SHA256_Update(VKSHA256state_st* c, const void* data, unsigned int len) {
  if (c == nullptr) return 0;
  if (len == 0) return 1;
  if (data == nullptr) return 0;
  c->num = static_cast<unsigned int>(mdcore::Absorb(Buffer(c), c->num & 63, static_cast<const unsigned char*>(data),
                                                    len, [c](const unsigned char* b) { Compress(c, b); }));
  // Adding in 64 bits carries from Nl into Nh: Nl = 0xFFFFFFF8 plus one byte gives Nl = 0 and Nh =
  // 1. len is widened before the shift because 0x20000000 bytes are already 2^32 bits.
  const uint64_t bits = ((static_cast<uint64_t>(c->Nh) << 32) | c->Nl) + (static_cast<uint64_t>(len) << 3);
  c->Nl = static_cast<uint32_t>(bits);
  c->Nh = static_cast<uint32_t>(bits >> 32);
  return 1;
}

int VK_SHA256_Final(VKSHA256state_st* c, unsigned char* md) {
  if (c == nullptr || md == nullptr) return 0;
  mdcore::Pad(Buffer(c), c->num & 63, (static_cast<uint64_t>(c->Nh) << 32) | c->Nl,
              [c](const unsigned char* b) { Compress(c, b); });
  for (int i = 0; i < 8; ++i) Store32(c->h[i], md + 4 * i);
  // Wipes the message remainder. h and the bit length keep their final values, so VK_SHA256_Init
  // is needed before the context takes a new message.
  OPENSSL_cleanse(c->data, sizeof c->data);
  c->num = 0;
  return 1;
}

unsigned char* VK_SHA256(const unsigned char* d, int n, unsigned char* md) {
  static unsigned char shared[32];
  if (n < 0 || (d == nullptr && n > 0)) return nullptr;
  // Chosen after the argument checks, so a refused call leaves the shared digest intact. Each
  // later call with a null md overwrites it.
  if (md == nullptr) md = shared;
  static const unsigned char kEmpty = 0;
  // EVP first; the context code covers the (allocation) failure so this never fails.
  if (EVP_Digest(d != nullptr ? d : &kEmpty, static_cast<size_t>(n), md, nullptr, EVP_sha256(), nullptr) == 1) {
    return md;
  }
  VKSHA256state_st c;
  VK_SHA256_Init(&c);
  VK_SHA256_Update(&c, d, static_cast<unsigned int>(n));
  VK_SHA256_Final(&c, md);
  OPENSSL_cleanse(&c, sizeof c);
  return md;
}
