// Keccak-256 with the padding of the Keccak submission (pad byte 0x01), as
// used by Ethereum; FIPS 202 SHA3-256 pads with 0x06 and gives other digests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

struct sha3_context {
  uint64_t saved;           // bytes of a partly filled input word
  uint64_t s[25];           // the 1600-bit state
  uint32_t byteIndex;       // bytes already in `saved`
  uint32_t wordIndex;       // next state word of the rate
  uint32_t capacityWords;   // 8, 12 or 16 for 256-, 384-, 512-bit output
};

void keccakf(uint64_t s[25]);
void sha3_Init256(sha3_context* ctx);
void sha3_Init384(sha3_context* ctx);
void sha3_Init512(sha3_context* ctx);
void sha3_Update(sha3_context* ctx, const void* data, size_t len);
// Pads, permutes and returns the state as bytes (little-endian words); the
// digest is its first 32, 48 or 64 bytes.
const uint8_t* sha3_Finalize(sha3_context* ctx);

// Keccak-256 of non-empty data: 32 bytes (a short buffer leaves the length
// as it was).
CommUtilRet CommUtil_sha3(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen);
