/*
 * Computes digests, HMACs, PBKDF2 keys and BLAKE2b hashes. The plain digests go through RunDigest
 * and the HMACs through RunHmac, each with an algorithm chosen by a thin public wrapper. PBKDF2
 * knows no hash itself: it calls a function pointer with the HMAC signature, so the HMAC wrappers
 * here can be passed straight in. BLAKE2b comes from its own library and takes the digest length
 * by value. Apart from the RIPEMD-160 handle, which is looked up once and kept, nothing is shared
 * between calls.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"

#include <blake2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

namespace {

using commutil::MdCtxPtr;
using commutil::MdPtr;

// Older 3.0 releases keep RIPEMD-160 in the legacy provider only. It is then
// loaded into a library context of our own, so the process-wide default
// context keeps the providers its owner chose.
const EVP_MD* Ripemd160() {
  // The static initialiser runs once, even with several threads, and its result is kept, including
  // a null after a failed lookup. RunDigest turns that null into COMMUTIL_RET_CRYPTO_INIT_FAIL.
  static const EVP_MD* md = [] {
    EVP_MD* found = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (found != nullptr) return found;
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    if (lib == nullptr) return found;
    // The library context stays alive after a successful fetch because the digest belongs to the
    // provider loaded in it.
    if (OSSL_PROVIDER_load(lib, "legacy") != nullptr) found = EVP_MD_fetch(lib, "RIPEMD160", nullptr);
    return found;
  }();
  return md;
}

CommUtilRet RunDigest(const EVP_MD* md, const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  // A null data pointer is accepted only together with a zero length, which gives the digest of
  // the empty message.
  if (outLen == nullptr || (data == nullptr && dataLen != 0)) return COMMUTIL_RET_ARGUMENTBAD;
  if (md == nullptr) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  if (dataLen != 0 && EVP_DigestUpdate(ctx.get(), data, dataLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  return commutil::PutOutput(out, outLen, digest, n, false);
}

// macLen must be the output size of the digest named by mdName. It is used for the capacity check
// before any hashing and compared with the real length at the end.
CommUtilRet RunHmac(const char* mdName, size_t macLen, const uint8_t* key, uint64_t keyLen, const uint8_t* data,
                    uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  if (data == nullptr || outLen == nullptr || dataLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (key == nullptr && keyLen != 0) return COMMUTIL_RET_ARGUMENTBAD;
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, macLen, false, &done);
  if (done) return ret;

  commutil::MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  commutil::MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // Length 0 tells OpenSSL to measure the name with strlen. The const_cast is there because
  // OSSL_PARAM holds a non-const pointer.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mdName), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is legal HMAC; OpenSSL reads a null key as "keep the old one".
  static const uint8_t kNoKey = 0;
  if (EVP_MAC_init(ctx.get(), key != nullptr ? key : &kNoKey, keyLen, params) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  if (EVP_MAC_update(ctx.get(), data, dataLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  uint8_t buf[EVP_MAX_MD_SIZE];
  size_t n = 0;
  // The result goes to a local buffer first, so out is written only after the input has been read
  // completely. PBKDF2 relies on this when it passes one buffer as both input and output.
  if (EVP_MAC_final(ctx.get(), buf, &n, sizeof buf) != 1 || n != macLen) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  std::memcpy(out, buf, n);
  *outLen = n;
  OPENSSL_cleanse(buf, sizeof buf);
  return COMMUTIL_RET_OK;
}

}  // namespace

CommUtilRet CommUtil_sha1(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  return RunDigest(EVP_sha1(), data, dataLen, out, outLen);
}

CommUtilRet CommUtil_sha256(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  return RunDigest(EVP_sha256(), data, dataLen, out, outLen);
}

CommUtilRet CommUtil_sha512(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  return RunDigest(EVP_sha512(), data, dataLen, out, outLen);
}

CommUtilRet CommUtil_ripemd160(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  return RunDigest(Ripemd160(), data, dataLen, out, outLen);
}

CommUtilRet CommUtil_sm3(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  return RunDigest(EVP_sm3(), data, dataLen, out, outLen);
}

CommUtilRet CommUtil_hmac_sha1(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                               uint8_t* out, uint64_t* outLen) {
  return RunHmac("SHA1", 20, key, keyLen, data, dataLen, out, outLen);
}

CommUtilRet CommUtil_hmac_sha256(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                                 uint8_t* out, uint64_t* outLen) {
  return RunHmac("SHA256", 32, key, keyLen, data, dataLen, out, outLen);
}

CommUtilRet CommUtil_hmac_sha512(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                                 uint8_t* out, uint64_t* outLen) {
  return RunHmac("SHA512", 64, key, keyLen, data, dataLen, out, outLen);
}

// Each output block is the XOR of a chain of PRF results. The chain starts from the salt and a
// block number, and every later link takes the previous result as its message, always with the
// password as key.
CommUtilRet CommUtil_pbkdf2(CommUtil_PrfFunc prf, uint64_t prfLen, const uint8_t* password, uint64_t passwordLen,
                            const uint8_t* salt, uint64_t saltLen, uint64_t iterations, uint64_t dkBits,
                            uint8_t* out, uint64_t* outLen) {
  if (prf == nullptr || prfLen == 0 || password == nullptr || passwordLen == 0 || iterations == 0 ||
      dkBits == 0 || outLen == nullptr || (salt == nullptr && saltLen != 0)) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  if (prfLen > 1024 || saltLen > commutil::kMaxInputLen) return COMMUTIL_RET_ARGUMENTBAD;
  // Rounds up without computing dkBits + 7, which could overflow: 129 bits give 16 + 1 = 17 bytes.
  const uint64_t dkLen = dkBits / 8 + (dkBits % 8 != 0 ? 1 : 0);
  // A 32-byte key from a 20-byte PRF needs 1 + 1 = 2 blocks.
  const uint64_t blocks = dkLen / prfLen + (dkLen % prfLen != 0 ? 1 : 0);
  if (blocks > 0xFFFFFFFFull) return COMMUTIL_RET_ARGUMENTBAD;  // RFC 8018: derived key too long
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, dkLen, true, &done);
  if (done) return ret;

  const size_t hLen = static_cast<size_t>(prfLen);
  // msg holds the salt followed by the 4-byte block number, u the latest PRF result and t the
  // running XOR.
  commutil::Scratch msg(static_cast<size_t>(saltLen) + 4), u(hLen), t(hLen);
  if (!msg.ok() || !u.ok() || !t.ok()) return COMMUTIL_RET_HOST_MEMORY;
  if (saltLen != 0) std::memcpy(msg.data(), salt, saltLen);

  // One PRF call; the function must hand back exactly hLen bytes, or the
  // XOR would mix in stale bytes.
  auto call = [&](const uint8_t* in, uint64_t inLen) -> CommUtilRet {
    uint64_t n = hLen;
    const CommUtilRet r = prf(password, passwordLen, in, inLen, u.data(), &n);
    if (r != COMMUTIL_RET_OK) return r;
    return n == hLen ? COMMUTIL_RET_OK : COMMUTIL_RET_ARGUMENTBAD;
  };

  uint64_t written = 0;
  // Block numbers start at 1 and are stored big-endian, as PBKDF2 defines. The limit on blocks
  // above makes each number fit the four bytes.
  for (uint64_t i = 1; i <= blocks; ++i) {
    uint8_t* ctr = msg.data() + saltLen;
    ctr[0] = static_cast<uint8_t>(i >> 24);
    ctr[1] = static_cast<uint8_t>(i >> 16);
    ctr[2] = static_cast<uint8_t>(i >> 8);
    ctr[3] = static_cast<uint8_t>(i);
    // With an empty salt the message is still four bytes long, so the HMACs' refusal of empty data
    // does not apply.
    ret = call(msg.data(), saltLen + 4);
    if (ret != COMMUTIL_RET_OK) return ret;
    std::memcpy(t.data(), u.data(), hLen);
    // The first PRF result is already in t, so the loop starts at 1 and an iteration count of 1
    // skips it.
    for (uint64_t c = 1; c < iterations; ++c) {
      // u is both input and output here, so a PRF must finish reading its data before it writes
      // the result.
      ret = call(u.data(), hLen);
      if (ret != COMMUTIL_RET_OK) return ret;
      for (size_t k = 0; k < hLen; ++k) t.data()[k] ^= u.data()[k];
    }
    // The last block may be cut short: for 32 bytes from a 20-byte PRF, take is 20 and then 12.
    const uint64_t take = dkLen - written < hLen ? dkLen - written : hLen;
    std::memcpy(out + written, t.data(), take);
    written += take;
  }
  *outLen = dkLen;
  return COMMUTIL_RET_OK;
}

CommUtilRet CommUtil_blake2b(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t digestLen) {
  if (data == nullptr || dataLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (digestLen == 0 || digestLen > BLAKE2B_OUTBYTES) return COMMUTIL_RET_ARGUMENTBAD;
  uint8_t digest[BLAKE2B_OUTBYTES];
  // The null key with length 0 selects unkeyed hashing. BLAKE2b mixes the digest length into its
  // initial state, so a 32-byte digest is not the start of the 64-byte one.
  if (blake2b(digest, data, nullptr, static_cast<size_t>(digestLen), static_cast<size_t>(dataLen), 0) != 0) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  if (out != nullptr) std::memcpy(out, digest, digestLen);
  return COMMUTIL_RET_OK;
}
