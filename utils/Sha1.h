// SHA-1 and HMAC-SHA1 on caller-owned contexts.
#pragma once

#include <cstddef>

struct sha1_context {
  unsigned long total[2];  // message length in bytes: low and high 32-bit halves
  unsigned long state[5];
  unsigned char buffer[64];
  unsigned char ipad[64];  // HMAC inner pad, kept for sha1_hmac_reset
  unsigned char opad[64];
};

void sha1_starts(sha1_context* ctx);
void sha1_update(sha1_context* ctx, const unsigned char* input, size_t ilen);
void sha1_finish(sha1_context* ctx, unsigned char output[20]);
void sha1(const unsigned char* input, size_t ilen, unsigned char output[20]);

void sha1_hmac_starts(sha1_context* ctx, const unsigned char* key, size_t keylen);
void sha1_hmac_update(sha1_context* ctx, const unsigned char* input, size_t ilen);
void sha1_hmac_finish(sha1_context* ctx, unsigned char output[20]);
void sha1_hmac_reset(sha1_context* ctx);
void sha1_hmac(const unsigned char* key, size_t keylen, const unsigned char* input, size_t ilen,
               unsigned char output[20]);
