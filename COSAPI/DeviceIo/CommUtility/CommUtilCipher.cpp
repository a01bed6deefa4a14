#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One pass of an EVP cipher. The result goes to a scratch buffer first so
// that the caller's capacity is checked against the real length (a padded
// decryption is only known after the final step) and nothing is written
// past it.
CommUtilRet RunCipher(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool ivRequired,
                      const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen, int padding,
                      int encrypt) {
  if (key == nullptr || in == nullptr || outLen == nullptr || inLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (ivRequired && iv == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (inLen > static_cast<uint64_t>(INT_MAX) - 64) return COMMUTIL_RET_ARGUMENTBAD;
  if (cipher == nullptr) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  const size_t scratchLen = static_cast<size_t>(inLen) + 2 * static_cast<size_t>(EVP_CIPHER_block_size(cipher));
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[scratchLen]);
  if (!scratch) return COMMUTIL_RET_HOST_MEMORY;

  int n1 = 0, n2 = 0;
  CommUtilRet ret = COMMUTIL_RET_OK;
  if (EVP_CipherUpdate(ctx.get(), scratch.get(), &n1, in, static_cast<int>(inLen)) != 1) {
    ret = COMMUTIL_RET_CRYPTO_CALC_FAIL;
  } else if (EVP_CipherFinal_ex(ctx.get(), scratch.get() + n1, &n2) != 1) {
    ret = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  }
  if (ret == COMMUTIL_RET_OK) {
    const uint64_t produced = static_cast<uint64_t>(n1) + static_cast<uint64_t>(n2);
    bool done = false;
    ret = CommUtil_CheckCapacity(out, outLen, produced, true, &done);
    if (!done) {
      std::memcpy(out, scratch.get(), produced);
      *outLen = produced;
    }
  }
  OPENSSL_cleanse(scratch.get(), scratchLen);
  return ret;
}

}  // namespace

CommUtilRet CommUtil_sm4_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                             uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_ecb(), key, nullptr, false, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_sm4_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_cbc(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_sm4_ofb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_ofb(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_sm4_cfb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_cfb128(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}
