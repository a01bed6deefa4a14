/*
 * Implements point arithmetic, subgroup tests and byte encodings for both BLS12-381 groups, with
 * one set of templates for Fp and Fp2. Points stay projective through additions and
 * multiplications and are divided by z only when encoded. Decoding goes the other way: split off
 * the flags, range-check the coordinates, establish the curve equation, then test the subgroup.
 * Field products need an open BlsScope, so callers must hold one, also for the generators and the
 * first use of the cached Psi factors.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/BlsGroups.h"

#include <cstring>

namespace commutil {
namespace bls {

namespace {

constexpr uint8_t kFlagCompressed = 0x80;
constexpr uint8_t kFlagInfinity = 0x40;
constexpr uint8_t kFlagLargeY = 0x20;
// A coordinate is below p, whose top byte is 1a, so the upper three bits of the first byte are
// free for flags.
constexpr uint8_t kFlagMask = 0xE0;
// The order r has 255 bits, so bits 0 to 254 hold any scalar below it.
constexpr int kOrderBits = 255;

// Curve constant b and 3b for each group.
template <class F>
F CurveB();
template <>
Fp CurveB<Fp>() {
  return Fp(4);
}
template <>
Fp2 CurveB<Fp2>() {
  return Fp2(Fp(4), Fp(4));
}
template <class F>
F CurveB3();
template <>
Fp CurveB3<Fp>() {
  return Fp(12);
}
template <>
Fp2 CurveB3<Fp2>() {
  return Fp2(Fp(12), Fp(12));
}

template <class F>
F One();
template <>
Fp One<Fp>() {
  return Fp(1);
}
template <>
Fp2 One<Fp2>() {
  return Fp2(Fp(1), Fp());
}

template <class F>
bool OnCurve(const Point<F>& p) {
  // With z = 0 the equation only forces x to zero, so y is tested too; otherwise (0 : 0 : 0),
  // which is no point, would pass.
  if (p.isInfinity()) return p.x.isZero() && !p.y.isZero();
  const F z2 = Sqr(p.z);
  // The curve equation multiplied by z^3, which avoids an inversion.
  return Sqr(p.y) * p.z == Sqr(p.x) * p.x + CurveB<F>() * z2 * p.z;
}

bool AllZero(const uint8_t* b, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= b[i];
  return acc == 0;
}

}  // namespace

template <class F>
Point<F> Point<F>::Infinity() {
  return Point{F(), One<F>(), F()};
}

template <class F>
Point<F> Point<F>::FromAffine(const F& ax, const F& ay) {
  return Point{ax, ay, One<F>()};
}

template <class F>
bool Point<F>::toAffine(F* ax, F* ay) const {
  if (isInfinity()) return false;
  // One inversion serves both coordinates. For the neutral point the outputs are left untouched.
  const F zi = z.inv();
  *ax = x * zi;
  *ay = y * zi;
  return true;
}

template <class F>
bool Point<F>::operator==(const Point& o) const {
  // Cross-multiplies because a point has many representations: (1 : 2 : 1) equals (2 : 4 : 2),
  // since 1*2 = 2*1 and 2*2 = 4*1.
  return x * o.z == o.x * z && y * o.z == o.y * z;
}

// Renes-Costello-Batina complete addition for a = 0.
template <class F>
Point<F> Add(const Point<F>& p, const Point<F>& q) {
  const F b3 = CurveB3<F>();
  F t0 = p.x * q.x;
  F t1 = p.y * q.y;
  F t2 = p.z * q.z;
  // Each of these three lines gets a sum of two cross products from one multiplication, here x1 y2
  // + x2 y1. Adding (0 : 1 : 0) to (x : y : 1) ends in (xy : y^2 : y), the same point, without a
  // special case.
  F t3 = (p.x + p.y) * (q.x + q.y) - (t0 + t1);
  F t4 = (p.y + p.z) * (q.y + q.z) - (t1 + t2);
  F y3 = (p.x + p.z) * (q.x + q.z) - (t0 + t2);
  t0 = t0 + t0 + t0;
  t2 = b3 * t2;
  F z3 = t1 + t2;
  t1 = t1 - t2;
  y3 = b3 * y3;
  F x3 = t3 * t1 - t4 * y3;
  y3 = y3 * t0 + t1 * z3;
  z3 = z3 * t4 + t0 * t3;
  return Point<F>{std::move(x3), std::move(y3), std::move(z3)};
}

template <class F>
Point<F> MulPublic(const Point<F>& p, const BIGNUM* k) {
  Point<F> r = Point<F>::Infinity();
  // Double and add from the top bit; k = 5 passes through P, 2P and 5P, and k = 0 gives the
  // neutral point. The additions follow the bits of k, so a secret scalar belongs in MulSecret.
  for (int i = BN_num_bits(k) - 1; i >= 0; --i) {
    r = Dbl(r);
    if (BN_is_bit_set(k, i)) r = Add(r, p);
  }
  return r;
}

template <class F>
Point<F> MulSecret(const Point<F>& p, const uint8_t k[kScalarBytes]) {
  Point<F> r0 = Point<F>::Infinity();
  Point<F> r1 = p;
  // r1 - r0 = P holds after every round. For k = 5 the last three rounds leave (P, 2P), (2P, 3P)
  // and (5P, 6P). Leading zero bits run the same steps on the neutral point, so the number of
  // rounds is fixed.
  for (int i = kOrderBits - 1; i >= 0; --i) {
    // Little-endian bit order: i = 254 reads bit 6 of byte 31. Bit 255 is not read, hence the need
    // for a scalar below r.
    const unsigned bit = (k[i >> 3] >> (i & 7)) & 1u;
    r0.cswap(r1, bit);
    // The sum must come first, because the next line overwrites r0.
    r1 = Add(r0, r1);
    r0 = Dbl(r0);
    r0.cswap(r1, bit);
  }
  return r0;
}

// The curve test goes first, since the addition formulas hold only for points on the curve.
bool InGroup(const G1& p) { return OnCurve(p) && MulPublic(p, Order()).isInfinity(); }

// x is negative, so [x]P is the negated multiple by |x|. That takes 64 doublings and 6 additions
// instead of a multiplication by the 255-bit r.
bool InGroup(const G2& p) { return OnCurve(p) && Psi(p) == MulPublic(p, AbsX()).neg(); }

// The template bodies are in this source file, so other sources link against these instantiations;
// a further field type would need its own lines.
template struct Point<Fp>;
template struct Point<Fp2>;
template G1 Add(const G1&, const G1&);
template G2 Add(const G2&, const G2&);
template G1 MulPublic(const G1&, const BIGNUM*);
template G2 MulPublic(const G2&, const BIGNUM*);
template G1 MulSecret(const G1&, const uint8_t*);
template G2 MulSecret(const G2&, const uint8_t*);

// Built on first use and shared afterwards; callers must neither change nor free it.
const BIGNUM* Order() {
  static BIGNUM* const r = [] {
    BIGNUM* b = nullptr;
    if (BN_hex2bn(&b, "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001") == 0) throw BlsError();
    return b;
  }();
  return r;
}

const BIGNUM* AbsX() {
  static BIGNUM* const x = [] {
    BIGNUM* b = BN_new();
    if (b == nullptr || BN_set_word(b, 0xd201000000010000ULL) != 1) throw BlsError();
    return b;
  }();
  return x;
}

// psi(x, y) = (conj(x) / xi^((p-1)/3), conj(y) / xi^((p-1)/2)); in
// projective form the same factors apply to X and Y, and Z is conjugated.
G2 Psi(const G2& p) {
  struct PsiConsts {
    Fp2 x, y;
  };
  static const PsiConsts k = [] {
    BIGNUM* e = BN_dup(Consts().p);
    // BN_div_word returns the remainder, so the zero test confirms that 6 divides p-1 exactly.
    const bool ok = e != nullptr && BN_sub_word(e, 1) == 1 && BN_div_word(e, 6) == 0;
    if (!ok) {
      BN_free(e);
      throw BlsError();
    }
    PsiConsts c;
    // `e` is a raw pointer, so it has to be freed by hand if the field arithmetic throws.
    try {
      const Fp2 g = Pow(Fp2(Fp(1), Fp(1)), e);  // xi^((p-1)/6)
      const Fp2 g2 = Sqr(g);
      c.x = g2.inv();
      // g2 * g is xi^((p-1)/2). Storing inverses turns the divisions by these factors into one
      // product per coordinate.
      c.y = (g2 * g).inv();
    } catch (...) {
      BN_free(e);
      throw;
    }
    BN_free(e);
    return c;
  }();
  return G2{p.x.conj() * k.x, p.y.conj() * k.y, p.z.conj()};
}

bool ScalarIsValid(const uint8_t k[kScalarBytes]) {
  // Zero and values from r upwards are refused, so an accepted scalar fits the 255 bits that
  // MulSecret reads. The copy is wiped before it is freed.
  BIGNUM* b = BN_lebin2bn(k, kScalarBytes, nullptr);
  if (b == nullptr) throw BlsError();
  const bool ok = !BN_is_zero(b) && BN_cmp(b, Order()) < 0;
  BN_clear_free(b);
  return ok;
}

G1 G1Generator() {
  return G1::FromAffine(
      Fp::FromHex("17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"),
      Fp::FromHex("08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1"));
}

G2 G2Generator() {
  return G2::FromAffine(
      Fp2::FromHex("024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8",
                   "13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e"),
      Fp2::FromHex("0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801",
                   "0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be"));
}

void EncodeG1(const G1& p, uint8_t out[kG1Compressed]) {
  Fp x, y;
  if (!p.toAffine(&x, &y)) {
    std::memset(out, 0, kG1Compressed);
    // The neutral point becomes c0 followed by 47 zero bytes.
    out[0] = kFlagCompressed | kFlagInfinity;
    return;
  }
  x.toBytes(out);
  out[0] |= kFlagCompressed | (y.isLarge() ? kFlagLargeY : 0);
}

void EncodeG1Uncompressed(const G1& p, uint8_t out[kG1Uncompressed]) {
  Fp x, y;
  if (!p.toAffine(&x, &y)) {
    std::memset(out, 0, kG1Uncompressed);
    // Only the infinity flag is set here, because a clear top bit marks the uncompressed form.
    out[0] = kFlagInfinity;
    return;
  }
  x.toBytes(out);
  y.toBytes(out + kFpBytes);
}

namespace {

// Splits off the flag bits; false when an infinity encoding is not all
// zero apart from its flags.
bool ReadFlags(const uint8_t* in, size_t n, uint8_t* first, uint8_t* flags) {
  *flags = in[0] & kFlagMask;
  *first = in[0] & static_cast<uint8_t>(~kFlagMask);
  if ((*flags & kFlagInfinity) == 0) return true;
  // Exactly one encoding of infinity is accepted per format. For ordinary points, a first byte of
  // b7 splits into flags a0 and value 17.
  return (*flags & kFlagLargeY) == 0 && *first == 0 && AllZero(in + 1, n - 1);
}

bool FpAt(const uint8_t* in, uint8_t first, Fp* out) {
  uint8_t b[kFpBytes];
  std::memcpy(b, in, kFpBytes);
  // Works on a copy, so the caller's input keeps its flag bits.
  b[0] = first;
  return Fp::FromBytes(b, out);
}

}  // namespace

Decoded DecodeG1(const uint8_t in[kG1Compressed], G1* p) {
  uint8_t first, flags;
  if (!ReadFlags(in, kG1Compressed, &first, &flags) || (flags & kFlagCompressed) == 0) return Decoded::kMalformed;
  if (flags & kFlagInfinity) {
    *p = G1::Infinity();
    return Decoded::kOk;
  }
  Fp x, y;
  if (!FpAt(in, first, &x)) return Decoded::kMalformed;
  // A failed root means that no curve point has this x. Otherwise either root may come back, and
  // the flag picks the sign next.
  if (!(Sqr(x) * x + CurveB<Fp>()).sqrt(&y)) return Decoded::kMalformed;
  if (y.isLarge() != ((flags & kFlagLargeY) != 0)) y = -y;
  *p = G1::FromAffine(x, y);
  // `p` is already written when the subgroup test fails, so callers may use it only on kOk.
  return InGroup(*p) ? Decoded::kOk : Decoded::kOutsideGroup;
}

Decoded DecodeG1Uncompressed(const uint8_t in[kG1Uncompressed], G1* p) {
  uint8_t first, flags;
  if (!ReadFlags(in, kG1Uncompressed, &first, &flags) || (flags & (kFlagCompressed | kFlagLargeY)) != 0) {
    return Decoded::kMalformed;
  }
  if (flags & kFlagInfinity) {
    *p = G1::Infinity();
    return Decoded::kOk;
  }
  Fp x, y;
  if (!FpAt(in, first, &x) || !Fp::FromBytes(in + kFpBytes, &y)) return Decoded::kMalformed;
  *p = G1::FromAffine(x, y);
  // InGroup tests the curve too, but could not tell a point off the curve from one outside the
  // subgroup.
  if (!OnCurve(*p)) return Decoded::kMalformed;
  return InGroup(*p) ? Decoded::kOk : Decoded::kOutsideGroup;
}

void EncodeG2(const G2& p, uint8_t out[kG2Compressed]) {
  Fp2 x, y;
  if (!p.toAffine(&x, &y)) {
    std::memset(out, 0, kG2Compressed);
    out[0] = kFlagCompressed | kFlagInfinity;
    return;
  }
  // The imaginary part goes first, the reverse of the argument order of Fp2::FromHex, and its top
  // byte carries the flags.
  x.c1.toBytes(out);
  x.c0.toBytes(out + kFpBytes);
  out[0] |= kFlagCompressed | (y.isLarge() ? kFlagLargeY : 0);
}

Decoded DecodeG2(const uint8_t in[kG2Compressed], G2* p) {
  uint8_t first, flags;
  if (!ReadFlags(in, kG2Compressed, &first, &flags) || (flags & kFlagCompressed) == 0) return Decoded::kMalformed;
  if (flags & kFlagInfinity) {
    *p = G2::Infinity();
    return Decoded::kOk;
  }
  Fp2 x, y;
  // Reads the imaginary part from the first 48 bytes, as EncodeG2 writes it.
  if (!FpAt(in, first, &x.c1) || !Fp::FromBytes(in + kFpBytes, &x.c0)) return Decoded::kMalformed;
  if (!(Sqr(x) * x + CurveB<Fp2>()).sqrt(&y)) return Decoded::kMalformed;
  if (y.isLarge() != ((flags & kFlagLargeY) != 0)) y = -y;
  *p = G2::FromAffine(x, y);
  return InGroup(*p) ? Decoded::kOk : Decoded::kOutsideGroup;
}

}  // namespace bls
}  // namespace commutil
