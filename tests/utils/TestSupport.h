// Small helpers shared by the utility tests.
#pragma once

#include <openssl/rand.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "utils/Platform.h"

namespace utiltest {

using Bytes = std::vector<unsigned char>;

// Two hex digits make one byte, and an odd last digit is dropped, so "abc" gives the single byte
// 0xab. std::stoi throws on a pair with nothing to parse.
inline Bytes H(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Random(size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// Pins the utilities' clock for the lifetime of the object.
class FixedClock {
 public:
  explicit FixedClock(time_t t) {
    now_ = t;
    // The lambda needs no capture because now_ is static. It reads now_ on each call, so Set moves
    // the time without installing the clock again.
    UtilSetClockForTest([] { return now_; });
  }
  // Installs null rather than the previous clock, so nested objects do not restore the outer one.
  ~FixedClock() { UtilSetClockForTest(nullptr); }
  static void Set(time_t t) { now_ = t; }

 private:
  static inline time_t now_ = 0;
};

}  // namespace utiltest
