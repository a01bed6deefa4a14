/*
 * Implements the arithmetic of the pairing's target field, with each level built on the one below.
 * Products in Fp6 fold v^3 back through MulXi, products in Fp12 fold w^2 back through MulV, and an
 * inversion at either level comes down to one in Fp2. The Frobenius constants are computed at
 * first use and then shared.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/BlsTower.h"

namespace commutil {
namespace bls {

namespace {

// gamma_k = xi^(k (p-1) / 6): w^(k p) = gamma_k w^k.
struct FrobConsts {
  // The index is the power of w: the coefficient of v^j w^i takes gamma[2j + i], since v = w^2.
  Fp2 gamma[6];
};

const FrobConsts& Frob() {
  static const FrobConsts consts = [] {
    FrobConsts c;
    BIGNUM* e = BN_dup(Consts().p);
    // BN_div_word returns the remainder, and all bits set on error. The division is exact because
    // p - 1 is a multiple of 6.
    if (e == nullptr || BN_sub_word(e, 1) != 1 || BN_div_word(e, 6) == static_cast<BN_ULONG>(-1)) {
      BN_free(e);
      throw BlsError();
    }
    Fp2 step;
    try {
      // The base is xi = 1 + u. `e` is a raw pointer, so a throw from Pow has to free it on the
      // way out.
      step = Pow(Fp2(Fp(1), Fp(1)), e);
    } catch (...) {
      BN_free(e);
      throw;
    }
    BN_free(e);
    c.gamma[0] = Fp2(Fp(1), Fp());
    for (int k = 1; k < 6; ++k) c.gamma[k] = c.gamma[k - 1] * step;
    return c;
  }();
  return consts;
}

}  // namespace

Fp6 operator+(const Fp6& a, const Fp6& b) { return Fp6(a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2); }
Fp6 operator-(const Fp6& a, const Fp6& b) { return Fp6(a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2); }
Fp6 operator-(const Fp6& a) { return Fp6(-a.c0, -a.c1, -a.c2); }
Fp6 MulV(const Fp6& a) { return Fp6(MulXi(a.c2), a.c0, a.c1); }

// Karatsuba over the cubic extension: six Fp2 products.
Fp6 operator*(const Fp6& a, const Fp6& b) {
  Fp2 t0 = a.c0 * b.c0;
  Fp2 t1 = a.c1 * b.c1;
  Fp2 t2 = a.c2 * b.c2;
  // The bracket leaves a1 b2 + a2 b1, the coefficient of v^3, hence the factor xi.
  Fp2 c0 = MulXi((a.c1 + a.c2) * (b.c1 + b.c2) - t1 - t2) + t0;
  Fp2 c1 = (a.c0 + a.c1) * (b.c0 + b.c1) - t0 - t1 + MulXi(t2);
  Fp2 c2 = (a.c0 + a.c2) * (b.c0 + b.c2) - t0 - t2 + t1;
  return Fp6(std::move(c0), std::move(c1), std::move(c2));
}

// Chung-Hasan SQR2.
Fp6 Sqr(const Fp6& a) {
  Fp2 s0 = Sqr(a.c0);
  Fp2 ab = a.c0 * a.c1;
  Fp2 s1 = Dbl(ab);
  Fp2 s2 = Sqr(a.c0 - a.c1 + a.c2);
  Fp2 bc = a.c1 * a.c2;
  Fp2 s3 = Dbl(bc);
  Fp2 s4 = Sqr(a.c2);
  Fp2 c0 = MulXi(s3) + s0;
  Fp2 c1 = MulXi(s4) + s1;
  // Leaves a1^2 + 2 a0 a2. With plain numbers a = (1, 2, 3): 4 + 4 + 12 - 1 - 9 = 10 = 4 + 6.
  Fp2 c2 = s1 + s2 + s3 - s0 - s4;
  return Fp6(std::move(c0), std::move(c1), std::move(c2));
}

Fp6 Fp6::inv() const {
  Fp2 t0 = Sqr(c0) - MulXi(c1 * c2);
  Fp2 t1 = MulXi(Sqr(c2)) - c0 * c1;
  Fp2 t2 = Sqr(c1) - c0 * c2;
  // a * (t0 + t1 v + t2 v^2) lies in Fp2, so inverting that one value is enough.
  Fp2 d = (c0 * t0 + MulXi(c2 * t1 + c1 * t2)).inv();
  return Fp6(t0 * d, t1 * d, t2 * d);
}

Fp12 operator*(const Fp12& a, const Fp12& b) {
  Fp6 t0 = a.c0 * b.c0;
  Fp6 t1 = a.c1 * b.c1;
  Fp6 c1 = (a.c0 + a.c1) * (b.c0 + b.c1) - t0 - t1;
  return Fp12(t0 + MulV(t1), std::move(c1));
}

// Complex squaring: two Fp6 products.
Fp12 Sqr(const Fp12& a) {
  Fp6 t = a.c0 * a.c1;
  // The product is a0^2 + v a1^2 + t + v t; taking off the last two terms leaves the c0 part.
  Fp6 c0 = (a.c0 + a.c1) * (a.c0 + MulV(a.c1)) - t - MulV(t);
  return Fp12(std::move(c0), t + t);
}

// The line's c0 part is (l0, l2, 0) and its c1 part (0, l3, 0).
Fp12 MulLine(const Fp12& f, const Fp2& l0, const Fp2& l2, const Fp2& l3) {
  // (a0 + a1 v + a2 v^2)(b0 + b1 v) with five Fp2 products.
  auto mul01 = [](const Fp6& a, const Fp2& b0, const Fp2& b1) {
    Fp2 t0 = a.c0 * b0;
    Fp2 t1 = a.c1 * b1;
    Fp2 c0 = MulXi(a.c2 * b1) + t0;
    Fp2 c1 = (a.c0 + a.c1) * (b0 + b1) - t0 - t1;
    Fp2 c2 = a.c2 * b0 + t1;
    return Fp6(std::move(c0), std::move(c1), std::move(c2));
  };
  auto mul1 = [](const Fp6& a, const Fp2& b1) { return Fp6(MulXi(a.c2 * b1), a.c0 * b1, a.c1 * b1); };
  Fp6 t0 = mul01(f.c0, l0, l2);
  Fp6 t1 = mul1(f.c1, l3);
  // The sum of the line's halves is l0 + (l2 + l3) v, still without a v^2 term, so mul01 fits here
  // too.
  Fp6 c1 = mul01(f.c0 + f.c1, l0, l2 + l3) - t0 - t1;
  return Fp12(t0 + MulV(t1), std::move(c1));
}

Fp12 Fp12::inv() const {
  // 1 / (c0 + c1 w) = (c0 - c1 w) / (c0^2 - v c1^2).
  Fp6 t = (Sqr(c0) - MulV(Sqr(c1))).inv();
  return Fp12(c0 * t, -(c1 * t));
}

Fp12 Fp12::frob() const {
  const FrobConsts& g = Frob();
  // On Fp2 the p-th power is conj(); the gammas account for the powers of w.
  return Fp12(Fp6(c0.c0.conj(), c0.c1.conj() * g.gamma[2], c0.c2.conj() * g.gamma[4]),
              Fp6(c1.c0.conj() * g.gamma[1], c1.c1.conj() * g.gamma[3], c1.c2.conj() * g.gamma[5]));
}

Fp12 Pow(const Fp12& a, uint64_t e) {
  Fp12 r = Fp12::One();
  bool started = false;
  for (int i = 63; i >= 0; --i) {
    // Squarings start after the top set bit. For e = 5 (101) r runs a, a^2, a^4 * a; e = 0 returns
    // One.
    if (started) r = Sqr(r);
    if ((e >> i) & 1u) {
      r = started ? r * a : a;
      started = true;
    }
  }
  return r;
}

}  // namespace bls
}  // namespace commutil
