// The disk's partition table, lock state and hidden blocks:
//   3C 04 05 .. sel .. 01 .. 4F   the selector's lock state, under the link key
//   3B 09 03 .. 01 .. 4F          a lock block under the link key: FE, operation,
//                                 zeros, the guard word (zeros on the Orlen disk)
//   3C 04 02 [.. 01 .. 4F]        the table (or the Orlen form), under the link key
//   3B 08                         a new table under the link key, guard word at 508
//   3C 02 05 / 3B 05 05           count blocks from the first one, in clear
#include <algorithm>

#include "disk_channels/DiskVectors.h"
#include "support/diskpeer/DiskPeer.h"
#include "vesk_disk_constants.h"

namespace diskpeer {

namespace {

// Models the disk's storage areas as plain in-memory state that writes change and reads give back.
// Each entry point matches the CDB by its leading bytes and returns false when it is not one of
// its own, which leaves the exchange to the caller. Tables and lock data cross the wire encrypted
// under the link key, while block transfers stay in clear. A refused write still returns true and
// reports its failure through ret.
constexpr size_t kBlock = 512;
constexpr size_t kGuardAt = 508;

bool Is(const Bytes& cdb, std::initializer_list<uint8_t> head) {
  return cdb.size() >= head.size() && std::equal(head.begin(), head.end(), cdb.begin());
}
bool VendorForm(const Bytes& cdb) { return cdb.size() == 16 && cdb[8] == 0x01 && cdb[14] == 0x4F; }

// Low byte first: 00 01 00 00 reads as 256. The cast on the top byte keeps values from 0x80 up out
// of the sign bit of an int.
uint32_t Le32At(const Bytes& cdb, size_t at) {
  return cdb[at] | cdb[at + 1] << 8 | cdb[at + 2] << 16 | static_cast<uint32_t>(cdb[at + 3]) << 24;
}

Bytes Guard() {
  const auto& g = vesk_disk_constants::guard_word;
  return Bytes(g, g + sizeof g);
}

// The cut is capped at the current size, so asking for 600 off a 512-byte block leaves it empty
// instead of wrapping the size.
void Shorten(Bytes* b, int by) {
  if (by > 0) b->resize(b->size() - std::min(b->size(), static_cast<size_t>(by)));
}

}  // namespace

bool DiskPeer::WritePartitionArea(Event& e, DevRet* ret) {
  const Bytes& cdb = e.cdb;
  // A block of the wrong size leaves plain empty, which the size checks below turn into a refusal.
  const auto underLink = [&] {
    e.encrypted = true;
    e.plain = e.wire.size() == kBlock ? diskvec::Aes256Ecb(linkKey_, e.wire, false) : Bytes{};
  };
  if (Is(cdb, {0x3B, 0x09, 0x03}) && VendorForm(cdb)) {
    underLink();
    const Bytes& b = e.plain;
    const Bytes close = kind_ == Kind::Orlen ? Bytes(4, 0) : Guard();
    // The size test comes first because the index and iterator accesses after it need a full
    // block.
    const bool valid = b.size() == kBlock && b[0] == 0xFE &&
                       std::all_of(b.begin() + 2, b.begin() + kGuardAt, [](uint8_t x) { return x == 0; }) &&
                       std::equal(close.begin(), close.end(), b.begin() + kGuardAt);
    if (faults.failLockWrite || !valid) {
      *ret = DEV_RET_COMMUNICATE_FAIL;
      return true;
    }
    lockBlocks.push_back(b);
    // Operation 02 makes later state reads return AA 55, any other operation 55 AA. One lock block
    // sets selectors 1 to 3 together.
    const Bytes state = b[1] == 0x02 ? Bytes{0xAA, 0x55} : Bytes{0x55, 0xAA};
    for (uint8_t sel = 1; sel <= 3; ++sel) lockStates[sel] = state;
    *ret = DEV_RET_OK;
    return true;
  }
  if (Is(cdb, {0x3B, 0x08}) && std::all_of(cdb.begin() + 2, cdb.end(), [](uint8_t x) { return x == 0; })) {
    underLink();
    const Bytes guard = Guard();
    if (e.plain.size() != kBlock || !std::equal(guard.begin(), guard.end(), e.plain.begin() + kGuardAt)) {
      *ret = DEV_RET_COMMUNICATE_FAIL;
      return true;
    }
    partitionTable = e.plain;
    *ret = DEV_RET_OK;
    return true;
  }
  if (Is(cdb, {0x3B, 0x05, 0x05})) {
    e.plain = e.wire;
    const uint32_t first = Le32At(cdb, 3), count = Le32At(cdb, 7);
    // The data must match the count exactly: a count of 3 needs 1536 bytes. Nothing is stored
    // otherwise.
    if (e.wire.size() != static_cast<size_t>(count) * kBlock) {
      *ret = DEV_RET_COMMUNICATE_FAIL;
      return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      // Blocks are kept one by one, so a later read may start or end anywhere in the written
      // range.
      blocks[first + i].assign(e.wire.begin() + i * kBlock, e.wire.begin() + (i + 1) * kBlock);
    }
    *ret = DEV_RET_OK;
    return true;
  }
  return false;
}

bool DiskPeer::ReadPartitionArea(const Bytes& cdb, uint64_t asked, Bytes* out) {
  Bytes plain;
  bool link = true;
  if (Is(cdb, {0x3C, 0x04, 0x05}) && VendorForm(cdb)) {
    auto it = lockStates.find(cdb[6]);
    plain = it != lockStates.end() ? it->second : Bytes{0x55, 0xAA};
  } else if (Is(cdb, {0x3C, 0x04, 0x02})) {
    plain = VendorForm(cdb) ? orlenTable : partitionTable;
  } else if (Is(cdb, {0x3C, 0x02, 0x05})) {
    link = false;
    const uint32_t first = Le32At(cdb, 3), count = Le32At(cdb, 7);
    for (uint32_t i = 0; i < count; ++i) {
      auto it = blocks.find(first + i);
      // A block that was never written reads as zeros.
      const Bytes b = it != blocks.end() ? it->second : Bytes(kBlock, 0);
      plain.insert(plain.end(), b.begin(), b.end());
    }
  } else {
    return false;
  }
  if (link) {
    // Padding comes before encryption, so a two-byte lock state also travels as a full 512-byte
    // block.
    plain.resize(kBlock, 0);
    plain = diskvec::Aes256Ecb(linkKey_, plain, true);
  } else if (plain.size() < asked) {
    plain.resize(static_cast<size_t>(asked), 0);
  }
  // Shortening comes last, so it cuts the bytes on the wire: 16 off an encrypted table leaves 496
  // bytes of ciphertext.
  Shorten(&plain, faults.shortPartReadBy);
  *out = plain;
  return true;
}

}  // namespace diskpeer
