#include "utils/Aes256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char GfMul(unsigned char a, unsigned char b) {
  unsigned char r = 0;
  while (b != 0) {
    if (b & 1) r = static_cast<unsigned char>(r ^ a);
    a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b = static_cast<unsigned char>(b >> 1);
  }
  return r;
}

// S-box entry from the inverse in GF(2^8) (x^254) and the affine map.
constexpr unsigned char SboxEntry(unsigned char x) {
  unsigned char inv = 1, sq = x;
  for (int e = 254; e != 0; e >>= 1) {
    if (e & 1) inv = GfMul(inv, sq);
    sq = GfMul(sq, sq);
  }
  unsigned char s = inv;
  for (int i = 1; i < 5; ++i) s = static_cast<unsigned char>(s ^ ((inv << i) | (inv >> (8 - i))));
  return static_cast<unsigned char>(s ^ 0x63);
}

// The same entries, computed once by the compiler rather than per lookup.
struct SboxTable {
  unsigned char v[256];
  constexpr SboxTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = SboxEntry(static_cast<unsigned char>(i));
  }
};
constexpr SboxTable kSbox;

// One step of the AES-256 key schedule: the next 32 bytes of round keys.
void ExpandKey(unsigned char* k, unsigned char* rc) {
  k[0] = static_cast<unsigned char>(k[0] ^ kSbox.v[k[29]] ^ *rc);
  k[1] = static_cast<unsigned char>(k[1] ^ kSbox.v[k[30]]);
  k[2] = static_cast<unsigned char>(k[2] ^ kSbox.v[k[31]]);
  k[3] = static_cast<unsigned char>(k[3] ^ kSbox.v[k[28]]);
  *rc = static_cast<unsigned char>((*rc << 1) ^ ((*rc & 0x80) ? 0x1B : 0));
  for (int i = 4; i < 16; ++i) k[i] = static_cast<unsigned char>(k[i] ^ k[i - 4]);
  for (int i = 16; i < 20; ++i) k[i] = static_cast<unsigned char>(k[i] ^ kSbox.v[k[i - 4]]);
  for (int i = 20; i < 32; ++i) k[i] = static_cast<unsigned char>(k[i] ^ k[i - 4]);
}

// Whether two 32-byte keys are equal, in time independent of where they
// differ; words rather than CRYPTO_memcmp's bytes, as this runs per block.
bool SameKey(const unsigned char* a, const unsigned char* b) {
  uint64_t diff = 0;
  for (int i = 0; i < 32; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

// A per-thread EVP context for one direction, kept with the key it holds so
// that a run of blocks under one key costs one EVP call per block instead
// of a fresh context and key schedule each time.
class KeptCipher {
 public:
  explicit KeptCipher(int enc) : enc_(enc) {}
  ~KeptCipher() {
    Forget();
    EVP_CIPHER_CTX_free(ctx_);
  }
  KeptCipher(const KeptCipher&) = delete;
  KeptCipher& operator=(const KeptCipher&) = delete;

  bool Run(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    if (!Ready(key)) return false;
    int n = 0;
    return EVP_CipherUpdate(ctx_, out, &n, in, 16) == 1 && n == 16;
  }

  // Drops the key when it is this one (the caller's context is being wiped).
  void ForgetIf(const unsigned char* key) {
    if (valid_ && SameKey(key_, key)) Forget();
  }

 private:
  bool Ready(const unsigned char* key) {
    if (valid_ && SameKey(key_, key)) return true;
    OPENSSL_cleanse(key_, sizeof key_);
    valid_ = false;
    if (!set_) {
      if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
      set_ = ctx_ != nullptr && EVP_CipherInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, nullptr, nullptr, enc_) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
      if (!set_) return false;
    }
    // A new key on the set-up context: no new fetch or provider context.
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nullptr, enc_) != 1) return false;
    std::memcpy(key_, key, sizeof key_);
    valid_ = true;
    return true;
  }

  // Overwrites the key schedule with that of the zero key, keeping the
  // set-up context for the next key.
  void Forget() {
    static const unsigned char kZero[32] = {0};
    if (set_ && EVP_CipherInit_ex(ctx_, nullptr, nullptr, kZero, nullptr, enc_) != 1) {
      EVP_CIPHER_CTX_reset(ctx_);
      set_ = false;
    }
    OPENSSL_cleanse(key_, sizeof key_);
    valid_ = false;
  }

  const int enc_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  unsigned char key_[32] = {0};
  bool set_ = false;    // cipher and padding chosen
  bool valid_ = false;  // key_ is the key in force
};

struct KeptCiphers {
  KeptCipher encrypt{1};
  KeptCipher decrypt{0};
};
thread_local KeptCiphers tKept;

// One block under the cipher key, in place. These functions cannot report
// failure, so a failed call (out of memory) leaves zeros rather than the
// plaintext in the block.
void Block(KeptCipher& cipher, const aes256_context* ctx, unsigned char* buf) {
  if (!cipher.Run(ctx->enckey, buf, buf)) OPENSSL_cleanse(buf, 16);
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
  Block(tKept.encrypt, ctx, buf);
}

void aes256_decrypt_ecb(aes256_context* ctx, unsigned char* buf) {
  if (ctx == nullptr || buf == nullptr) return;
  Block(tKept.decrypt, ctx, buf);
}

void aes256_done(aes256_context* ctx) {
  if (ctx == nullptr) return;
  tKept.encrypt.ForgetIf(ctx->enckey);
  tKept.decrypt.ForgetIf(ctx->enckey);
  OPENSSL_cleanse(ctx, sizeof *ctx);
}
