// SM2 (GB/T 32918 over the SM2 curve with SM3) on raw key bytes:
// private key 32 bytes, public key X|Y 64 bytes, signature r|s 64 bytes,
// ciphertext C1x|C1y|C3|C2 (96 bytes longer than the plaintext).
// A null or empty user identifier stands for the default "1234567812345678".
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

CommUtilRet CommUtil_sm2_genkey(uint8_t* pub, uint64_t* pubLen, uint8_t* priv, uint64_t* privLen);
CommUtilRet CommUtil_sm2_signature(const uint8_t* priv, uint64_t privLen, const uint8_t* id, uint64_t idLen,
                                   const uint8_t* msg, uint64_t msgLen, uint8_t* sig, uint64_t* sigLen);
// 0 when valid, COMMUTIL_RET_CRYPTO_FINAL_FAIL when not.
CommUtilRet CommUtil_sm2_verify_signature(const uint8_t* pub, uint64_t pubLen, const uint8_t* id, uint64_t idLen,
                                          const uint8_t* msg, uint64_t msgLen, const uint8_t* sig, uint64_t sigLen);
// Signs / verifies a ready 32-byte e = SM3(Z | M). Verification gives 0 when
// valid, COMMUTIL_RET_CRYPTO_CALC_FAIL when not.
CommUtilRet CommUtil_sm2_signature_core(const uint8_t* priv, uint64_t privLen, const uint8_t* e, uint64_t eLen,
                                        uint8_t* sig, uint64_t* sigLen);
CommUtilRet CommUtil_sm2_verify_signature_core(const uint8_t* pub, uint64_t pubLen, const uint8_t* e,
                                               uint64_t eLen, const uint8_t* sig, uint64_t sigLen);
CommUtilRet CommUtil_sm2_encrypt(const uint8_t* pub, uint64_t pubLen, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_sm2_decrypt(const uint8_t* priv, uint64_t privLen, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen);
