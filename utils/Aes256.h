// AES-256 on single blocks, in place.
#pragma once

struct aes256_context {
  unsigned char key[32];     // working round key
  unsigned char enckey[32];  // the cipher key
  unsigned char deckey[32];  // the last round-key pair
};

void aes256_init(aes256_context* ctx, const unsigned char* k);
void aes256_encrypt_ecb(aes256_context* ctx, unsigned char* buf);
void aes256_decrypt_ecb(aes256_context* ctx, unsigned char* buf);
void aes256_done(aes256_context* ctx);
