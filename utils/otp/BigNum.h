// Internal: conversions between SuperNumber and OpenSSL BIGNUM.
#pragma once

#include <openssl/bn.h>

#include <memory>

#include "utils/otp/SuperNumber.h"

namespace bignum {

struct Free {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Ptr = std::unique_ptr<BIGNUM, Free>;

// Null when out of memory. An empty number converts to 0.
Ptr From(const SuperNumber& n);
// False when the value has more than 255 decimal digits or on failure.
bool To(const BIGNUM* b, SuperNumber* out);
// out = base^exp mod m; false (out empty) when m is 0 or on failure.
bool PowerMod(const SuperNumber& base, const BIGNUM* exp, const SuperNumber& m, bool secret, SuperNumber* out);

}  // namespace bignum
