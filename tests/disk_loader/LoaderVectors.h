// Loader CDBs and module firmware images assembled by hand, for the loader
// tests, the Lumo module tests and the image fuzz seeds. Nothing here calls
// the production codecs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace loadervec {

using Bytes = std::vector<uint8_t>;

// FC <code> <first part>, zeros to 16 bytes.
inline Bytes Cdb(uint8_t code, std::initializer_list<uint8_t> first) {
  Bytes c = {0xFC, code};
  c.insert(c.end(), first.begin(), first.end());
  c.resize(16, 0);
  return c;
}

inline Bytes Le(uint64_t v, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// 0xC5: chunk length (2), address (4).
inline Bytes WriteCdb(uint64_t length, uint64_t address) {
  Bytes c = {0xFC, 0xC5};
  for (uint8_t b : Le(length, 2)) c.push_back(b);
  for (uint8_t b : Le(address, 4)) c.push_back(b);
  c.resize(16, 0);
  return c;
}

// 0xC3: 00 00, sector address (4), 00 00.
inline Bytes EraseCdb(uint64_t address) {
  Bytes c = {0xFC, 0xC3, 0x00, 0x00};
  for (uint8_t b : Le(address, 4)) c.push_back(b);
  c.resize(16, 0);
  return c;
}

inline const Bytes kHandshakeCdb = Cdb(0xC0, {0x04, 0x00, 'K', 'V', 'R', 0x00});
inline const Bytes kSwitchCdb = Cdb(0xC1, {0x00, 0x00, 0x00, 0x00});
inline const Bytes kRestartCdb = Cdb(0xC1, {0x00, 0x00, 0x01, 0x00});
inline const Bytes kClearCdb = Cdb(0xC3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
inline const Bytes kSerialCdb = Cdb(0xC4, {0x20, 0x00, 0x00, 0x90, 0x07, 0x00});

// Bytes 0, 1, 2, ... from `seed` on.
inline Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A module record: six header bytes (tag, index), L big-endian, L data bytes.
inline Bytes ModuleRecord(uint8_t tag, size_t dataLen, uint8_t seed = 3) {
  Bytes r = {tag, 0x5A, 0x00, 0x01, 0x00, static_cast<uint8_t>(seed), static_cast<uint8_t>(dataLen >> 8),
             static_cast<uint8_t>(dataLen)};
  const Bytes d = Pattern(dataLen, seed);
  r.insert(r.end(), d.begin(), d.end());
  return r;
}

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace loadervec
