// Hashing messages to G2 for the ciphersuite BLS12381G2_XMD:SHA-256_SSWU_RO_:
// expand_message_xmd with SHA-256, two field elements, the simplified SWU
// map on a curve 3-isogenous to the twist, the isogeny, and cofactor
// clearing with the psi endomorphism (BlsGroups.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsGroups.h"

namespace commutil {
namespace bls {

// `outLen` uniform bytes from msg and the domain tag (at most 255 bytes).
bool ExpandMessageXmd(const uint8_t* msg, size_t msgLen, const uint8_t* dst, size_t dstLen, uint8_t* out,
                      size_t outLen);
G2 HashToG2(const uint8_t* msg, size_t msgLen, const uint8_t* dst, size_t dstLen);
// The map of one field element to the curve, before cofactor clearing.
G2 MapToCurveG2(const Fp2& u);
G2 ClearCofactorG2(const G2& p);

}  // namespace bls
}  // namespace commutil
