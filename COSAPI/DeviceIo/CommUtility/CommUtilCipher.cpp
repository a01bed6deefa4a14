/*
 * Encrypts and decrypts whole buffers with SM4, AES and triple DES, and computes an 8-byte DES
 * MAC, through OpenSSL's EVP layer. The cipher functions differ only in the EVP cipher and the IV
 * rule they pass to RunCipher, which checks the arguments, runs the cipher and hands over the
 * output. The MAC chains three such passes, feeding the result of one into the next. No cipher
 * state survives a call, since each pass creates its own context.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

namespace {

using commutil::CipherCtxPtr;
using commutil::Scratch;

// One pass of an EVP cipher. The result goes to a scratch buffer first so
// that the caller's capacity is checked against the real length (a padded
// decryption is only known after the final step) and nothing is written
// past it.
CommUtilRet RunCipher(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool ivRequired,
                      const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen, int padding,
                      int encrypt) {
  // Empty input is refused even with padding on, where the cipher itself would produce one block
  // of padding.
  if (key == nullptr || in == nullptr || outLen == nullptr || inLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (ivRequired && iv == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  // EVP counts bytes in int. The margin keeps the output, which padding can make longer than inLen
  // by a block, within that range too.
  if (inLen > static_cast<uint64_t>(INT_MAX) - 64) return COMMUTIL_RET_ARGUMENTBAD;
  if (cipher == nullptr) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // For the ECB modes iv is null here, which EVP accepts because they use none.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  // Padding is a setting of the initialised context, so this has to follow the init. With padding
  // off, the ECB and CBC modes need inLen to be a multiple of the block size, or the final step
  // fails.
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  // Padding adds at most one block: 16 bytes under AES-CBC encrypt to 32, and the buffer then
  // holds 16 + 2 * 16 = 48.
  Scratch scratch(static_cast<size_t>(inLen) + 2 * static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)));
  if (!scratch.ok()) return COMMUTIL_RET_HOST_MEMORY;

  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), scratch.data(), &n1, in, static_cast<int>(inLen)) != 1) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  // The final step appends after the n1 bytes already produced. Invalid padding on decryption and
  // an incomplete block without padding both show up here, as COMMUTIL_RET_CRYPTO_FINAL_FAIL.
  if (EVP_CipherFinal_ex(ctx.get(), scratch.data() + n1, &n2) != 1) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  return commutil::PutOutput(out, outLen, scratch.data(), static_cast<uint64_t>(n1) + static_cast<uint64_t>(n2));
}

// Single DES is only in OpenSSL's legacy provider; triple DES with the key
// K|K|K computes the same function.
void SingleDesKey(const uint8_t* k8, uint8_t k24[24]) {
  // Triple DES encrypts, decrypts and encrypts again. With one key in all three places the first
  // two steps cancel out, which leaves a single DES operation.
  for (int i = 0; i < 3; ++i) std::memcpy(k24 + 8 * i, k8, 8);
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

// OFB and CFB use the block cipher as a keystream, so the output is as long as the input and the
// padding argument has no effect.
CommUtilRet CommUtil_sm4_ofb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_ofb(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_sm4_cfb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_sm4_cfb128(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_aes256_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_aes_256_ecb(), key, nullptr, false, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_aes256_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_aes_256_cbc(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_aes128_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_aes_128_ecb(), key, nullptr, false, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_aes128_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_aes_128_cbc(), key, iv, true, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_3des_ede3_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                   uint64_t* outLen, int padding, int encrypt) {
  return RunCipher(EVP_des_ede3_ecb(), key, nullptr, false, in, inLen, out, outLen, padding, encrypt);
}

CommUtilRet CommUtil_3des_ede3_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
  static const uint8_t kZeroIv[8] = {0};
  // ivRequired is false because a null IV has already been replaced by the zero block.
  return RunCipher(EVP_des_ede3_cbc(), key, iv != nullptr ? iv : kZeroIv, false, in, inLen, out, outLen,
                   padding, encrypt);
}

// The key is read at offsets 0, 8 and 16, so it must hold 24 bytes. A dataLen that is not a
// multiple of 8 makes the first pass fail, because that pass runs without padding.
CommUtilRet CommUtil_2des_mac8(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t dataLen,
                               uint8_t* out, uint64_t* outLen) {
  if (key == nullptr || iv == nullptr || data == nullptr || outLen == nullptr || dataLen == 0) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  uint8_t k[24];
  SingleDesKey(key, k);
  Scratch chain(static_cast<size_t>(dataLen) + 16);
  if (!chain.ok()) return COMMUTIL_RET_HOST_MEMORY;
  uint64_t chainLen = chain.size();
  // CBC encryption keeps the length, so for 24 bytes of data chainLen comes back as 24 and the
  // last block starts at offset 16.
  CommUtilRet ret = RunCipher(EVP_des_ede3_cbc(), k, iv, true, data, dataLen, chain.data(), &chainLen, 0, 1);
  uint8_t block[8], mac[8];
  uint64_t blockLen = sizeof block, macLen = sizeof mac;
  if (ret == COMMUTIL_RET_OK) {
    SingleDesKey(key + 8, k);
    // Only the last CBC block goes on, since it depends on all the data before it. This pass
    // decrypts (last argument 0) under the second key part.
    ret = RunCipher(EVP_des_ede3_ecb(), k, nullptr, false, chain.data() + chainLen - 8, 8, block, &blockLen, 0, 0);
  }
  if (ret == COMMUTIL_RET_OK) {
    SingleDesKey(key + 16, k);
    ret = RunCipher(EVP_des_ede3_ecb(), k, nullptr, false, block, 8, mac, &macLen, 0, 1);
  }
  if (ret == COMMUTIL_RET_OK) ret = commutil::PutOutput(out, outLen, mac, 8);
  // A failed pass reaches this point as well, because the steps above test ret instead of
  // returning.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(block, sizeof block);
  return ret;
}
