// BLS12-381 groups: G1 on y^2 = x^3 + 4 over Fp and G2 on the twist
// y^2 = x^3 + 4(1 + u) over Fp2, in homogeneous projective coordinates with
// complete addition (one formula for every pair of points, the neutral
// point included), plus their ZCash byte encodings.
#pragma once

#include "COSAPI/DeviceIo/CommUtility/ec/BlsField.h"

namespace commutil {
namespace bls {

constexpr size_t kScalarBytes = 32;
constexpr size_t kG1Compressed = 48;
constexpr size_t kG1Uncompressed = 96;
constexpr size_t kG2Compressed = 96;

// (x : y : z) stands for (x/z, y/z); the neutral point is (0 : 1 : 0).
template <class F>
struct Point {
  F x, y, z;
  static Point Infinity();
  static Point FromAffine(const F& ax, const F& ay);
  bool isInfinity() const { return z.isZero(); }
  // Affine coordinates; false for the neutral point.
  bool toAffine(F* ax, F* ay) const;
  bool operator==(const Point& o) const;
  Point neg() const { return Point{x, -y, z}; }
  void cswap(Point& o, unsigned bit) {
    x.cswap(o.x, bit);
    y.cswap(o.y, bit);
    z.cswap(o.z, bit);
  }
};

using G1 = Point<Fp>;
using G2 = Point<Fp2>;

template <class F>
Point<F> Add(const Point<F>& p, const Point<F>& q);
template <class F>
Point<F> Dbl(const Point<F>& p) {
  return Add(p, p);
}
// k * p for a public scalar.
template <class F>
Point<F> MulPublic(const Point<F>& p, const BIGNUM* k);
// k * p for a secret scalar below r given as 32 little-endian bytes: a
// ladder of fixed length whose steps do not depend on the scalar's bits.
template <class F>
Point<F> MulSecret(const Point<F>& p, const uint8_t k[kScalarBytes]);
// On the curve and in the group of order r: [r] P = O on G1, psi(P) = [x] P
// on G2.
bool InGroup(const Point<Fp>& p);
bool InGroup(const Point<Fp2>& p);

G1 G1Generator();
G2 G2Generator();
// The group order r, and |x| for the curve parameter x (which is negative).
const BIGNUM* Order();
const BIGNUM* AbsX();
// psi: the twisted Frobenius endomorphism of the twist; on G2 it acts as
// multiplication by x, which gives the fast G2 membership test.
G2 Psi(const G2& p);
// A 32-byte little-endian scalar in [1, r-1] (false otherwise).
bool ScalarIsValid(const uint8_t k[kScalarBytes]);

// ZCash encodings. Decoders check flags, range and curve, then the subgroup.
enum class Decoded { kOk, kMalformed, kOutsideGroup };
void EncodeG1(const G1& p, uint8_t out[kG1Compressed]);
void EncodeG1Uncompressed(const G1& p, uint8_t out[kG1Uncompressed]);
Decoded DecodeG1(const uint8_t in[kG1Compressed], G1* p);
Decoded DecodeG1Uncompressed(const uint8_t in[kG1Uncompressed], G1* p);
void EncodeG2(const G2& p, uint8_t out[kG2Compressed]);
Decoded DecodeG2(const uint8_t in[kG2Compressed], G2* p);

}  // namespace bls
}  // namespace commutil
