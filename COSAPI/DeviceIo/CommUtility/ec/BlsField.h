// BLS12-381 base field Fp and its quadratic extension Fp2 = Fp[u]/(u^2+1),
// over OpenSSL BIGNUM with every element kept in Montgomery form.
//
// The arithmetic uses one BN_CTX and one pool of reusable numbers per call,
// opened by a BlsScope on the calling thread; nothing outlives the scope.
// Allocation failures throw std::bad_alloc, other BIGNUM failures BlsError;
// the curve utilities turn both into result codes.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace commutil {
namespace bls {

constexpr size_t kFpBytes = 48;

struct BlsError : std::runtime_error {
  BlsError() : std::runtime_error("bls arithmetic failed") {}
};

// Throws BlsError unless `ok` is nonzero / non-null.
inline void Check(int ok) {
  if (ok == 0) throw BlsError();
}

// Opens the per-call scratch context on this thread (nested scopes share it).
class BlsScope {
 public:
  BlsScope();
  ~BlsScope();
  BlsScope(const BlsScope&) = delete;
  BlsScope& operator=(const BlsScope&) = delete;

 private:
  bool owner_ = false;
};

class Fp {
 public:
  Fp();
  explicit Fp(uint64_t small);
  Fp(const Fp& o);
  Fp(Fp&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  Fp& operator=(const Fp& o);
  Fp& operator=(Fp&& o) noexcept;
  ~Fp();

  // A canonical big-endian value below p (false when not below p).
  static bool FromBytes(const uint8_t in[kFpBytes], Fp* out);
  // Any big-endian string, reduced mod p (hash to field).
  static Fp FromWide(const uint8_t* in, size_t n);
  static Fp FromHex(const char* hex);
  void toBytes(uint8_t out[kFpBytes]) const;

  bool isZero() const { return BN_is_zero(v_) != 0; }
  bool operator==(const Fp& o) const { return BN_cmp(v_, o.v_) == 0; }
  bool operator!=(const Fp& o) const { return !(*this == o); }
  // Canonical value's parity, and whether it is above (p-1)/2.
  bool isOdd() const;
  bool isLarge() const;

  Fp inv() const;
  // Square root when one exists (p = 3 mod 4); the result is not unique.
  bool sqrt(Fp* root) const;
  bool isSquare() const;
  // Swaps with `o` when `bit` is 1, with no branch on `bit`.
  void cswap(Fp& o, unsigned bit);

  BIGNUM* bn() const { return v_; }

 private:
  BIGNUM* v_;
};

Fp operator+(const Fp& a, const Fp& b);
Fp operator-(const Fp& a, const Fp& b);
Fp operator-(const Fp& a);
Fp operator*(const Fp& a, const Fp& b);
Fp Sqr(const Fp& a);
Fp Dbl(const Fp& a);

struct Fp2 {
  Fp c0, c1;
  Fp2() = default;
  Fp2(Fp a, Fp b) : c0(std::move(a)), c1(std::move(b)) {}
  static Fp2 FromHex(const char* re, const char* im) { return Fp2(Fp::FromHex(re), Fp::FromHex(im)); }

  bool isZero() const { return c0.isZero() && c1.isZero(); }
  bool operator==(const Fp2& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool operator!=(const Fp2& o) const { return !(*this == o); }
  Fp2 conj() const { return Fp2(c0, -c1); }
  Fp2 inv() const;
  bool isSquare() const;
  bool sqrt(Fp2* root) const;
  // Sign for point compression: the larger of y and -y, imaginary part first.
  bool isLarge() const { return c1.isZero() ? c0.isLarge() : c1.isLarge(); }
  // sgn0 of the hash-to-curve map.
  bool sgn0() const { return c0.isOdd() || (c0.isZero() && c1.isOdd()); }
  void cswap(Fp2& o, unsigned bit) {
    c0.cswap(o.c0, bit);
    c1.cswap(o.c1, bit);
  }
};

Fp2 operator+(const Fp2& a, const Fp2& b);
Fp2 operator-(const Fp2& a, const Fp2& b);
Fp2 operator-(const Fp2& a);
Fp2 operator*(const Fp2& a, const Fp2& b);
Fp2 operator*(const Fp2& a, const Fp& b);
Fp2 Sqr(const Fp2& a);
Fp2 Dbl(const Fp2& a);
// Times the sextic non-residue xi = 1 + u.
Fp2 MulXi(const Fp2& a);
// a^e for a public big-endian exponent.
Fp2 Pow(const Fp2& a, const BIGNUM* e);

// Constants of the field that need arithmetic to build.
struct FieldConsts {
  BIGNUM* p;
  BIGNUM* pMinus1Over2;
  BIGNUM* pPlus1Over4;
  BIGNUM* pMinus3Over4;
  BN_MONT_CTX* mont;
  BIGNUM* rCubed;  // R^3 mod p: turns a plain inverse of a Montgomery value back into Montgomery form
};
const FieldConsts& Consts();
BN_CTX* ScopeCtx();

}  // namespace bls
}  // namespace commutil
