// Digests, HMACs, PBKDF2 and BLAKE2b. Digest and HMAC outputs follow the
// usual output convention, except that a short buffer leaves the length as
// it was.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

// Digests (data, data length, output, output length). Empty input is allowed.
CommUtilRet CommUtil_sha1(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);     // 20
CommUtilRet CommUtil_sha256(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);   // 32
CommUtilRet CommUtil_sha512(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);   // 64
CommUtilRet CommUtil_ripemd160(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen); // 20
CommUtilRet CommUtil_sm3(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);      // 32

// HMACs (key, key length, data, data length, output, output length). The
// data must not be empty.
CommUtilRet CommUtil_hmac_sha1(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                               uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_hmac_sha256(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                                 uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_hmac_sha512(const uint8_t* key, uint64_t keyLen, const uint8_t* data, uint64_t dataLen,
                                 uint8_t* out, uint64_t* outLen);

// Pseudo-random function of PBKDF2, with the argument order of the HMACs.
using CommUtil_PrfFunc = CommUtilRet (*)(const uint8_t* key, uint64_t keyLen, const uint8_t* data,
                                         uint64_t dataLen, uint8_t* out, uint64_t* outLen);

// PBKDF2 (RFC 8018). `prfLen` is the function's output length (20, 32, 64
// for the HMACs above); the derived key is ceil(dkBits / 8) bytes, written
// whole and reported in *outLen. The salt may be empty.
CommUtilRet CommUtil_pbkdf2(CommUtil_PrfFunc prf, uint64_t prfLen, const uint8_t* password, uint64_t passwordLen,
                            const uint8_t* salt, uint64_t saltLen, uint64_t iterations, uint64_t dkBits,
                            uint8_t* out, uint64_t* outLen);

// Unkeyed BLAKE2b with a digest of `digestLen` bytes (1 to 64) written to
// `out`, which must hold that many; a null `out` only checks the arguments.
CommUtilRet CommUtil_blake2b(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t digestLen);
