// The optimal ate pairing of BLS12-381: a Miller loop over |x| shared by
// several pairs, then the final exponentiation to the power (p^12 - 1) / r.
#pragma once

#include <cstddef>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsGroups.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsTower.h"

namespace commutil {
namespace bls {

struct PairingInput {
  const G1* p;
  const G2* q;
};

// prod f_{x,Q}(P) over the pairs; pairs with a neutral point count as 1.
Fp12 MillerLoop(const PairingInput* pairs, size_t n);
Fp12 FinalExponentiation(const Fp12& f);
Fp12 Pairing(const G1& p, const G2& q);
// True when the product of the pairings is 1.
bool PairingProductIsOne(const PairingInput* pairs, size_t n);

}  // namespace bls
}  // namespace commutil
