// COTP and SuperNumber on outside input: the server's tokenA, the key text
// fetched back from the authenticator, the text that goes into a password,
// and decimal texts for the big number.
//
// Input: byte 0 selects digits and padding width; the rest splits at the
// first two zero bytes into tokenA, key text and password text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/otp/COTP.h"
#include "utils/otp/SuperNumber.h"

namespace {

std::string Part(const uint8_t** p, const uint8_t* end) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(*p, 0, static_cast<size_t>(end - *p)));
  const uint8_t* stop = zero != nullptr ? zero : end;
  std::string s(reinterpret_cast<const char*>(*p), static_cast<size_t>(stop - *p));
  *p = zero != nullptr ? zero + 1 : end;
  return s;
}

bool Decimal(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    COTP::Init();
    COTP::genTokenB();  // an exponent for genHmacKey
    return true;
  }();
  (void)init;
  if (size == 0) return 0;
  const int digits = data[0] % 12;  // 9..11 lie outside the power table
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const std::string tokenA = Part(&p, end);
  const std::string key = Part(&p, end);
  const std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

  const std::string shared = COTP::genHmacKey(tokenA);
  if (!shared.empty() && shared.size() != 48) abort();
  // A NUL never cuts tokenA to the digits before it.
  if (!COTP::genHmacKey(tokenA + std::string(1, '\0') + key).empty()) abort();

  SuperNumber n;
  const bool loaded = n.setToStr(tokenA.c_str());
  if (loaded != (Decimal(tokenA) && tokenA.size() <= 255)) abort();
  if (loaded) {
    n.toString(10);
    n.toString(2 + data[0] % 35);
    SuperNumber m;
    if (m.setToStr(key.c_str())) {
      n.power_mod(static_cast<int>(data[0]), m);
      n.sub(m, n.len, 1 + data[0] % (n.len > 0 ? n.len : 1));
    }
  }

  COTP::setDhKey(key);
  const std::string otp = COTP::generateOTP(digits, text);
  if (digits >= 1 && digits <= 8 && !otp.empty() && otp.size() != static_cast<size_t>(digits)) abort();
  COTP::DataPaddingZero(text, data[0] % 64, data[0] & 1);
  COTP::TransformOTP(p, static_cast<int>(end - p), digits);
  return 0;
}
