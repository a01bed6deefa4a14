/*
 * Computes SM3 and HMAC-SM3, with OpenSSL tried first in the one-shot forms and the context code
 * as fallback. After each update the context holds the pending bytes already followed by the 0x80
 * marker and zeros, and num is their count plus one. SM3_Final therefore only has to place the bit
 * length and compress once or twice. A context needs SM3_Init first and again after SM3_Final.
 */
#include "utils/Sm3.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>

#include "utils/MdCore.h"

using mdcore::Load32;
using mdcore::Rotl;
using mdcore::Store32;

namespace {

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

// Takes words rather than bytes so that SM3_Final can compress the context's block directly.
void CompressWords(uint32_t* v, const uint32_t* block) {
  // w has four words more than there are rounds, because w1[63] needs w[67].
  uint32_t w[68], w1[64];
  for (int j = 0; j < 16; ++j) w[j] = block[j];
  for (int j = 16; j < 68; ++j) {
    w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];
  }
  for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (int j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    // The remainder keeps the rotation count below 32; round 33 rotates the constant by 1, the
    // same as by 33.
    const uint32_t ss1 = Rotl(Rotl(a, 12) + e + Rotl(t, static_cast<unsigned>(j % 32)), 7);
    const uint32_t ss2 = ss1 ^ Rotl(a, 12);
    const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
    const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
    const uint32_t tt1 = ff + d + ss2 + w1[j];
    const uint32_t tt2 = gg + h + ss1 + w[j];
    d = c;
    c = Rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = Rotl(f, 19);
    f = e;
    e = P0(tt2);
  }
  // The old state is combined by XOR, not by addition as in SHA-1 and SHA-256.
  v[0] ^= a;
  v[1] ^= b;
  v[2] ^= c;
  v[3] ^= d;
  v[4] ^= e;
  v[5] ^= f;
  v[6] ^= g;
  v[7] ^= h;
}

void CompressBytes(uint32_t* v, const unsigned char* bytes) {
  uint32_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = Load32(bytes + 4 * i);
  CompressWords(v, block);
}

}  // namespace

// Zeroing also sets num to 0, which tells SM3_Final that no update has run.
void SM3_Init(SM3state_st* ctx) {
  static constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                      0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
  if (ctx == nullptr) return;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->state, kIv, sizeof kIv);
}

void SM3_Update(SM3state_st* ctx, const unsigned char* data, int len) {
  if (ctx == nullptr || len < 0 || (data == nullptr && len > 0)) return;
  // The pending bytes live in the block words followed by the 0x80 marker;
  // lift them out, absorb, and put the rest back with a fresh marker.
  unsigned char buf[64];
  for (int i = 0; i < 16; ++i) Store32(ctx->block[i], buf + 4 * i);
  // num counts the marker too, so values 1 to 64 mean 0 to 63 pending bytes. The marker's position
  // is then overwritten by new data or by the new marker.
  size_t used = ctx->num > 0 ? (ctx->num - 1) & 63 : 0;
  uint32_t* v = ctx->state;
  used = mdcore::Absorb(buf, used, data, static_cast<size_t>(len),
                        [v](const unsigned char* b) { CompressBytes(v, b); });
  // The 64-bit sum carries from the low word into the high one.
  const uint64_t bits = ((static_cast<uint64_t>(ctx->bitlen[1]) << 32) | ctx->bitlen[0]) +
                        (static_cast<uint64_t>(len) << 3);
  ctx->bitlen[0] = static_cast<uint32_t>(bits);
  ctx->bitlen[1] = static_cast<uint32_t>(bits >> 32);
  // Clearing the tail first leaves the block padded except for its length. With "abc" pending, the
  // bytes are 61 62 63 80 and then zeros, and num becomes 4.
  std::memset(buf + used, 0, 64 - used);
  buf[used] = 0x80;
  for (int i = 0; i < 16; ++i) ctx->block[i] = Load32(buf + 4 * i);
  ctx->num = static_cast<unsigned int>(used + 1);
  OPENSSL_cleanse(buf, sizeof buf);
}

void SM3_Final(unsigned char* md, SM3state_st* ctx) {
  if (md == nullptr || ctx == nullptr) return;
  // No update has run, so the marker is not in place yet; the block for an empty message is built
  // here.
  if (ctx->num == 0) {
    std::memset(ctx->block, 0, sizeof ctx->block);
    ctx->block[0] = 0x80000000u;
  } else if (ctx->num > 56) {
    // The length needs bytes 56 to 63. With 55 pending bytes num is 56 and it still fits; with 56
    // the marker sits at byte 56, so this block is compressed without a length and a zeroed one
    // carries it.
    CompressWords(ctx->state, ctx->block);
    std::memset(ctx->block, 0, sizeof ctx->block);
  }
  // The high word of the bit length comes first.
  ctx->block[14] = ctx->bitlen[1];
  ctx->block[15] = ctx->bitlen[0];
  CompressWords(ctx->state, ctx->block);
  for (int i = 0; i < 8; ++i) Store32(ctx->state[i], md + 4 * i);
  OPENSSL_cleanse(ctx->block, sizeof ctx->block);
}

namespace {

// The message in one pass of the context functions: the fallback when EVP
// cannot run (no memory), so that the one-shots never fail.
void OwnDigest(const unsigned char* data, int len, unsigned char* md) {
  SM3state_st ctx;
  SM3_Init(&ctx);
  SM3_Update(&ctx, data, len);
  SM3_Final(md, &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

// Hashes the key block XORed with 0x36 and the data, then the key block XORed with 0x5C and that
// digest. A key over 64 bytes is first reduced to 32; the rest of the block stays zero.
void OwnHmac(const unsigned char* key, int keylen, const unsigned char* data, int len, unsigned char* md) {
  unsigned char block[64] = {0};
  if (keylen > 64) {
    OwnDigest(key, keylen, block);
  } else if (keylen > 0) {
    std::memcpy(block, key, static_cast<size_t>(keylen));
  }
  unsigned char pad[64], inner[32];
  SM3state_st ctx;
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
  SM3_Init(&ctx);
  SM3_Update(&ctx, pad, 64);
  SM3_Update(&ctx, data, len);
  SM3_Final(inner, &ctx);
  // Rebuilt from block, which still holds the plain key, so one pad buffer serves both passes.
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5C);
  SM3_Init(&ctx);
  SM3_Update(&ctx, pad, 64);
  SM3_Update(&ctx, inner, 32);
  SM3_Final(md, &ctx);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

// Gives OpenSSL a valid address when an empty key or message comes as null.
const unsigned char kEmpty = 0;

}  // namespace

void sm3(const unsigned char* data, int len, unsigned char* md) {
  if (md == nullptr || len < 0 || (data == nullptr && len > 0)) return;
  // EVP first, as the other one-shot digests do.
  if (EVP_Digest(data != nullptr ? data : &kEmpty, static_cast<size_t>(len), md, nullptr, EVP_sm3(), nullptr) == 1) {
    return;
  }
  OwnDigest(data, len, md);
}

// Returns null for refused arguments, with md untouched, and md otherwise. Null key or data is
// accepted when its length is 0.
unsigned char* sm3_hmac(const unsigned char* key, int keylen, const unsigned char* data, int len,
                        unsigned char* md) {
  if (md == nullptr || keylen < 0 || len < 0 || (key == nullptr && keylen > 0) || (data == nullptr && len > 0)) {
    return nullptr;
  }
  unsigned int mdLen = 0;
  // The result counts only if the full 32 bytes were reported; otherwise OwnHmac writes md anew.
  if (HMAC(EVP_sm3(), key != nullptr ? key : &kEmpty, keylen, data != nullptr ? data : &kEmpty,
           static_cast<size_t>(len), md, &mdLen) != nullptr &&
      mdLen == 32) {
    return md;
  }
  OwnHmac(key, keylen, data, len, md);
  return md;
}
