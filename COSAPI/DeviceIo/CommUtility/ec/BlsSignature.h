// Curve id 4 of the curve utilities: BLS12-381 keys and signatures of the
// basic scheme with public keys in G1 (48 bytes compressed) and signatures
// in G2 (96 bytes compressed), ciphersuite
// "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_". Secret keys are 32-byte
// little-endian scalars in [1, r-1]. Same result codes and output
// convention as the other curves.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

namespace commutil {
namespace bls {

inline constexpr char kCiphersuite[] = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_";

CommUtilRet PrivateToPublic(const uint8_t* priv, uint64_t privLen, uint8_t* out, uint64_t* outLen);
// 96-byte uncompressed G1 point to 48 bytes, and back.
CommUtilRet Compress(const uint8_t* point, uint64_t pointLen, uint8_t* out, uint64_t* outLen);
CommUtilRet Decompress(const uint8_t* comp, uint64_t compLen, uint8_t* out, uint64_t* outLen);
CommUtilRet AddPoints(const uint8_t* p, uint64_t pLen, const uint8_t* q, uint64_t qLen, uint8_t* out, uint64_t* outLen);
// 1 or 0 as a raw result, else an error code.
CommUtilRet IsInfinity(const uint8_t* point, uint64_t pointLen);
CommUtilRet Sign(const uint8_t* priv, uint64_t privLen, const uint8_t* msg, uint64_t msgLen, uint8_t* out,
                 uint64_t* outLen);
CommUtilRet Verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* msg, uint64_t msgLen, const uint8_t* sig,
                   uint64_t sigLen);

}  // namespace bls
}  // namespace commutil
