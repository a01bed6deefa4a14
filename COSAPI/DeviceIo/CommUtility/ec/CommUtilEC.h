// Elliptic-curve utilities on raw bytes, the curve chosen by an identifier
// (only its low 8 bits count):
//   0 secp256k1 ECDSA, 1 P-256 ECDSA, 2 Ed25519, 3 SM2 curve with plain
//   ECDSA, 4 BLS12-381 (keys in G1, signatures in G2; see BlsSignature.h),
//   5 none (not supported), 6-255 invalid (argument error).
// EC points are X|Y (64 bytes, no prefix byte), compressed points 33 bytes,
// scalars and r, s 32 bytes big-endian. Outputs follow the usual convention:
// a null buffer reports the size, a short one reports it and fails.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

enum CommUtilCurveId : uint32_t {
  COMMUTIL_CURVE_SECP256K1 = 0,
  COMMUTIL_CURVE_P256 = 1,
  COMMUTIL_CURVE_ED25519 = 2,
  COMMUTIL_CURVE_SM2 = 3,
  COMMUTIL_CURVE_BLS12_381 = 4,
  COMMUTIL_CURVE_NONE = 5,
};

CommUtilRet CommUtil_ec_private2public_ex(uint32_t curve, const uint8_t* priv, uint64_t privLen, uint8_t* out,
                                          uint64_t* outLen);
CommUtilRet CommUtil_ec_point2compress_ex(uint32_t curve, const uint8_t* point, uint64_t pointLen, uint8_t* out,
                                          uint64_t* outLen);
CommUtilRet CommUtil_ec_compress2point_ex(uint32_t curve, const uint8_t* comp, uint64_t compLen, uint8_t* out,
                                          uint64_t* outLen);
// A sum at infinity gives COMMUTIL_RET_OK with an output length of 0.
CommUtilRet CommUtil_ec_point_add_ex(uint32_t curve, const uint8_t* p, uint64_t pLen, const uint8_t* q,
                                     uint64_t qLen, uint8_t* out, uint64_t* outLen);
// 1 when the point is the point at infinity, 0 when not, else an error code.
CommUtilRet CommUtil_ec_point_is_infinity_ex(uint32_t curve, const uint8_t* point, uint64_t pointLen);
CommUtilRet CommUtil_ec_get_order_ex(uint32_t curve, uint8_t* out, uint64_t* outLen);
// ECDSA signs `data` as a hash (any nonzero length) and returns a canonical
// low-S r|s; the optional public key is checked against the private key and
// used to verify the result. Ed25519 signs the message whole.
CommUtilRet CommUtil_ec_signature_ex(uint32_t curve, const uint8_t* priv, uint64_t privLen, const uint8_t* pub,
                                     uint64_t pubLen, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                     uint64_t* outLen);
// 0 when valid. ECDSA: 64-byte key, 32-byte hash; Ed25519: 32-byte key,
// 32-byte message. Signatures are 64 bytes.
CommUtilRet CommUtil_ec_verify_signature_ex(uint32_t curve, const uint8_t* pub, uint64_t pubLen,
                                            const uint8_t* data, uint64_t dataLen, const uint8_t* sig,
                                            uint64_t sigLen);
// ECDSA public-key recovery (ids 0 and 1) with recovery id 0 or 1.
CommUtilRet CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recid, const uint8_t* hash, uint64_t hashLen,
                                          const uint8_t* sig, uint64_t sigLen, uint8_t* out, uint64_t* outLen);
