// Block and stream cipher wrappers. Arguments: key, [IV,] input, input
// length, output, output length (capacity in, bytes written out), padding
// (nonzero: PKCS#7), direction (1 encrypt, 0 decrypt). Keys and IVs are raw
// bytes of the cipher's fixed size.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

CommUtilRet CommUtil_sm4_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                             uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_sm4_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_sm4_ofb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_sm4_cfb(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen, int padding, int encrypt);
