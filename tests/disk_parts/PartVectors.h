// Partition tables, lock blocks, block-transfer CDBs and tax APDUs as the
// disks read and write them, assembled by hand for the tests and the fuzz
// seeds. Nothing here calls the production codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk_channels/DiskVectors.h"

namespace partvec {

using Bytes = std::vector<uint8_t>;
using diskvec::Cat;
using diskvec::H;

inline Bytes Cdb16(const std::string& hex) {
  Bytes c = H(hex);
  c.resize(16, 0);
  return c;
}

// Lock state read of a selector (byte 6), vendor form (bytes 8 and 14).
inline Bytes LockStateCdb(uint8_t selector) {
  Bytes c = Cdb16("3C 04 05");
  c[6] = selector;
  c[8] = 0x01;
  c[14] = 0x4F;
  return c;
}
inline const Bytes kLockWriteCdb = Cdb16("3B 09 03 00 00 00 00 00 01 00 00 00 00 00 4F");
inline const Bytes kTableCdb = Cdb16("3C 04 02");
inline const Bytes kOrlenTableCdb = Cdb16("3C 04 02 00 00 00 00 00 01 00 00 00 00 00 4F");
inline const Bytes kTableWriteCdb = Cdb16("3B 08");

inline const Bytes kLocked = H("AA 55");
inline const Bytes kUnlocked = H("55 AA");

// FE, the operation byte, zeros, and the guard word (empty: zeros).
inline Bytes LockBlock(uint8_t operation, const Bytes& guard) {
  Bytes b = {0xFE, operation};
  b.resize(508, 0);
  if (guard.empty()) return Cat({b, Bytes(4, 0)});
  return Cat({b, guard});
}

inline Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline Bytes Le64(uint64_t v) { return Cat({Le32(static_cast<uint32_t>(v)), Le32(static_cast<uint32_t>(v >> 32))}); }
inline Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// One 24-byte table entry.
struct Entry {
  uint32_t a, b;
  uint64_t c, d;
};
inline Bytes EntryBytes(const Entry& e) { return Cat({Le32(e.a), Le32(e.b), Le64(e.c), Le64(e.d)}); }

// The table block: 7 unused bytes, the count, the entries; zero-filled to
// 512, or to 508 and closed by `guard` when one is given.
inline Bytes Table(const std::vector<Entry>& entries, const Bytes& guard = {}, size_t countByte = SIZE_MAX) {
  Bytes b(7, 0);
  b.push_back(static_cast<uint8_t>(countByte == SIZE_MAX ? entries.size() : countByte));
  for (const Entry& e : entries) b = Cat({b, EntryBytes(e)});
  if (guard.empty()) {
    b.resize(512, 0);
    return b;
  }
  b.resize(508, 0);
  return Cat({b, guard});
}

// The spelled-out entry: 01 00 00 00 | 02 00 00 00 | 2048 | 1048576.
inline const Bytes kEntryOne = H("01000000 02000000 0008000000000000 0000100000000000");

// One Orlen entry: three big-endian words and 16 bytes.
struct OrlenEntry {
  uint32_t w0, w1, w2;
  uint8_t tailSeed;
};
inline Bytes OrlenTable(const std::vector<OrlenEntry>& entries) {
  Bytes b(7, 0);
  b.push_back(static_cast<uint8_t>(entries.size()));
  for (const OrlenEntry& e : entries) {
    b = Cat({b, Be32(e.w0), Be32(e.w1), Be32(e.w2), diskvec::Pattern(16, e.tailSeed)});
  }
  b.resize(512, 0);
  return b;
}

// Block transfers: CDB with the first block and the count (32-bit LE).
inline Bytes BlockCdb(bool write, uint32_t first, uint32_t count) {
  return Cat({write ? H("3B 05 05") : H("3C 02 05"), Le32(first), Le32(count), Bytes(5, 0)});
}

// Tax-disk APDUs (class 80, P2 00).
inline Bytes TaxLe(uint8_t ins, uint8_t p1, uint8_t le) { return {0x80, ins, p1, 0x00, le}; }
inline Bytes TaxLc(uint8_t ins, const Bytes& data) {
  return Cat({Bytes{0x80, ins, 0x00, 0x00, static_cast<uint8_t>(data.size())}, data});
}
// A tax answer: data, then the status word.
inline Bytes TaxReply(const Bytes& data, uint16_t sw = 0x9000) {
  return Cat({data, Bytes{static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}});
}

}  // namespace partvec
