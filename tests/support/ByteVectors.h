// Building blocks of hand-assembled test vectors: bytes from hex text,
// concatenation, big-endian lengths and a bitwise CRC-16/KERMIT. Written
// apart from the production codecs so that a test compares the two.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace bytevec {

using Bytes = std::vector<uint8_t>;

// Bytes of a hex text; anything but hex digits (spaces) is skipped.
inline Bytes H(const std::string& hex) {
  Bytes b;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Be16(uint64_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// CRC-16/KERMIT, bit by bit.
inline uint16_t Crc16Kermit(const uint8_t* d, size_t n) {
  uint16_t crc = 0;
  for (size_t k = 0; k < n; ++k) {
    crc ^= d[k];
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}
inline uint16_t Crc16Kermit(const Bytes& d) { return Crc16Kermit(d.data(), d.size()); }

}  // namespace bytevec
