/*
 * Converts between raw big-endian byte strings and OpenSSL's groups, points, keys and DER
 * signatures. A private scalar goes through LoadPrivate for its range check, PublicFromPrivate
 * derives the matching X|Y, and BuildKey combines the two into an EVP key. Nothing is shared
 * between calls; results land in smart pointers or buffers supplied by the caller.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/EcKey.h"

#include <openssl/core_names.h>

namespace commutil {
namespace ec {

CommUtilRet NewGroup(int nid, GroupPtr* group) {
  group->reset(EC_GROUP_new_by_curve_name(nid));
  return *group ? COMMUTIL_RET_OK : COMMUTIL_RET_HOST_MEMORY;
}

// Prepends 0x04, the marker of an uncompressed point, because the callers' X|Y form has no prefix
// byte and OpenSSL needs one.
CommUtilRet DecodeXY(const EC_GROUP* group, const uint8_t* xy, PointPtr* point, BN_CTX* bn) {
  uint8_t enc[1 + kPointLen];
  enc[0] = 0x04;
  std::memcpy(enc + 1, xy, kPointLen);
  point->reset(EC_POINT_new(group));
  if (!*point) return COMMUTIL_RET_HOST_MEMORY;
  if (EC_POINT_oct2point(group, point->get(), enc, sizeof enc, bn) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return COMMUTIL_RET_OK;
}

CommUtilRet EncodeXY(const EC_GROUP* group, const EC_POINT* point, uint8_t xy[kPointLen], size_t* n, BN_CTX* bn) {
  // Infinity has no affine coordinates, so it is reported as success with a zero length and xy
  // stays unwritten; callers must check *n.
  if (EC_POINT_is_at_infinity(group, point) == 1) {
    *n = 0;
    return COMMUTIL_RET_OK;
  }
  uint8_t enc[1 + kPointLen];
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, enc, sizeof enc, bn) != sizeof enc) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  std::memcpy(xy, enc + 1, kPointLen);
  *n = kPointLen;
  return COMMUTIL_RET_OK;
}

// Uses secure memory and sets the constant-time flag before the secret is loaded. Reads exactly 32
// bytes, so the caller must check the length first.
CommUtilRet LoadPrivate(const EC_GROUP* group, const uint8_t* priv, BnPtr* d) {
  d->reset(BN_secure_new());
  if (!*d) return COMMUTIL_RET_HOST_MEMORY;
  BN_set_flags(d->get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(priv, kScalarLen, d->get()) == nullptr) return COMMUTIL_RET_HOST_MEMORY;
  // A zero or out-of-range scalar is no key at all.
  if (BN_is_zero(d->get()) || BN_cmp(d->get(), EC_GROUP_get0_order(group)) >= 0) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  return COMMUTIL_RET_OK;
}

CommUtilRet PublicFromPrivate(const EC_GROUP* group, const BIGNUM* d, uint8_t xy[kPointLen]) {
  BnCtxPtr bn(BN_CTX_secure_new());
  PointPtr pub(EC_POINT_new(group));
  if (!bn || !pub) return COMMUTIL_RET_HOST_MEMORY;
  if (EC_POINT_mul(group, pub.get(), d, nullptr, nullptr, bn.get()) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  size_t n = 0;
  const CommUtilRet ret = EncodeXY(group, pub.get(), xy, &n, bn.get());
  if (ret != COMMUTIL_RET_OK) return ret;
  // EncodeXY also succeeds for infinity, leaving xy unset, so the length is tested here as well.
  return n == kPointLen ? COMMUTIL_RET_OK : COMMUTIL_RET_CRYPTO_CALC_FAIL;
}

CommUtilRet BuildKey(const char* keyType, const char* groupName, const BIGNUM* d, const uint8_t* xy,
                     PkeyPtr* key) {
  uint8_t enc[1 + kPointLen];
  enc[0] = 0x04;
  std::memcpy(enc + 1, xy, kPointLen);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) return COMMUTIL_RET_HOST_MEMORY;
  // The builder keeps pointers to enc and d until OSSL_PARAM_BLD_to_param runs, so both must stay
  // alive until then. A null d gives a public-only key.
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, enc, sizeof enc) != 1 ||
      (d != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1)) {
    return COMMUTIL_RET_HOST_MEMORY;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
  if (!params || !ctx) return COMMUTIL_RET_HOST_MEMORY;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }
  key->reset(raw);
  return COMMUTIL_RET_OK;
}

bool DerToRs(const uint8_t* der, size_t derLen, uint8_t rs[2 * kScalarLen]) {
  const unsigned char* p = der;
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
  if (!sig) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // BN_bn2binpad pads on the left and fails if the number is too wide: a 31-byte r gets one
  // leading zero byte, a 33-byte r makes the call return false.
  return BN_bn2binpad(r, rs, kScalarLen) == static_cast<int>(kScalarLen) &&
         BN_bn2binpad(s, rs + kScalarLen, kScalarLen) == static_cast<int>(kScalarLen);
}

bool RsToDer(const uint8_t* rs, size_t rsLen, OsslBytesPtr* der, size_t* derLen) {
  const int half = static_cast<int>(rsLen / 2);
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(rs, half, nullptr);
  BIGNUM* s = BN_bin2bn(rs + half, half, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only on success, so the failure path must free them
  // itself; BN_free ignores null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  return EncodeDer(i2d_ECDSA_SIG, sig.get(), der, derLen);
}

}  // namespace ec
}  // namespace commutil
