/*
 * Parses decimal text into a digit array, prints it in another base, raises it to a modular power
 * and subtracts in place. Parsing, printing and subtraction work directly on the digits, while
 * both power_mod overloads build a BIGNUM exponent and pass it to bignum::PowerMod with the result
 * to fill.
 */
#include "utils/otp/SuperNumber.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>

#include "utils/otp/BigNum.h"

bool SuperNumber::setToStr(const char* str) {
  std::memset(digits, 0, sizeof digits);
  len = 0;
  if (str == nullptr) return false;
  const size_t n = strlen(str);
  if (n == 0 || n > 255) return false;
  for (size_t i = 0; i < n; ++i) {
    if (str[i] < '0' || str[i] > '9') return false;
  }
  // Text runs from the top digit down, so "407" gives digits[3]=4, digits[2]=0, digits[1]=7.
  // Leading zeros are kept and counted in len.
  for (size_t i = 0; i < n; ++i) digits[n - i] = static_cast<unsigned char>(str[i] - '0');
  len = static_cast<int>(n);
  return true;
}

char* SuperNumber::toString(int base) const {
  static char text[256];
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  text[0] = '\0';
  if (base < 2 || base > 36) return text;
  // Repeated division of the decimal digits (most significant first).
  unsigned char work[256];
  int n = 0;
  for (int i = len; i >= 1; --i) {
    if (n == 0 && digits[i] == 0) continue;
    work[n++] = digits[i];
  }
  if (n == 0) {
    std::strcpy(text, "0");
    return text;
  }
  char rev[1024];  // 255 decimal digits need at most 848 binary ones
  int out = 0;
  int start = 0;
  while (start < n) {
    unsigned rem = 0;
    for (int i = start; i < n; ++i) {
      const unsigned cur = rem * 10 + work[i];
      // Since rem is below base, the quotient is at most 9 and stays one decimal digit. For 26 in
      // base 16, the passes emit A, then 1, reversed below to "1A".
      work[i] = static_cast<unsigned char>(cur / static_cast<unsigned>(base));
      rem = cur % static_cast<unsigned>(base);
    }
    rev[out++] = kDigits[rem];
    while (start < n && work[start] == 0) ++start;
  }
  if (out > 255) return text;
  for (int i = 0; i < out; ++i) text[i] = rev[out - 1 - i];
  text[out] = '\0';
  return text;
}

SuperNumber SuperNumber::power_mod(int e, SuperNumber m) const {
  SuperNumber result;
  bignum::Ptr exp(BN_new());
  if (!exp) return result;
  // A negative e must not reach this cast, which would turn it into a huge unsigned word.
  if (e > 0 && BN_set_word(exp.get(), static_cast<BN_ULONG>(e)) != 1) return result;
  if (e <= 0) BN_zero(exp.get());
  bignum::PowerMod(*this, exp.get(), m, false, &result);
  return result;
}

SuperNumber SuperNumber::power_mod(const SuperNumber& e, SuperNumber m) const {
  SuperNumber result;
  bignum::Ptr exp = bignum::From(e);
  if (exp) bignum::PowerMod(*this, exp.get(), m, true, &result);
  return result;
}

int SuperNumber::sub(const SuperNumber& b, int high, int i) {
  if (i < 1 || high < i || high > 255 || b.len < 0 || b.len > 255) return -1;
  const int width = high - i + 1;
  // The window is smaller when b has a non-zero digit above it, or, digit
  // by digit from the top, a larger one.
  for (int j = b.len; j > width; --j) {
    // Leading zeros in b may extend past the window without making b larger.
    if (b.digits[j] != 0) return 0;
  }
  for (int k = width; k >= 1; --k) {
    const int w = digits[i + k - 1];
    const int d = k <= b.len ? b.digits[k] : 0;
    if (w != d) {
      if (w < d) return 0;
      break;
    }
  }
  // The comparison above ensures the window is at least b, so no borrow remains after the top
  // digit. For 52 - 17, 2 - 7 gives 5 with a borrow, then 5 - 1 - 1 gives 3.
  int borrow = 0;
  for (int k = 1; k <= width; ++k) {
    int v = digits[i + k - 1] - (k <= b.len ? b.digits[k] : 0) - borrow;
    borrow = v < 0 ? 1 : 0;
    if (v < 0) v += 10;
    digits[i + k - 1] = static_cast<unsigned char>(v);
  }
  while (len > 0 && digits[len] == 0) --len;
  return 1;
}
