#include "utils/Aes256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

unsigned char GfMul(unsigned char a, unsigned char b) {
  unsigned char r = 0;
  while (b != 0) {
    if (b & 1) r = static_cast<unsigned char>(r ^ a);
    a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b = static_cast<unsigned char>(b >> 1);
  }
  return r;
}

// S-box entry from the inverse in GF(2^8) (x^254) and the affine map.
unsigned char Sbox(unsigned char x) {
  unsigned char inv = 1, sq = x;
  for (int e = 254; e != 0; e >>= 1) {
    if (e & 1) inv = GfMul(inv, sq);
    sq = GfMul(sq, sq);
  }
  unsigned char s = inv;
  for (int i = 1; i < 5; ++i) s = static_cast<unsigned char>(s ^ ((inv << i) | (inv >> (8 - i))));
  return static_cast<unsigned char>(s ^ 0x63);
}

// One step of the AES-256 key schedule: the next 32 bytes of round keys.
void ExpandKey(unsigned char* k, unsigned char* rc) {
  k[0] = static_cast<unsigned char>(k[0] ^ Sbox(k[29]) ^ *rc);
  k[1] = static_cast<unsigned char>(k[1] ^ Sbox(k[30]));
  k[2] = static_cast<unsigned char>(k[2] ^ Sbox(k[31]));
  k[3] = static_cast<unsigned char>(k[3] ^ Sbox(k[28]));
  *rc = static_cast<unsigned char>((*rc << 1) ^ ((*rc & 0x80) ? 0x1B : 0));
  for (int i = 4; i < 16; ++i) k[i] = static_cast<unsigned char>(k[i] ^ k[i - 4]);
  for (int i = 16; i < 20; ++i) k[i] = static_cast<unsigned char>(k[i] ^ Sbox(k[i - 4]));
  for (int i = 20; i < 32; ++i) k[i] = static_cast<unsigned char>(k[i] ^ k[i - 4]);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One block through EVP under the cipher key. These functions cannot
// report failure, so a failed call (out of memory) leaves zeros rather
// than the plaintext in the block.
void Block(const aes256_context* ctx, unsigned char* buf, int enc) {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> evp(EVP_CIPHER_CTX_new());
  unsigned char out[32];
  int n = 0;
  const bool ok = evp && EVP_CipherInit_ex(evp.get(), EVP_aes_256_ecb(), nullptr, ctx->enckey, nullptr, enc) == 1 &&
                  EVP_CIPHER_CTX_set_padding(evp.get(), 0) == 1 && EVP_CipherUpdate(evp.get(), out, &n, buf, 16) == 1 &&
                  n == 16;
  if (ok) {
    std::memcpy(buf, out, 16);
  } else {
    OPENSSL_cleanse(buf, 16);
  }
  OPENSSL_cleanse(out, sizeof out);
}

}  // namespace

void aes256_init(aes256_context* ctx, const unsigned char* k) {
  if (ctx == nullptr || k == nullptr) return;
  std::memcpy(ctx->enckey, k, 32);
  std::memcpy(ctx->deckey, k, 32);
  std::memset(ctx->key, 0, sizeof ctx->key);
  unsigned char rc = 1;
  for (int i = 0; i < 7; ++i) ExpandKey(ctx->deckey, &rc);
}

void aes256_encrypt_ecb(aes256_context* ctx, unsigned char* buf) {
  if (ctx == nullptr || buf == nullptr) return;
  Block(ctx, buf, 1);
}

void aes256_decrypt_ecb(aes256_context* ctx, unsigned char* buf) {
  if (ctx == nullptr || buf == nullptr) return;
  Block(ctx, buf, 0);
}

void aes256_done(aes256_context* ctx) {
  if (ctx != nullptr) OPENSSL_cleanse(ctx, sizeof *ctx);
}
