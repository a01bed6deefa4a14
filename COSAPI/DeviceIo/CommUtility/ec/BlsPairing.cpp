#include "COSAPI/DeviceIo/CommUtility/ec/BlsPairing.h"

#include <vector>

namespace commutil {
namespace bls {

namespace {

constexpr uint64_t kAbsX = 0xd201000000010000ULL;  // |x|; x itself is negative

// One pair in affine form: P in G1, the running point T and Q on the twist.
struct LoopPair {
  Fp2 negXp;  // -xP, for the line's w^2 coefficient
  Fp2 yP;
  Fp2 xT, yT, xQ, yQ;
};

// The line with slope `lambda` through T, evaluated at P and scaled by w^3
// (a factor in a proper subfield, which the final exponentiation removes):
// (lambda xT - yT) - lambda xP w^2 + yP w^3.
Fp12 StepLine(const Fp12& f, const LoopPair& s, const Fp2& lambda) {
  return MulLine(f, lambda * s.xT - s.yT, lambda * s.negXp, s.yP);
}

void MoveT(LoopPair& s, const Fp2& lambda, const Fp2& xOther) {
  Fp2 x3 = Sqr(lambda) - s.xT - xOther;
  s.yT = lambda * (s.xT - x3) - s.yT;
  s.xT = std::move(x3);
}

// g^|x| and g^x for g in the cyclotomic subgroup, where the inverse is conj.
Fp12 PowAbsX(const Fp12& g) { return Pow(g, kAbsX); }
Fp12 PowX(const Fp12& g) { return PowAbsX(g).conj(); }

}  // namespace

Fp12 MillerLoop(const PairingInput* pairs, size_t n) {
  std::vector<LoopPair> loop;
  loop.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Fp xp, yp;
    Fp2 xq, yq;
    if (!pairs[i].p->toAffine(&xp, &yp) || !pairs[i].q->toAffine(&xq, &yq)) continue;
    LoopPair s;
    s.negXp = Fp2(-xp, Fp());
    s.yP = Fp2(std::move(yp), Fp());
    s.xT = xq;
    s.yT = yq;
    s.xQ = std::move(xq);
    s.yQ = std::move(yq);
    loop.push_back(std::move(s));
  }
  Fp12 f = Fp12::One();
  if (loop.empty()) return f;
  for (int bit = 62; bit >= 0; --bit) {
    f = Sqr(f);
    for (LoopPair& s : loop) {
      // Tangent at T: lambda = 3 xT^2 / (2 yT).
      const Fp2 xx = Sqr(s.xT);
      const Fp2 lambda = (Dbl(xx) + xx) * Dbl(s.yT).inv();
      f = StepLine(f, s, lambda);
      MoveT(s, lambda, s.xT);
    }
    if ((kAbsX >> bit) & 1u) {
      for (LoopPair& s : loop) {
        // Chord through T and Q.
        const Fp2 lambda = (s.yT - s.yQ) * (s.xT - s.xQ).inv();
        f = StepLine(f, s, lambda);
        MoveT(s, lambda, s.xQ);
      }
    }
  }
  return f.conj();  // x < 0
}

// Easy part (p^6 - 1)(p^2 + 1), then the hard part (p^4 - p^2 + 1) / r as
// (x - 1)^2 / 3 * (x + p) * (x^2 + p^2 - 1) + 1.
Fp12 FinalExponentiation(const Fp12& f) {
  Fp12 g = f.conj() * f.inv();
  g = g.frob().frob() * g;
  Fp12 a = Pow(g, kAbsX + 1).conj();                    // g^(x - 1)
  a = Pow(a, (kAbsX + 1) / 3).conj();                   // ^((x - 1) / 3)
  Fp12 b = PowX(a) * a.frob();                          // a^(x + p)
  Fp12 c = PowX(PowX(b)) * b.frob().frob() * b.conj();  // b^(x^2 + p^2 - 1)
  return c * g;
}

Fp12 Pairing(const G1& p, const G2& q) {
  const PairingInput in{&p, &q};
  return FinalExponentiation(MillerLoop(&in, 1));
}

bool PairingProductIsOne(const PairingInput* pairs, size_t n) {
  return FinalExponentiation(MillerLoop(pairs, n)).isOne();
}

}  // namespace bls
}  // namespace commutil
