// Internal EC helpers shared by the curve utilities and the SM2 wrappers:
// groups, raw point codecs and EVP keys built from raw numbers.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

namespace commutil {
namespace ec {

constexpr size_t kScalarLen = 32;
constexpr size_t kPointLen = 64;
constexpr size_t kCompressedLen = 33;

CommUtilRet NewGroup(int nid, GroupPtr* group);
// X|Y (64 bytes) to a point; a point off the curve fails with CALC_FAIL.
CommUtilRet DecodeXY(const EC_GROUP* group, const uint8_t* xy, PointPtr* point, BN_CTX* bn);
// A point to X|Y; the point at infinity gives *n = 0.
CommUtilRet EncodeXY(const EC_GROUP* group, const EC_POINT* point, uint8_t xy[kPointLen], size_t* n, BN_CTX* bn);
// A 32-byte private scalar, which must lie in [1, n-1] (CRYPTO_INIT_FAIL if not).
CommUtilRet LoadPrivate(const EC_GROUP* group, const uint8_t* priv, BnPtr* d);
// d * G as X|Y.
CommUtilRet PublicFromPrivate(const EC_GROUP* group, const BIGNUM* d, uint8_t xy[kPointLen]);
// An EVP key of `keyType` ("EC" or "SM2") on the named group from a private
// scalar (optional) and an X|Y public key.
CommUtilRet BuildKey(const char* keyType, const char* groupName, const BIGNUM* d, const uint8_t* xy,
                     PkeyPtr* key);
// r and s of a DER ECDSA/SM2 signature, each right-aligned in 32 bytes.
bool DerToRs(const uint8_t* der, size_t derLen, uint8_t rs[2 * kScalarLen]);
// r and s (each rsLen / 2 bytes) as a DER signature.
bool RsToDer(const uint8_t* rs, size_t rsLen, OsslBytesPtr* der, size_t* derLen);

}  // namespace ec
}  // namespace commutil
