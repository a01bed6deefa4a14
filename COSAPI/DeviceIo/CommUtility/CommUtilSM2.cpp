/*
 * Generates SM2 keys and signs, verifies, encrypts and decrypts with them, converting between the
 * caller's fixed-width byte strings and the DER forms and key objects that OpenSSL works with.
 * Each operation checks lengths, answers size queries where it returns bytes, builds a key object
 * for that one call and then runs the EVP operation. Message signatures go through IdDigest, which
 * mixes in the user identifier, while the _core variants take a ready digest and use the key
 * directly. No state survives a call.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2Asn1.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"
#include "COSAPI/DeviceIo/CommUtility/ec/EcKey.h"

namespace {

using namespace commutil;
using commutil::ec::kPointLen;
using commutil::ec::kScalarLen;

// r and s, 32 bytes each.
constexpr size_t kSigLen = 64;
// A plain byte array without a terminating zero, so sizeof gives exactly the 16 identifier bytes.
const uint8_t kDefaultId[] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

// Builds a full key pair from the scalar alone. The public point is derived first because the key
// object is given both halves, and signing with an identifier needs the point to compute Z.
CommUtilRet PrivateKey(const uint8_t* priv, PkeyPtr* key) {
  uint8_t pub[kPointLen];
  uint64_t pubLen = sizeof pub;
  CommUtilRet ret = CommUtil_ec_private2public_ex(COMMUTIL_CURVE_SM2, priv, kScalarLen, pub, &pubLen);
  if (ret != COMMUTIL_RET_OK) return ret;
  GroupPtr group;
  BnPtr d;
  if ((ret = ec::NewGroup(NID_sm2, &group)) != COMMUTIL_RET_OK) return ret;
  if ((ret = ec::LoadPrivate(group.get(), priv, &d)) != COMMUTIL_RET_OK) return ret;
  return ec::BuildKey("SM2", "SM2", d.get(), pub, key);
}

// The null scalar yields a key with only its public half, enough for verification and encryption.
CommUtilRet PublicKey(const uint8_t* pub, PkeyPtr* key) { return ec::BuildKey("SM2", "SM2", nullptr, pub, key); }

CommUtilRet PkeyCtx(EVP_PKEY* key, PkeyCtxPtr* ctx) {
  ctx->reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return *ctx ? COMMUTIL_RET_OK : COMMUTIL_RET_HOST_MEMORY;
}

// Output step of both signing functions: DER to r|s.
CommUtilRet PutSignature(const uint8_t* der, size_t derLen, uint8_t* sig, uint64_t* sigLen) {
  uint8_t rs[kSigLen];
  // DER integers vary in length: leading zeros are dropped and a zero byte is added when the top
  // bit is set. The caller gets a fixed 64 bytes instead.
  if (!ec::DerToRs(der, derLen, rs)) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  return PutOutput(sig, sigLen, rs, sizeof rs);
}

// Runs one SM3 digest-sign or digest-verify with the user identifier (Z is
// computed by OpenSSL from it and the public key).
class IdDigest {
 public:
  // Must succeed before md() is used. Callers have already limited idLen to kMaxInputLen, so the
  // cast to int below keeps its value.
  CommUtilRet init(EVP_PKEY* key, const uint8_t* id, uint64_t idLen, bool signing) {
    if (id == nullptr || idLen == 0) {
      id = kDefaultId;
      idLen = sizeof kDefaultId;
    }
    CommUtilRet ret = PkeyCtx(key, &pctx_);
    if (ret != COMMUTIL_RET_OK) return ret;
    md_.reset(EVP_MD_CTX_new());
    if (!md_) return COMMUTIL_RET_HOST_MEMORY;
    // The identifier is set, and the context attached, before the digest init. Z is hashed ahead
    // of the message, so an identifier supplied later would come too late; without the attachment,
    // the init would create a key context of its own that lacks it.
    if (EVP_PKEY_CTX_set1_id(pctx_.get(), id, static_cast<int>(idLen)) <= 0) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    EVP_MD_CTX_set_pkey_ctx(md_.get(), pctx_.get());
    const int ok = signing ? EVP_DigestSignInit(md_.get(), nullptr, EVP_sm3(), nullptr, key)
                           : EVP_DigestVerifyInit(md_.get(), nullptr, EVP_sm3(), nullptr, key);
    return ok == 1 ? COMMUTIL_RET_OK : COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  EVP_MD_CTX* md() { return md_.get(); }

 private:
  PkeyCtxPtr pctx_;  // owned here: the digest context only borrows it
  MdCtxPtr md_;      // declared last, freed first
};

// Accepts even lengths from 2 to 128, since r and s take half each. The signing functions produce
// 64; 65 or 130 is refused.
bool BadSignatureLength(uint64_t sigLen) { return sigLen == 0 || sigLen % 2 != 0 || sigLen > 2 * kSigLen; }

}  // namespace

// Writes to the key buffers only after both halves have been extracted and checked, so a failure
// in OpenSSL leaves them untouched. A null in either buffer turns the whole call into a size query
// for both.
CommUtilRet CommUtil_sm2_genkey(uint8_t* pub, uint64_t* pubLen, uint8_t* priv, uint64_t* privLen) {
  if (pubLen == nullptr || privLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  // Both sizes are settled before a key is made, so a short private buffer
  // does not leave a public key without its private half.
  if (pub == nullptr || priv == nullptr) {
    *pubLen = kPointLen;
    *privLen = kScalarLen;
    return COMMUTIL_RET_OK;
  }
  if (*pubLen < kPointLen || *privLen < kScalarLen) {
    // Only the length that is too small is raised. With 64 and 16 passed in, the first stays 64
    // and the second becomes 32.
    if (*pubLen < kPointLen) *pubLen = kPointLen;
    if (*privLen < kScalarLen) *privLen = kScalarLen;
    return COMMUTIL_RET_BUFFER_TOO_SMALL;
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  if (!ctx) return COMMUTIL_RET_HOST_MEMORY;
  EVP_PKEY* raw = nullptr;
  // The order matters: the curve can be chosen only on a context initialised for key generation,
  // and must be set before generating.
  if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), "SM2") != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  PkeyPtr key(raw);
  // Room for an uncompressed point: the marker 04, then X and Y. The marker is checked and then
  // skipped, as callers get X|Y only. A compressed point would fail the length check.
  uint8_t enc[1 + kPointLen];
  size_t encLen = 0;
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, enc, sizeof enc, &encLen) != 1 ||
      encLen != sizeof enc || enc[0] != 0x04) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  // With d null on entry, OpenSSL allocates the BIGNUM and the caller owns it; dOwned clears and
  // frees it.
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  BnPtr dOwned(d);
  // Always 32 bytes, left-padded: a scalar may start with zero bytes.
  uint8_t scalar[kScalarLen];
  if (BN_bn2binpad(d, scalar, sizeof scalar) != sizeof scalar) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  std::memcpy(pub, enc + 1, kPointLen);
  *pubLen = kPointLen;
  std::memcpy(priv, scalar, kScalarLen);
  *privLen = kScalarLen;
  // Wipes the stack copy of the private key once the caller has it.
  OPENSSL_cleanse(scalar, sizeof scalar);
  return COMMUTIL_RET_OK;
}

// Hashes Z and the message with SM3 and signs the result. The size step runs before the private
// key is touched.
CommUtilRet CommUtil_sm2_signature(const uint8_t* priv, uint64_t privLen, const uint8_t* id, uint64_t idLen,
                                   const uint8_t* msg, uint64_t msgLen, uint8_t* sig, uint64_t* sigLen) {
  if (priv == nullptr || privLen != kScalarLen || msg == nullptr || msgLen == 0 || sigLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  // A null identifier is allowed only with length 0, which selects the default. A null pointer
  // with a nonzero length is an error, not a request for the default.
  if (idLen > kMaxInputLen || (id == nullptr && idLen != 0)) return COMMUTIL_RET_ARGUMENTBAD;
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(sig, sigLen, kSigLen, true, &done);
  if (done) return ret;
  PkeyPtr key;
  if ((ret = PrivateKey(priv, &key)) != COMMUTIL_RET_OK) return ret;
  IdDigest dg;
  if ((ret = dg.init(key.get(), id, idLen, true)) != COMMUTIL_RET_OK) return ret;
  if (EVP_DigestSignUpdate(dg.md(), msg, msgLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  // The largest DER signature has two 33-byte integers with 2 header bytes each, plus 2 for the
  // sequence: 2 * 35 + 2 = 72 bytes.
  uint8_t der[128];
  size_t derLen = sizeof der;
  if (EVP_DigestSignFinal(dg.md(), der, &derLen) != 1) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  return PutSignature(der, derLen, sig, sigLen);
}

// Mirrors the signing path: the identifier must match the one used for signing, or Z and therefore
// the digest differ and the signature fails.
CommUtilRet CommUtil_sm2_verify_signature(const uint8_t* pub, uint64_t pubLen, const uint8_t* id, uint64_t idLen,
                                          const uint8_t* msg, uint64_t msgLen, const uint8_t* sig, uint64_t sigLen) {
  if (pub == nullptr || pubLen != kPointLen || msg == nullptr || msgLen == 0 || sig == nullptr ||
      BadSignatureLength(sigLen)) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  if (idLen > kMaxInputLen || (id == nullptr && idLen != 0)) return COMMUTIL_RET_ARGUMENTBAD;
  PkeyPtr key;
  CommUtilRet ret = PublicKey(pub, &key);
  if (ret != COMMUTIL_RET_OK) return ret;
  OsslBytesPtr der;
  size_t derLen = 0;
  // OpenSSL verifies only the DER form, so r|s is re-encoded first.
  if (!ec::RsToDer(sig, sigLen, &der, &derLen)) return COMMUTIL_RET_HOST_MEMORY;
  IdDigest dg;
  if ((ret = dg.init(key.get(), id, idLen, false)) != COMMUTIL_RET_OK) return ret;
  if (EVP_DigestVerifyUpdate(dg.md(), msg, msgLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  // Returns 1 only for a valid signature; zero and negative results both become the failure code.
  if (EVP_DigestVerifyFinal(dg.md(), der.get(), derLen) != 1) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  return COMMUTIL_RET_OK;
}

// Takes no identifier, because e already covers Z. e must be 32 bytes, the size of an SM3 digest.
CommUtilRet CommUtil_sm2_signature_core(const uint8_t* priv, uint64_t privLen, const uint8_t* e, uint64_t eLen,
                                        uint8_t* sig, uint64_t* sigLen) {
  if (priv == nullptr || privLen != kScalarLen || e == nullptr || eLen != 32 || sigLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(sig, sigLen, kSigLen, true, &done);
  if (done) return ret;
  PkeyPtr key;
  PkeyCtxPtr ctx;
  if ((ret = PrivateKey(priv, &key)) != COMMUTIL_RET_OK) return ret;
  if ((ret = PkeyCtx(key.get(), &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  uint8_t der[128];
  size_t derLen = sizeof der;
  // No digest is set on the context, so e is signed as it stands.
  if (EVP_PKEY_sign(ctx.get(), der, &derLen, e, eLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return PutSignature(der, derLen, sig, sigLen);
}

CommUtilRet CommUtil_sm2_verify_signature_core(const uint8_t* pub, uint64_t pubLen, const uint8_t* e,
                                               uint64_t eLen, const uint8_t* sig, uint64_t sigLen) {
  if (pub == nullptr || pubLen != kPointLen || e == nullptr || eLen != 32 || sig == nullptr ||
      BadSignatureLength(sigLen)) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  PkeyPtr key;
  PkeyCtxPtr ctx;
  CommUtilRet ret = PublicKey(pub, &key);
  if (ret != COMMUTIL_RET_OK) return ret;
  if ((ret = PkeyCtx(key.get(), &ctx)) != COMMUTIL_RET_OK) return ret;
  OsslBytesPtr der;
  size_t derLen = 0;
  if (!ec::RsToDer(sig, sigLen, &der, &derLen)) return COMMUTIL_RET_HOST_MEMORY;
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // Reports a mismatch with CALC_FAIL, whereas the message variant uses FINAL_FAIL; callers that
  // tell the codes apart must know which one they called.
  if (EVP_PKEY_verify(ctx.get(), der.get(), derLen, e, eLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return COMMUTIL_RET_OK;
}

CommUtilRet CommUtil_sm2_encrypt(const uint8_t* pub, uint64_t pubLen, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen) {
  if (pub == nullptr || pubLen != kPointLen || in == nullptr || inLen == 0 || outLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  // Keeps the length sum below from overflowing and the longer ciphertext within kMaxInputLen.
  if (inLen > kMaxInputLen - 256) return COMMUTIL_RET_ARGUMENTBAD;
  bool done = false;
  // The raw ciphertext is always 96 bytes longer than the plaintext, so 100 bytes need 196.
  CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, inLen + sm2::kCipherOverhead, true, &done);
  if (done) return ret;
  PkeyPtr key;
  PkeyCtxPtr ctx;
  if ((ret = PublicKey(pub, &key)) != COMMUTIL_RET_OK) return ret;
  if ((ret = PkeyCtx(key.get(), &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  size_t derLen = 0;
  // The first call only asks for a size, which is an upper bound because the DER integers vary in
  // length. The second call replaces derLen with the bytes really written, and DerToRaw must parse
  // that many.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, in, inLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  Scratch der(derLen);
  if (!der.ok()) return COMMUTIL_RET_HOST_MEMORY;
  if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, in, inLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return sm2::DerToRaw(der.data(), derLen, out, outLen);
}

// Reorders the raw ciphertext into DER, decrypts into scratch memory and hands over the plaintext
// last. OpenSSL compares the hash C3 while decrypting, so a ciphertext that fails it leaves the
// caller's buffer unwritten.
CommUtilRet CommUtil_sm2_decrypt(const uint8_t* priv, uint64_t privLen, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen) {
  if (priv == nullptr || privLen != kScalarLen || in == nullptr || inLen < sm2::kCipherOverhead ||
      outLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  if (inLen > kMaxInputLen - 256) return COMMUTIL_RET_ARGUMENTBAD;
  // Cannot wrap, as shorter input was refused above: 196 bytes give 100. This lets a size query
  // return without using the key.
  const uint64_t plainLen = inLen - sm2::kCipherOverhead;
  bool done = false;
  CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, plainLen, true, &done);
  if (done) return ret;

  OsslBytesPtr der;
  size_t derLen = 0;
  if (!sm2::RawToDer(in, static_cast<size_t>(inLen), &der, &derLen)) return COMMUTIL_RET_HOST_MEMORY;
  PkeyPtr key;
  PkeyCtxPtr ctx;
  if ((ret = PrivateKey(priv, &key)) != COMMUTIL_RET_OK) return ret;
  if ((ret = PkeyCtx(key.get(), &ctx)) != COMMUTIL_RET_OK) return ret;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  size_t n = 0;
  // The size found here only dimensions the scratch buffer. The real length is stored in n by the
  // second call and must then equal plainLen.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.get(), derLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  Scratch plain(n);
  if (!plain.ok()) return COMMUTIL_RET_HOST_MEMORY;
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, der.get(), derLen) != 1 || n != plainLen) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  return PutOutput(out, outLen, plain.data(), n);
}
