// The peer's own cryptography, straight on OpenSSL EVP.
#include <openssl/evp.h>

#include <stdexcept>

#include "skfpeer/SkfPeer.h"

namespace skfpeer {

namespace {

// Runs one SM4 pass for both wrappers. Padding is off, so input must be whole 16-byte blocks: 32
// bytes give 32 back, while 20 make the final step fail and yield an empty result.
Bytes Cipher(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::runtime_error("cipher context");
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  // The key length is tested first because EVP reads 16 bytes from the bare pointer without
  // knowing the vector's size.
  const bool ok = key.size() == 16 && EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

Bytes Sm4Ecb(const Bytes& key, const Bytes& in, bool encrypt) {
  return Cipher(EVP_sm4_ecb(), key, nullptr, in, encrypt);
}

// Encrypts only. The IV length is checked here since Cipher receives just a pointer.
Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in) {
  if (iv.size() != 16) return {};
  return Cipher(EVP_sm4_cbc(), key, iv.data(), in, true);
}

Bytes Sha1(const Bytes& in) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  if (EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha1(), nullptr) != 1) return {};
  out.resize(n);
  return out;
}

// Zero-fills or cuts the PIN to 16 bytes, so "1234" is hashed with twelve zero bytes after it, and
// PINs sharing their first 16 bytes give the same key.
Bytes PinKey(const std::string& pin) {
  Bytes block(16, 0);
  for (size_t i = 0; i < pin.size() && i < 16; ++i) block[i] = static_cast<uint8_t>(pin[i]);
  Bytes digest = Sha1(block);
  // SHA-1 yields 20 bytes; the first 16 fit the key size Cipher demands.
  digest.resize(16);
  return digest;
}

}  // namespace skfpeer
