/*
 * Computes SHA-1 and HMAC-SHA1, either step by step on a caller's context or in one call. A
 * context runs through starts, any number of updates and finish; the bytes pending in its buffer
 * are derived from the running byte count. The HMAC functions use the same count, state and buffer
 * for the inner and then the outer hash, with both pads kept beside them. The one-shot forms try
 * OpenSSL first and fall back to the context code.
 */
#include "utils/Sha1.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "utils/MdCore.h"

using mdcore::Load32;
using mdcore::Rotl;
using mdcore::Store32;

namespace {

void Compress(sha1_context* ctx, const unsigned char* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = Load32(block + 4 * i);
  // Each later word depends on words up to 16 places back, so the array must be filled in
  // ascending order.
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = static_cast<uint32_t>(ctx->state[0]), b = static_cast<uint32_t>(ctx->state[1]),
           c = static_cast<uint32_t>(ctx->state[2]), d = static_cast<uint32_t>(ctx->state[3]),
           e = static_cast<uint32_t>(ctx->state[4]);
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // unsigned long may have 64 bits. The cast keeps each sum modulo 2^32: 0xFFFFFFFF + 1 is stored
  // as 0.
  ctx->state[0] = static_cast<uint32_t>(ctx->state[0] + a);
  ctx->state[1] = static_cast<uint32_t>(ctx->state[1] + b);
  ctx->state[2] = static_cast<uint32_t>(ctx->state[2] + c);
  ctx->state[3] = static_cast<uint32_t>(ctx->state[3] + d);
  ctx->state[4] = static_cast<uint32_t>(ctx->state[4] + e);
}

// Joins the two halves of the length; the masks drop anything above 32 bits where unsigned long is
// wider.
uint64_t ByteCount(const sha1_context* ctx) {
  return (static_cast<uint64_t>(ctx->total[1] & 0xFFFFFFFFu) << 32) | (ctx->total[0] & 0xFFFFFFFFu);
}

}  // namespace

// Leaves ipad and opad alone. The HMAC functions rely on this, since they restart the hash and
// then feed it a pad stored in the same context.
void sha1_starts(sha1_context* ctx) {
  if (ctx == nullptr) return;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
}

void sha1_update(sha1_context* ctx, const unsigned char* input, size_t ilen) {
  if (ctx == nullptr || input == nullptr || ilen == 0) return;
  const uint64_t count = ByteCount(ctx);
  // The low six bits of the count are the bytes already waiting in the buffer: after 100 bytes one
  // block is done and 36 wait. The count must therefore be updated only after this call.
  mdcore::Absorb(ctx->buffer, static_cast<size_t>(count & 63), input, ilen,
                 [ctx](const unsigned char* b) { Compress(ctx, b); });
  const uint64_t total = count + ilen;
  ctx->total[0] = static_cast<uint32_t>(total);
  ctx->total[1] = static_cast<uint32_t>(total >> 32);
}

void sha1_finish(sha1_context* ctx, unsigned char output[20]) {
  if (ctx == nullptr || output == nullptr) return;
  const uint64_t count = ByteCount(ctx);
  // Padding carries the length in bits, so 3 bytes are passed on as 24. The context is not reset;
  // call sha1_starts before hashing another message.
  mdcore::Pad(ctx->buffer, static_cast<size_t>(count & 63), count << 3,
              [ctx](const unsigned char* b) { Compress(ctx, b); });
  for (int i = 0; i < 5; ++i) Store32(static_cast<uint32_t>(ctx->state[i]), output + 4 * i);
}

void sha1(const unsigned char* input, size_t ilen, unsigned char output[20]) {
  if (output == nullptr || (input == nullptr && ilen > 0)) return;
  static const unsigned char kEmpty = 0;
  // EVP first; the context code covers the (allocation) failure so this never fails.
  if (EVP_Digest(input != nullptr ? input : &kEmpty, ilen, output, nullptr, EVP_sha1(), nullptr) == 1) return;
  sha1_context ctx;
  sha1_starts(&ctx);
  sha1_update(&ctx, input, ilen);
  sha1_finish(&ctx, output);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

void sha1_hmac_starts(sha1_context* ctx, const unsigned char* key, size_t keylen) {
  if (ctx == nullptr || (key == nullptr && keylen > 0)) return;
  unsigned char sum[20];
  // A key of exactly 64 bytes is used as it is; a longer one is replaced by its 20-byte digest.
  if (keylen > 64) {
    sha1_context kc;
    sha1_starts(&kc);
    sha1_update(&kc, key, keylen);
    sha1_finish(&kc, sum);
    OPENSSL_cleanse(&kc, sizeof kc);
    key = sum;
    keylen = 20;
  }
  std::memset(ctx->ipad, 0x36, 64);
  std::memset(ctx->opad, 0x5C, 64);
  // Positions past the key keep the plain fill value, which equals XOR with a zero byte. A 20-byte
  // key changes bytes 0 to 19 only.
  for (size_t i = 0; i < keylen; ++i) {
    ctx->ipad[i] = static_cast<unsigned char>(ctx->ipad[i] ^ key[i]);
    ctx->opad[i] = static_cast<unsigned char>(ctx->opad[i] ^ key[i]);
  }
  sha1_starts(ctx);
  sha1_update(ctx, ctx->ipad, 64);
  // For a long key, key points into sum, so it can be wiped only after the loop.
  OPENSSL_cleanse(sum, sizeof sum);
}

void sha1_hmac_update(sha1_context* ctx, const unsigned char* input, size_t ilen) { sha1_update(ctx, input, ilen); }

// Ends the inner hash, then runs the outer one over opad and the 20-byte inner digest in the same
// context. Afterwards the context holds the outer hash, so sha1_hmac_reset must come before the
// next message.
void sha1_hmac_finish(sha1_context* ctx, unsigned char output[20]) {
  if (ctx == nullptr || output == nullptr) return;
  unsigned char inner[20];
  sha1_finish(ctx, inner);
  sha1_starts(ctx);
  sha1_update(ctx, ctx->opad, 64);
  sha1_update(ctx, inner, 20);
  sha1_finish(ctx, output);
  OPENSSL_cleanse(inner, sizeof inner);
}

// Starts a new message under the same key without needing the key again, because ipad already
// contains it.
void sha1_hmac_reset(sha1_context* ctx) {
  if (ctx == nullptr) return;
  sha1_starts(ctx);
  sha1_update(ctx, ctx->ipad, 64);
}

void sha1_hmac(const unsigned char* key, size_t keylen, const unsigned char* input, size_t ilen,
               unsigned char output[20]) {
  if (output == nullptr || (key == nullptr && keylen > 0) || (input == nullptr && ilen > 0)) return;
  static const unsigned char kEmpty = 0;
  unsigned int outLen = 0;
  // HMAC takes the key length as an int, so longer keys go straight to the context code.
  if (keylen <= static_cast<size_t>(INT_MAX) &&
      HMAC(EVP_sha1(), key != nullptr ? key : &kEmpty, static_cast<int>(keylen), input != nullptr ? input : &kEmpty,
           ilen, output, &outLen) != nullptr &&
      outLen == 20) {
    return;
  }
  sha1_context ctx;
  sha1_hmac_starts(&ctx, key, keylen);
  sha1_hmac_update(&ctx, input, ilen);
  sha1_hmac_finish(&ctx, output);
  // The pads are the key XORed with a constant, so leaving them in memory would leave the key
  // there.
  OPENSSL_cleanse(&ctx, sizeof ctx);
}
