// Non-negative decimal big number: one digit a byte, digits[1] the least
// significant, at most 255 digits. The arithmetic runs on OpenSSL BIGNUM.
#pragma once

class SuperNumber {
 public:
  constexpr SuperNumber() : digits(), len(0) {}

  // Loads decimal text (digits only, at most 255). False, and the number
  // left empty, for null or any other text.
  bool setToStr(const char* str);
  // Digits in the base (2 to 36), uppercase, no leading zeros; "0" for an
  // empty number; "" for a bad base or a text over 255 characters. The
  // text lives in one buffer shared by all calls.
  char* toString(int base) const;
  // this^e mod m; an exponent of 0 or less gives 1 mod m. An empty number
  // when m is 0 or the computation fails.
  SuperNumber power_mod(int e, SuperNumber m) const;
  // The same for a big exponent, computed in constant time (for secret
  // exponents); m must be odd.
  SuperNumber power_mod(const SuperNumber& e, SuperNumber m) const;

  // One subtraction step of a long division: subtracts b shifted so that
  // its lowest digit lies at index i from the digits i..high of this
  // number. 1 done; 0 when those digits hold less than b (nothing
  // changes); -1 when high < i or either lies outside 1..255.
  int sub(const SuperNumber& b, int high, int i);

  bool isEmpty() const { return len == 0; }

  unsigned char digits[256];
  int len;
};
