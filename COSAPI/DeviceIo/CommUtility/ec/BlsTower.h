// The pairing's target field as the tower Fp6 = Fp2[v]/(v^3 - xi) and
// Fp12 = Fp6[w]/(w^2 - v), xi = 1 + u.
#pragma once

#include "COSAPI/DeviceIo/CommUtility/ec/BlsField.h"

namespace commutil {
namespace bls {

struct Fp6 {
  Fp2 c0, c1, c2;
  Fp6() = default;
  Fp6(Fp2 a, Fp2 b, Fp2 c) : c0(std::move(a)), c1(std::move(b)), c2(std::move(c)) {}
  static Fp6 One() { return Fp6(Fp2(Fp(1), Fp()), Fp2(), Fp2()); }
  bool operator==(const Fp6& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
  Fp6 inv() const;
};

Fp6 operator+(const Fp6& a, const Fp6& b);
Fp6 operator-(const Fp6& a, const Fp6& b);
Fp6 operator-(const Fp6& a);
Fp6 operator*(const Fp6& a, const Fp6& b);
Fp6 Sqr(const Fp6& a);
// Times v.
Fp6 MulV(const Fp6& a);

struct Fp12 {
  Fp6 c0, c1;
  Fp12() = default;
  Fp12(Fp6 a, Fp6 b) : c0(std::move(a)), c1(std::move(b)) {}
  static Fp12 One() { return Fp12(Fp6::One(), Fp6()); }
  bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool operator!=(const Fp12& o) const { return !(*this == o); }
  bool isOne() const { return *this == One(); }
  // The p-power Frobenius; for unitary elements conj() is the inverse.
  Fp12 conj() const { return Fp12(c0, -c1); }
  Fp12 inv() const;
  Fp12 frob() const;
};

Fp12 operator*(const Fp12& a, const Fp12& b);
Fp12 Sqr(const Fp12& a);
// Times a line value with only the coefficients of 1, w^2 and w^3 set.
Fp12 MulLine(const Fp12& f, const Fp2& l0, const Fp2& l2, const Fp2& l3);
// a^e for a public exponent.
Fp12 Pow(const Fp12& a, uint64_t e);

}  // namespace bls
}  // namespace commutil
