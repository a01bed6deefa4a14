/*
 * Computes modulo the 381-bit prime p and in its quadratic extension by u, where u^2 = -1, on
 * numbers held as aR mod p. Elements draw BIGNUMs from a per-thread pool and give them back when
 * they die. Products, inversions and conversions borrow the same thread's BN_CTX, so a BlsScope
 * must be open around them. Values stay below p, which the quick add, subtract and double routines
 * require and which lets equality be a plain comparison.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/BlsField.h"

#include <openssl/crypto.h>

#include <memory>
#include <new>
#include <vector>

namespace commutil {
namespace bls {

namespace {

// The last byte, ab, makes p = 3 mod 4, and both square root methods below depend on that.
constexpr const char* kPHex =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";
// Words that every element keeps allocated, so that swaps touch a fixed size.
constexpr int kWords = (8 * static_cast<int>(kFpBytes) + BN_BITS2 - 1) / BN_BITS2;
// Numbers kept for reuse; more than the peak of live temporaries of a pairing.
constexpr size_t kPoolSize = 1024;

// Per-thread scratch of the open scope: the BN_CTX, and the numbers that
// elements gave back, reused instead of allocated (a field operation makes
// a new element for every result). The scope wipes and frees them.
thread_local BN_CTX* tlsCtx = nullptr;
thread_local std::vector<BIGNUM*>* tlsPool = nullptr;

// Returns zero, from the pool if possible. A fresh number first gets its highest bit set (bit 383
// with six 64-bit words), which makes OpenSSL allocate every word that cswap touches; BN_zero then
// clears the value but keeps the storage.
BIGNUM* NewBn() {
  if (tlsPool != nullptr && !tlsPool->empty()) {
    BIGNUM* b = tlsPool->back();
    tlsPool->pop_back();
    BN_zero(b);
    return b;
  }
  BIGNUM* b = BN_new();
  if (b == nullptr) throw std::bad_alloc();
  if (BN_set_bit(b, kWords * BN_BITS2 - 1) != 1) {
    BN_free(b);
    throw BlsError();
  }
  BN_zero(b);
  return b;
}

// A null comes from an element that was moved from. The capacity test stops push_back from
// reallocating, and so from throwing inside a destructor. With no scope open or a full pool, the
// number is wiped and freed at once.
void ReleaseBn(BIGNUM* b) {
  if (b == nullptr) return;
  if (tlsPool != nullptr && tlsPool->size() < tlsPool->capacity()) {
    tlsPool->push_back(b);
  } else {
    BN_clear_free(b);
  }
}

FieldConsts BuildConsts() {
  FieldConsts c{};
  BN_CTX* ctx = BN_CTX_new();
  c.p = BN_new();
  c.pMinus1Over2 = BN_new();
  c.pPlus1Over4 = BN_new();
  c.pMinus3Over4 = BN_new();
  c.mont = BN_MONT_CTX_new();
  c.rCubed = BN_new();
  BIGNUM* one = BN_new();
  BIGNUM* r = BN_new();
  // Shifting the odd p right drops its low bit, which gives (p-1)/2. r is 1 in Montgomery form,
  // that is R mod p, and two plain modular products raise it to R^3. For p = 11 the three
  // exponents would be 5, 3 and 2.
  bool ok = ctx && c.p && c.pMinus1Over2 && c.pPlus1Over4 && c.pMinus3Over4 && c.mont && c.rCubed && one && r &&
            BN_hex2bn(&c.p, kPHex) != 0 && BN_rshift1(c.pMinus1Over2, c.p) && BN_copy(c.pPlus1Over4, c.p) &&
            BN_add_word(c.pPlus1Over4, 1) && BN_rshift(c.pPlus1Over4, c.pPlus1Over4, 2) &&
            BN_copy(c.pMinus3Over4, c.p) && BN_sub_word(c.pMinus3Over4, 3) &&
            BN_rshift(c.pMinus3Over4, c.pMinus3Over4, 2) && BN_MONT_CTX_set(c.mont, c.p, ctx) && BN_one(one) &&
            BN_to_montgomery(r, one, c.mont, ctx) && BN_mod_mul(c.rCubed, r, r, c.p, ctx) &&
            BN_mod_mul(c.rCubed, c.rCubed, r, c.p, ctx);
  BN_free(one);
  BN_free(r);
  BN_CTX_free(ctx);
  if (!ok) throw BlsError();
  return c;
}

}  // namespace

const FieldConsts& Consts() {
  // Built once and only read afterwards, so every thread may share it.
  static const FieldConsts consts = BuildConsts();
  return consts;
}

BN_CTX* ScopeCtx() {
  // A product or conversion outside a BlsScope ends here with an exception instead of passing a
  // null context on.
  if (tlsCtx == nullptr) throw BlsError();
  return tlsCtx;
}

BlsScope::BlsScope() {
  (void)Consts();
  // Only the outermost scope of a thread creates the scratch and owns it. The unique_ptr frees the
  // pool if BN_CTX_new fails, so the two thread pointers are set together or not at all.
  if (tlsCtx == nullptr) {
    std::unique_ptr<std::vector<BIGNUM*>> pool(new std::vector<BIGNUM*>());
    pool->reserve(kPoolSize);
    tlsCtx = BN_CTX_new();
    if (tlsCtx == nullptr) throw std::bad_alloc();
    tlsPool = pool.release();
    owner_ = true;
  }
}

BlsScope::~BlsScope() {
  if (owner_) {
    for (BIGNUM* b : *tlsPool) BN_clear_free(b);
    delete tlsPool;
    // Elements that die after this find no pool and free their numbers themselves.
    tlsPool = nullptr;
    BN_CTX_free(tlsCtx);
    tlsCtx = nullptr;
  }
}

Fp::Fp() : v_(NewBn()) {}

Fp::Fp(uint64_t small) : v_(NewBn()) {
  // Zero is its own Montgomery form, so it needs no conversion and no open scope.
  if (small != 0) {
    Check(BN_set_word(v_, small));
    Check(BN_to_montgomery(v_, v_, Consts().mont, ScopeCtx()));
  }
}

Fp::Fp(const Fp& o) : v_(NewBn()) {
  if (BN_copy(v_, o.v_) == nullptr) {
    ReleaseBn(v_);
    throw BlsError();
  }
}

Fp& Fp::operator=(const Fp& o) {
  if (this != &o) Check(BN_copy(v_, o.v_) != nullptr);
  return *this;
}

Fp& Fp::operator=(Fp&& o) noexcept {
  // Swapping leaves the old number with `o`, whose destructor releases it, so nothing is allocated
  // or can throw.
  BIGNUM* t = v_;
  v_ = o.v_;
  o.v_ = t;
  return *this;
}

Fp::~Fp() { ReleaseBn(v_); }

bool Fp::FromBytes(const uint8_t in[kFpBytes], Fp* out) {
  Check(BN_bin2bn(in, kFpBytes, out->v_) != nullptr);
  // Refusing values from p upwards keeps encodings unique: the bytes of p itself would otherwise
  // read as a second zero. On false, `out` holds an unconverted number and must not be used.
  if (BN_cmp(out->v_, Consts().p) >= 0) return false;
  Check(BN_to_montgomery(out->v_, out->v_, Consts().mont, ScopeCtx()));
  return true;
}

Fp Fp::FromWide(const uint8_t* in, size_t n) {
  Fp r;
  Check(BN_bin2bn(in, static_cast<int>(n), r.v_) != nullptr);
  Check(BN_nnmod(r.v_, r.v_, Consts().p, ScopeCtx()));
  Check(BN_to_montgomery(r.v_, r.v_, Consts().mont, ScopeCtx()));
  return r;
}

Fp Fp::FromHex(const char* hex) {
  Fp r;
  BIGNUM* t = nullptr;
  if (BN_hex2bn(&t, hex) == 0) throw BlsError();
  const bool ok = BN_cmp(t, Consts().p) < 0 && BN_to_montgomery(r.v_, t, Consts().mont, ScopeCtx()) == 1;
  BN_free(t);
  if (!ok) throw BlsError();
  return r;
}

void Fp::toBytes(uint8_t out[kFpBytes]) const {
  Fp t;
  Check(BN_from_montgomery(t.v_, v_, Consts().mont, ScopeCtx()));
  // Pads on the left, so the value 4 becomes 47 zero bytes and then 04.
  Check(BN_bn2binpad(t.v_, out, kFpBytes) == static_cast<int>(kFpBytes));
}

bool Fp::isOdd() const {
  Fp t;
  // The parity of aR mod p says nothing about the parity of a, so the value leaves Montgomery form
  // first.
  Check(BN_from_montgomery(t.v_, v_, Consts().mont, ScopeCtx()));
  return BN_is_odd(t.v_) != 0;
}

bool Fp::isLarge() const {
  Fp t;
  Check(BN_from_montgomery(t.v_, v_, Consts().mont, ScopeCtx()));
  // For nonzero y exactly one of y and p-y passes; zero does not. With p = 11 the bound is 5, so 4
  // fails and 7 passes.
  return BN_cmp(t.v_, Consts().pMinus1Over2) > 0;
}

Fp Fp::inv() const {
  Fp r;
  // Zero has no inverse and BN_mod_inverse would fail on it; this function maps it to zero
  // instead.
  if (isZero()) return r;
  // A view of the value with the constant-time flag, so that the pooled
  // number itself keeps its flags.
  BIGNUM* t = BN_new();
  if (t == nullptr) throw std::bad_alloc();
  BN_with_flags(t, v_, BN_FLG_CONSTTIME);
  const bool ok = BN_mod_inverse(r.v_, t, Consts().p, ScopeCtx()) != nullptr;
  BN_free(t);
  Check(ok);
  // r = (aR)^-1; one Montgomery product with R^3 gives a^-1 R.
  Check(BN_mod_mul_montgomery(r.v_, r.v_, Consts().rCubed, Consts().mont, ScopeCtx()));
  return r;
}

namespace {
// a^e for a Montgomery-form a and a public exponent.
Fp PowFp(const Fp& a, const BIGNUM* e) {
  Fp plain, r;
  const FieldConsts& c = Consts();
  // BN_mod_exp_mont takes and returns plain residues, hence a conversion on each side.
  Check(BN_from_montgomery(plain.bn(), a.bn(), c.mont, ScopeCtx()));
  Check(BN_mod_exp_mont(r.bn(), plain.bn(), e, c.p, ScopeCtx(), c.mont));
  Check(BN_to_montgomery(r.bn(), r.bn(), c.mont, ScopeCtx()));
  return r;
}
}  // namespace

bool Fp::sqrt(Fp* root) const {
  // The square of a^((p+1)/4) is a times a^((p-1)/2), so it is a or -a, and the comparison tells
  // which. With p = 11, 5 gives 4 and 16 = 5, a root; 2 gives 8 and 64 = 9, no root. `root` is
  // written in both cases.
  Fp r = PowFp(*this, Consts().pPlus1Over4);
  const bool ok = Sqr(r) == *this;
  *root = std::move(r);
  return ok;
}

bool Fp::isSquare() const {
  // Euler's criterion yields 0 for zero, not 1, so zero is answered separately.
  if (isZero()) return true;
  return PowFp(*this, Consts().pMinus1Over2) == Fp(1);
}

void Fp::cswap(Fp& o, unsigned bit) { BN_consttime_swap(static_cast<BN_ULONG>(bit & 1u), v_, o.v_, kWords); }

Fp operator+(const Fp& a, const Fp& b) {
  Fp r;
  Check(BN_mod_add_quick(r.bn(), a.bn(), b.bn(), Consts().p));
  return r;
}

Fp operator-(const Fp& a, const Fp& b) {
  Fp r;
  Check(BN_mod_sub_quick(r.bn(), a.bn(), b.bn(), Consts().p));
  return r;
}

Fp operator-(const Fp& a) {
  Fp r;
  Check(BN_mod_sub_quick(r.bn(), r.bn(), a.bn(), Consts().p));
  return r;
}

Fp operator*(const Fp& a, const Fp& b) {
  Fp r;
  // aR times bR times R^-1 is abR, so the product is again in Montgomery form.
  Check(BN_mod_mul_montgomery(r.bn(), a.bn(), b.bn(), Consts().mont, ScopeCtx()));
  return r;
}

Fp Sqr(const Fp& a) { return a * a; }

Fp Dbl(const Fp& a) {
  Fp r;
  Check(BN_mod_lshift1_quick(r.bn(), a.bn(), Consts().p));
  return r;
}

Fp2 operator+(const Fp2& a, const Fp2& b) { return Fp2(a.c0 + b.c0, a.c1 + b.c1); }
Fp2 operator-(const Fp2& a, const Fp2& b) { return Fp2(a.c0 - b.c0, a.c1 - b.c1); }
Fp2 operator-(const Fp2& a) { return Fp2(-a.c0, -a.c1); }
Fp2 Dbl(const Fp2& a) { return Fp2(Dbl(a.c0), Dbl(a.c1)); }
Fp2 operator*(const Fp2& a, const Fp& b) { return Fp2(a.c0 * b, a.c1 * b); }

// Karatsuba: three base products.
Fp2 operator*(const Fp2& a, const Fp2& b) {
  Fp v0 = a.c0 * b.c0;
  Fp v1 = a.c1 * b.c1;
  // m - v0 - v1 leaves the cross terms a0 b1 + a1 b0. For (1 + 2u)(3 + 4u), v0 = 3, v1 = 8 and m =
  // 21, giving -5 + 10u.
  Fp m = (a.c0 + a.c1) * (b.c0 + b.c1);
  return Fp2(v0 - v1, m - v0 - v1);
}

Fp2 Sqr(const Fp2& a) { return Fp2((a.c0 + a.c1) * (a.c0 - a.c1), Dbl(a.c0 * a.c1)); }

Fp2 MulXi(const Fp2& a) { return Fp2(a.c0 - a.c1, a.c0 + a.c1); }

Fp2 Fp2::inv() const {
  // Divides the conjugate by the norm c0^2 + c1^2. As -1 is not a square mod p, the norm is zero
  // only for zero, which again yields zero.
  Fp t = (Sqr(c0) + Sqr(c1)).inv();
  return Fp2(c0 * t, -(c1 * t));
}

Fp2 Pow(const Fp2& a, const BIGNUM* e) {
  Fp2 r(Fp(1), Fp());
  // Square and multiply from the top bit; an exponent of 5 passes through a, a^2 and a^5, and 0
  // gives 1. The branch follows the exponent's bits.
  for (int i = BN_num_bits(e) - 1; i >= 0; --i) {
    r = Sqr(r);
    if (BN_is_bit_set(e, i)) r = r * a;
  }
  return r;
}

// The norm equals a^(p+1), so Euler's criterion in Fp2 reduces to the one for the norm in Fp.
bool Fp2::isSquare() const { return (Sqr(c0) + Sqr(c1)).isSquare(); }

// For p = 3 mod 4 (Adj and Rodriguez-Henriquez): a1 = a^((p-3)/4),
// alpha = a1^2 a, x0 = a1 a; the root is u x0 when alpha = -1, else
// (1 + alpha)^((p-1)/2) x0.
bool Fp2::sqrt(Fp2* root) const {
  const FieldConsts& c = Consts();
  Fp2 a1 = Pow(*this, c.pMinus3Over4);
  Fp2 x0 = a1 * *this;
  Fp2 alpha = a1 * x0;
  Fp2 minusOne(-Fp(1), Fp());
  Fp2 x;
  // x0^2 is alpha times a, so at alpha = -1 multiplying x0 by u corrects the sign. The general
  // formula would raise 1 + alpha = 0 to a power and lose the root.
  if (alpha == minusOne) {
    x = Fp2(-x0.c1, x0.c0);
  } else {
    x = Pow(alpha + Fp2(Fp(1), Fp()), c.pMinus1Over2) * x0;
  }
  const bool ok = Sqr(x) == *this;
  *root = std::move(x);
  return ok;
}

}  // namespace bls
}  // namespace commutil
