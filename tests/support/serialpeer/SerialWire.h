// The serial modules' wire forms, written for the tests apart from the
// production codecs: module frames, lock-module packets and loader lines,
// with their own CRC, checksum and hexadecimal text.
//
// Worked vectors (checked against the formulas below by the tests):
//   module frame of command B1, no data:   EF 01 FF FF 00 00 00 01 B1 A4 02
//   lock packet, address FF FF FF FF, command FE, payload 01 02 03 04:
//     EF 01 FF FF FF FF 01 00 07 FE 01 02 03 04 01 10
//   loader line of the binary command 01 AB: 55 30 31 41 42 0A
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace serialpeer {

using Bytes = std::vector<uint8_t>;

// CRC-16/KERMIT, bit by bit (reflected 0x1021, initial 0).
inline uint16_t Kermit(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : (crc >> 1);
  }
  return crc;
}
inline uint16_t Kermit(const Bytes& b) { return Kermit(b.data(), b.size()); }

inline void AppendBe16(Bytes* out, size_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// EF 01 FF FF 00 <flag> <L> <payload> <CRC of payload>.
inline Bytes ModuleFrame(const Bytes& payload, bool encrypted = false) {
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encrypted ? 1 : 0)};
  AppendBe16(&f, payload.size());
  f.insert(f.end(), payload.begin(), payload.end());
  AppendBe16(&f, Kermit(payload));
  return f;
}

// A plain module frame of a command (or status) byte and its data.
inline Bytes ModuleCommand(uint8_t first, const Bytes& data = {}) { return ModuleFrame(Cat({first}, data)); }

// 16-bit sum of the bytes, carries dropped.
inline uint16_t LockSum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint16_t>(s & 0xFFFF);
}

constexpr uint8_t kLockCommand = 0x01, kLockData = 0x02, kLockEnd = 0x08, kLockAck = 0x07;

// EF 01 <address> <identifier> <L = content + 2> <content> <sum>.
inline Bytes LockPacket(const Bytes& address, uint8_t identifier, const Bytes& content) {
  Bytes p = {0xEF, 0x01};
  p.insert(p.end(), address.begin(), address.end());
  p.push_back(identifier);
  AppendBe16(&p, content.size() + 2);
  p.insert(p.end(), content.begin(), content.end());
  AppendBe16(&p, LockSum(p.data() + 6, p.size() - 6));
  return p;
}

inline std::string Hex(const Bytes& b, bool upper = true) {
  static const char* kU = "0123456789ABCDEF";
  static const char* kL = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += (upper ? kU : kL)[v >> 4];
    s += (upper ? kU : kL)[v & 15];
  }
  return s;
}

// "U" <text> LF.
inline Bytes Line(const std::string& text) {
  Bytes l = {'U'};
  l.insert(l.end(), text.begin(), text.end());
  l.push_back('\n');
  return l;
}

// A loader reply line: data then status word, in hexadecimal.
inline Bytes ReplyLine(const Bytes& data, uint16_t sw, bool upper = true) {
  Bytes all = data;
  AppendBe16(&all, sw);
  return Line(Hex(all, upper));
}

}  // namespace serialpeer
