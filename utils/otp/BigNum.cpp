/*
 * Converts between decimal SuperNumber values and OpenSSL BIGNUMs, and does modular exponentiation
 * on the latter. PowerMod takes its operands through From and returns its result through To, which
 * leave out empty on failure.
 */
#include "utils/otp/BigNum.h"

#include <openssl/crypto.h>

#include <cstring>

namespace bignum {

namespace {
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
}  // namespace

Ptr From(const SuperNumber& n) {
  Ptr b(BN_secure_new());
  if (!b) return b;
  BN_zero(b.get());
  // digits[1] is the lowest digit, so counting down builds the value from the top: 42 goes 0, 4,
  // 42.
  for (int i = n.len; i >= 1; --i) {
    if (BN_mul_word(b.get(), 10) != 1 || BN_add_word(b.get(), n.digits[i]) != 1) return Ptr();
  }
  return b;
}

bool To(const BIGNUM* b, SuperNumber* out) {
  *out = SuperNumber();
  char* text = BN_bn2dec(b);
  if (text == nullptr) return false;
  const bool ok = out->setToStr(text[0] == '-' ? nullptr : text);
  // The text may spell out a private exponent or shared value, so it is wiped before it is freed.
  OPENSSL_clear_free(text, strlen(text));
  return ok;
}

bool PowerMod(const SuperNumber& base, const BIGNUM* exp, const SuperNumber& m, bool secret, SuperNumber* out) {
  *out = SuperNumber();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_secure_new());
  Ptr a = From(base), mod = From(m);
  Ptr r(BN_secure_new()), reduced(BN_secure_new());
  if (!ctx || !a || !mod || !r || !reduced || BN_is_zero(mod.get())) return false;
  if (BN_nnmod(reduced.get(), a.get(), mod.get(), ctx.get()) != 1) return false;
  int ok;
  if (secret) {
    // Montgomery arithmetic needs an odd modulus. The secret path uses the routine meant to keep
    // its timing independent of the exponent.
    if (!BN_is_odd(mod.get())) return false;
    ok = BN_mod_exp_mont_consttime(r.get(), reduced.get(), exp, mod.get(), ctx.get(), nullptr);
  } else {
    ok = BN_mod_exp(r.get(), reduced.get(), exp, mod.get(), ctx.get());
  }
  return ok == 1 && To(r.get(), out);
}

}  // namespace bignum
