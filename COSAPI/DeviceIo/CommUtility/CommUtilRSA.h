// RSA on raw components: modulus n of nLen bytes (a nonzero multiple of
// 128), public exponent 65537, private exponent d of exactly nLen bytes,
// big-endian, no CRT parameters.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

// PKCS#1 v1.5 signature over SHA-256 of the message, nLen bytes. A short
// buffer leaves the length as it was.
CommUtilRet CommUtil_rsa_private_sig(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                     const uint8_t* msg, uint64_t msgLen, uint8_t* sig, uint64_t* sigLen);
// 0 when valid, COMMUTIL_RET_CRYPTO_CALC_FAIL when not.
CommUtilRet CommUtil_rsa_public_verify(const uint8_t* n, uint64_t nLen, const uint8_t* msg, uint64_t msgLen,
                                       const uint8_t* sig, uint64_t sigLen);
// Block by block: raw RSA on whole nLen-byte blocks, or PKCS#1 v1.5 on
// chunks of nLen - 11 bytes; each chunk gives one nLen-byte block.
CommUtilRet CommUtil_rsa_public_encrypt(const uint8_t* n, uint64_t nLen, const uint8_t* in, uint64_t inLen,
                                        uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_rsa_public_encrypt_padding(const uint8_t* n, uint64_t nLen, const uint8_t* in, uint64_t inLen,
                                                uint8_t* out, uint64_t* outLen);
// Input a whole number of nLen-byte blocks; the results are joined.
CommUtilRet CommUtil_rsa_private_decrypt(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                         const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_rsa_private_decrypt_padding(const uint8_t* n, uint64_t nLen, const uint8_t* d, uint64_t dLen,
                                                 const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen);
