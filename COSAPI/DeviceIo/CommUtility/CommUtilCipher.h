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

// AES: 32-byte (aes256) or 16-byte (aes128) keys, 16-byte IVs.
CommUtilRet CommUtil_aes256_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_aes256_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                uint8_t* out, uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_aes128_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_aes128_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                uint8_t* out, uint64_t* outLen, int padding, int encrypt);

// Three-key triple DES (EDE), 24-byte keys. The CBC IV is 8 bytes; a null IV
// stands for eight zero bytes.
CommUtilRet CommUtil_3des_ede3_ecb(const uint8_t* key, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                   uint64_t* outLen, int padding, int encrypt);
CommUtilRet CommUtil_3des_ede3_cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen, int padding, int encrypt);

// Retail MAC: key K1|K2|K3 (24 bytes), 8-byte IV, data a multiple of 8 bytes
// (no padding is added). DES-CBC under K1, then the last block is decrypted
// under K2 and encrypted under K3. With K3 = K1 this is ISO/IEC 9797-1 MAC
// algorithm 3. The MAC is 8 bytes.
CommUtilRet CommUtil_2des_mac8(const uint8_t* key, const uint8_t* iv, const uint8_t* data, uint64_t dataLen,
                               uint8_t* out, uint64_t* outLen);
