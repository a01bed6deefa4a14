/*
 * Signs, verifies, encrypts and decrypts with RSA keys that arrive as raw big-endian numbers,
 * using OpenSSL's EVP interface. Each call checks its arguments, turns the numbers into a fresh
 * key context through BuildKey, selects the padding and runs one operation; nothing is kept
 * between calls. Signing and verification hash the message with SHA-256 first and pass only the
 * digest to the key. The four encryption and decryption entry points are thin wrappers over
 * Encrypt and Decrypt, which walk the input in modulus-sized steps.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilRSA.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

namespace {

using namespace commutil;

constexpr unsigned kPublicExponent = 65537;
// PKCS#1 v1.5 encryption spends 11 bytes of each block: 00 02, at least eight nonzero random
// bytes, and a 00 separator.
constexpr size_t kPkcs1Overhead = 11;

// Accepts lengths of 128, 256, 384 and so on. Zero needs its own test because 0 % 128 is 0. The
// minimum of 128 also keeps nLen - 11 in Encrypt from wrapping around.
bool BadModulus(const uint8_t* n, uint64_t nLen) { return n == nullptr || nLen == 0 || nLen % 128 != 0; }

// Builds the key from n, e = 65537 and, for private operations, d. Every
// work area below is sized from the modulus.
CommUtilRet BuildKey(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen, bool isPrivate,
                     PkeyCtxPtr* ctx) {
  if (BadModulus(n, nLen)) return COMMUTIL_RET_ARGUMENTBAD;
  // d must be as wide as the modulus, so a caller whose exponent starts with zero bytes has to
  // keep them.
  if (isPrivate && (d == nullptr || dLen != nLen)) return COMMUTIL_RET_ARGUMENTBAD;
  BnPtr bnN(BN_bin2bn(n, static_cast<int>(nLen), nullptr));
  BnPtr bnE(BN_new());
  // The exponent goes into a secure BIGNUM, which the parameter builder then also copies into
  // secure memory. bnD stays null for public operations, hence the separate test in the allocation
  // check.
  BnPtr bnD(isPrivate ? BN_secure_new() : nullptr);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bnN || !bnE || !bld || (isPrivate && !bnD)) return COMMUTIL_RET_HOST_MEMORY;
  if (BN_set_word(bnE.get(), kPublicExponent) != 1 ||
      (isPrivate && BN_bin2bn(d, static_cast<int>(dLen), bnD.get()) == nullptr)) {
    return COMMUTIL_RET_HOST_MEMORY;
  }
  // The builder refers to these BIGNUMs until OSSL_PARAM_BLD_to_param copies their values out, so
  // they must outlive that call.
  if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()) != 1 ||
      (isPrivate && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bnD.get()) != 1)) {
    return COMMUTIL_RET_HOST_MEMORY;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr build(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !build) return COMMUTIL_RET_HOST_MEMORY;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(build.get()) != 1 ||
      EVP_PKEY_fromdata(build.get(), &raw, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  PkeyPtr key(raw);
  // A modulus with leading zero bytes is shorter than its blocks.
  if (static_cast<uint64_t>(EVP_PKEY_get_size(key.get())) != nLen) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // The context takes its own reference to the key, so the local handle may drop its reference on
  // return.
  ctx->reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return *ctx ? COMMUTIL_RET_OK : COMMUTIL_RET_HOST_MEMORY;
}

// Signing and verification contexts: PKCS#1 v1.5 with the SHA-256 DigestInfo.
bool SetPkcs1Sha256(EVP_PKEY_CTX* ctx) {
  // Both setters need a context already initialised for signing or verification. Naming the digest
  // makes OpenSSL wrap the 32 hash bytes in a DigestInfo; it does not hash anything here.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0;
}

// Shared body of both public-key encryptions. The output size depends only on the lengths, so a
// size query or a short buffer is answered before a key is built. Blocks go straight into the
// caller's buffer, and *outLen is set to the written length only after the last one succeeds.
CommUtilRet Encrypt(const uint8_t* n, uint64_t nLen, const uint8_t* in, uint64_t inLen, uint8_t* out,
                    uint64_t* outLen, bool pkcs1) {
  if (in == nullptr || inLen == 0 || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (BadModulus(n, nLen)) return COMMUTIL_RET_ARGUMENTBAD;
  const uint64_t chunk = pkcs1 ? nLen - kPkcs1Overhead : nLen;
  if (!pkcs1 && inLen % chunk != 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (inLen > kMaxInputLen) return COMMUTIL_RET_ARGUMENTBAD;
  // Rounds up, so a short last chunk still gets a block. With nLen 256 and padding, chunk is 245:
  // 500 input bytes give (500 + 244) / 245 = 3 blocks, taking 245, 245 and 10 bytes and producing
  // 768. Raw input has already been held to whole blocks.
  const uint64_t blocks = (inLen + chunk - 1) / chunk;
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, blocks * nLen, true, &done);
  if (done) return ret;

  PkeyCtxPtr ctx;
  if ((ret = BuildKey(n, nLen, nullptr, 0, false, &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING) <= 0) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t off = i * chunk;
    const uint64_t len = inLen - off < chunk ? inLen - off : chunk;
    // Capacity going in, bytes written coming out, so it must be reset for each block.
    size_t written = static_cast<size_t>(nLen);
    // Without padding, OpenSSL refuses a block whose value is not below the modulus, even though
    // its length is right.
    if (EVP_PKEY_encrypt(ctx.get(), out + i * nLen, &written, in + off, static_cast<size_t>(len)) != 1 ||
        written != nLen) {
      return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    }
  }
  *outLen = blocks * nLen;
  return COMMUTIL_RET_OK;
}

// Shared body of both private-key decryptions. With padding, the plaintext length is known only
// once the blocks are opened, so even a size query with a null output does the whole decryption.
CommUtilRet Decrypt(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen, const uint8_t* in,
                    uint64_t inLen, uint8_t* out, uint64_t* outLen, bool pkcs1) {
  if (in == nullptr || inLen == 0 || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (BadModulus(n, nLen)) return COMMUTIL_RET_ARGUMENTBAD;
  if (inLen % nLen != 0 || inLen > kMaxInputLen) return COMMUTIL_RET_ARGUMENTBAD;
  PkeyCtxPtr ctx;
  CommUtilRet ret = BuildKey(n, nLen, d, dLen, true, &ctx);
  if (ret != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING) <= 0) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  // Plaintext never outgrows ciphertext, so inLen bytes are enough. The buffer is wiped on every
  // way out, including a failure at a later block.
  Scratch joined(static_cast<size_t>(inLen));
  if (!joined.ok()) return COMMUTIL_RET_HOST_MEMORY;
  size_t total = 0;
  for (uint64_t off = 0; off < inLen; off += nLen) {
    size_t written = static_cast<size_t>(nLen);
    // Results are packed end to end at total, not at off. Since total never exceeds off, at least
    // nLen bytes remain for each call.
    if (EVP_PKEY_decrypt(ctx.get(), joined.data() + total, &written, in + off, static_cast<size_t>(nLen)) != 1) {
      return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    }
    total += written;
  }
  return PutOutput(out, outLen, joined.data(), total);
}

}  // namespace

// The size step comes before hashing and key building, but after the argument checks, so a size
// query still needs a valid message and key lengths.
CommUtilRet CommUtil_rsa_private_sig(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                     const uint8_t* msg, uint64_t msgLen, uint8_t* sig, uint64_t* sigLen) {
  if (msg == nullptr || msgLen == 0 || sigLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (BadModulus(n, nLen) || d == nullptr || dLen != nLen) return COMMUTIL_RET_ARGUMENTBAD;
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(sig, sigLen, nLen, false, &done);
  if (done) return ret;
  uint8_t hash[32];
  uint64_t hashLen = sizeof hash;
  if ((ret = CommUtil_sha256(msg, msgLen, hash, &hashLen)) != COMMUTIL_RET_OK) return ret;
  PkeyCtxPtr ctx;
  if ((ret = BuildKey(n, nLen, d, dLen, true, &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || !SetPkcs1Sha256(ctx.get())) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  Scratch work(static_cast<size_t>(nLen));
  if (!work.ok()) return COMMUTIL_RET_HOST_MEMORY;
  size_t written = work.size();
  // EVP_PKEY_sign expects the finished digest, not the message. The signature must fill the whole
  // modulus width.
  if (EVP_PKEY_sign(ctx.get(), work.data(), &written, hash, hashLen) != 1 || written != nLen) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  // Passes false again so that both capacity checks treat a short buffer alike.
  return PutOutput(sig, sigLen, work.data(), written, false);
}

CommUtilRet CommUtil_rsa_public_verify(const uint8_t* n, uint64_t nLen, const uint8_t* msg, uint64_t msgLen,
                                       const uint8_t* sig, uint64_t sigLen) {
  if (msg == nullptr || msgLen == 0 || sig == nullptr || sigLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (BadModulus(n, nLen)) return COMMUTIL_RET_ARGUMENTBAD;
  uint8_t hash[32];
  uint64_t hashLen = sizeof hash;
  CommUtilRet ret = CommUtil_sha256(msg, msgLen, hash, &hashLen);
  if (ret != COMMUTIL_RET_OK) return ret;
  PkeyCtxPtr ctx;
  if ((ret = BuildKey(n, nLen, nullptr, 0, false, &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || !SetPkcs1Sha256(ctx.get())) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // Only 1 means valid. A mismatch, a signature of the wrong length and an internal error all end
  // in the same code.
  return EVP_PKEY_verify(ctx.get(), sig, sigLen, hash, hashLen) == 1 ? COMMUTIL_RET_OK
                                                                      : COMMUTIL_RET_CRYPTO_CALC_FAIL;
}

// Raw RSA is deterministic: equal blocks under one key give equal output.
CommUtilRet CommUtil_rsa_public_encrypt(const uint8_t* n, uint64_t nLen, const uint8_t* in, uint64_t inLen,
                                        uint8_t* out, uint64_t* outLen) {
  return Encrypt(n, nLen, in, inLen, out, outLen, false);
}

// Takes any nonzero length up to kMaxInputLen. The random padding makes repeated calls on the same
// input differ.
CommUtilRet CommUtil_rsa_public_encrypt_padding(const uint8_t* n, uint64_t nLen, const uint8_t* in, uint64_t inLen,
                                                uint8_t* out, uint64_t* outLen) {
  return Encrypt(n, nLen, in, inLen, out, outLen, true);
}

// Without padding each block yields nLen bytes, leading zeros included, so the output is as long
// as the input.
CommUtilRet CommUtil_rsa_private_decrypt(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                         const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  return Decrypt(n, nLen, d, dLen, in, inLen, out, outLen, false);
}

// Each block yields between 0 and nLen - 11 bytes, so the joined result is shorter than the input.
CommUtilRet CommUtil_rsa_private_decrypt_padding(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                                 const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  return Decrypt(n, nLen, d, dLen, in, inLen, out, outLen, true);
}
