// Block transfers of the security disks (the SafeDisk in its hidden area),
// their bounds, and the sector size.
#include <gtest/gtest.h>

#include <cstring>

#include "PartRig.h"

namespace {

using namespace parttest;
using partvec::BlockCdb;

// SafeDisk adds this base to the caller's block number before it goes into the CDB, so block 10
// becomes 0x8000A. Safe2Disk uses a base of zero, as the tests below show.
constexpr uint32_t kHidden = 0x80000;

// The caller passes block 10, while the peer holds the data at 0x8000A. Little-endian, that number
// is 0A 00 08 00 in CDB bytes 3 to 6, followed by the count 02 00 00 00. Both blocks must come
// from a single exchange of 1024 bytes.
TEST(Blocks, SafeDiskReadCountsFromTheHiddenArea) {
  PartRig rig(kSafeDisk19);
  rig.peer.blocks[kHidden + 10] = diskvec::Pattern(512, 3);
  rig.peer.blocks[kHidden + 11] = diskvec::Pattern(512, 4);
  // The 16 spare bytes act as a fence: they keep 0xEE unless the read writes more than the two
  // blocks it was asked for.
  Bytes out(1024 + 16, 0xEE);
  ASSERT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, 10, out.data(), 2), VESK_RET_OK);
  ASSERT_EQ(rig.peer.events().size(), 1u);
  const auto& r = rig.peer.events()[0];
  EXPECT_EQ(r.cdb, diskvec::H("3C 02 05 0A 00 08 00 02 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(r.asked, 1024u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 512), diskvec::Pattern(512, 3));
  EXPECT_EQ(Bytes(out.begin() + 512, out.begin() + 1024), diskvec::Pattern(512, 4));
  EXPECT_EQ(Bytes(out.begin() + 1024, out.end()), Bytes(16, 0xEE));  // nothing past count x 512
}

// Block 10 goes into the CDB unshifted. The wire bytes equal the caller's data, unlike lock blocks
// and partition tables, which travel encrypted under the link key, and no pause follows the write.
TEST(Blocks, Safe2DiskWriteGoesInClearFromBlockZero) {
  PartRig rig(kSafe2Disk);
  const Bytes data = diskvec::Pattern(512, 8);
  ASSERT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, 10, data.data(), 1), VESK_RET_OK);
  ASSERT_EQ(rig.peer.events().size(), 1u);
  const auto& w = rig.peer.events()[0];
  EXPECT_EQ(w.cdb, diskvec::H("3B 05 05 0A 00 00 00 01 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(w.wire, data);
  EXPECT_EQ(rig.peer.blocks.at(10), data);
  EXPECT_TRUE(Pauses().empty());
}

// Writes and reads back 199 blocks (101888 bytes) at caller block 3, each in one exchange. The CDB
// is compared with the base already added, so a SafeDisk transfer starts at 0x80003 and a
// Safe2Disk one at 3.
TEST(Blocks, WriteThenReadBackManyBlocks) {
  for (int cos : {kSafeDisk19, kSafeDisk50, kSafe2Disk}) {
    SCOPED_TRACE(cos);
    PartRig rig(cos);
    const uint32_t base = cos == kSafe2Disk ? 0 : kHidden;
    const Bytes data = diskvec::Pattern(199 * 512, 5);  // the largest transfer the channel carries
    ASSERT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, 3, data.data(), 199), VESK_RET_OK);
    EXPECT_EQ(rig.peer.events().back().cdb, BlockCdb(true, base + 3, 199));
    // The last of the 199 blocks must have reached the peer too, at base + 3 + 198; a transfer cut
    // short would leave that key absent.
    EXPECT_EQ(rig.peer.blocks.count(base + 3 + 198), 1u);
    Bytes back(data.size());
    ASSERT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, 3, back.data(), 199), VESK_RET_OK);
    EXPECT_EQ(back, data);
    // A null buffer reads and discards.
    ASSERT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, 3, nullptr, 1), VESK_RET_OK);
    // One write, the full read and the discarding read: even without a buffer, the read goes to
    // the disk.
    EXPECT_EQ(rig.peer.events().size(), 3u);
  }
}

// One transfer request and whether it is within bounds. The same verdict is expected from the read
// and the write.
struct SpanCase {
  int cos;
  uint64_t block;
  size_t count;
  bool accepted;
};

// The last block, base included, may be at most 0xFFFFFFFE. Three blocks from 0xFFFFFFFC end
// exactly there and pass; three from 0xFFFFFFFD end at 0xFFFFFFFF and are refused. The size limit
// is checked separately: 0x100000000 / 512 blocks make 2^32 bytes, which is zero in 32 bits, and a
// count of -1 overflows size_t when multiplied by 512, so a check on the product alone could let
// them through.
TEST(Blocks, BlockNumbersNeverWrapAndTransfersFitTheChannel) {
  const SpanCase cases[] = {
      // The last block stays below 2^32 with the hidden base added.
      {kSafeDisk19, 0xFFFFFFFEull - kHidden, 1, true},
      {kSafeDisk19, 0xFFFFFFFFull - kHidden, 1, false},
      {kSafeDisk19, 0xFFFFFFFFull - kHidden - 2, 3, false},
      {kSafeDisk19, 0xFFFFFFFFull - kHidden - 3, 3, true},
      {kSafeDisk19, 0xFFFFFFFFull, 1, false},
      {kSafeDisk19, 0x100000000ull - kHidden, 1, false},  // would land on block 0 of the visible part
      {kSafeDisk19, 0xFFFFFFFFFFFFFFFFull, 1, false},
      {kSafe2Disk, 0xFFFFFFFEull, 1, true},
      {kSafe2Disk, 0xFFFFFFFFull, 1, false},
      {kSafe2Disk, 0x100000000ull, 1, false},
      // count x 512 within the channel's buffer.
      {kSafe2Disk, 0, 199, true},
      {kSafe2Disk, 0, 200, false},
      {kSafeDisk19, 0, 0x100000000ull / 512, false},
      {kSafe2Disk, 0, static_cast<size_t>(-1), false},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cos << " block " << c.block << " count " << c.count);
    PartRig rig(c.cos);
    // Oversized counts get a null read buffer and a write buffer of just 512 bytes, so the refusal
    // has to come before any data is touched. The write pointer stays non-null because a null one
    // would give VESK_RET_ARGUMENTBAD instead of the length error.
    const bool small = c.count <= 199;
    Bytes buf(small ? c.count * 512 : 512, 0x11);
    const VeskRet expected = c.accepted ? VESK_RET_OK : VESK_RET_DATA_LEN_ERROR;
    EXPECT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, c.block, small ? buf.data() : nullptr, c.count),
              expected);
    EXPECT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, c.block, buf.data(), c.count), expected);
    // An accepted case yields one read and one write; a refused case must not reach the disk at
    // all.
    EXPECT_EQ(rig.peer.events().size(), c.accepted ? 2u : 0u);
  }
}

// With the reply one byte short of 1024, the first block has arrived whole, yet nothing of it is
// handed over. The length has to be checked before copying, so the caller sees either all the
// blocks or an untouched buffer.
TEST(Blocks, AShortReadIsRefusedAndTheBufferKept) {
  PartRig rig(kSafeDisk19);
  rig.peer.faults.shortPartReadBy = 1;
  Bytes out(1024, 0xEE);
  EXPECT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, 0, out.data(), 2), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(out, Bytes(1024, 0xEE));
}

// Unlike a read, a write has no meaning for a null buffer, and a count of zero is refused even
// with valid data. Neither sends anything.
TEST(Blocks, WriteArgumentsAgreeWithTheCount) {
  PartRig rig(kSafe2Disk);
  const Bytes data(512, 1);
  EXPECT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, 0, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, 0, data.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
  // Without a channel, both transfers report the missing channel, while the hidden base and the
  // sector size still answer because they need no exchange.
  DiskAPI_SafeDisk orphan(nullptr);
  EXPECT_EQ(orphan.readBlockData(nullptr, nullptr, 0, nullptr, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.writeBlockData(nullptr, nullptr, 0, data.data(), 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.hiddenBase(), kHidden);
  EXPECT_EQ(orphan.sectorBytes(), 512u);
}

// The other disk classes refuse block transfers themselves; the empty event list shows that no
// command is tried first.
TEST(Blocks, OnlyTheSecurityDisksTransferBlocks) {
  for (int cos : {kFPDisk1, kFPDisk2, kFPDisk3, kLumo, kTaxDisk, kOrlen13}) {
    PartRig rig(cos);
    Bytes buf(512, 0);
    EXPECT_EQ(rig.disk()->readBlockData(rig.dev(), nullptr, 0, buf.data(), 1), VESK_RET_NOT_SUPPORTED) << cos;
    EXPECT_EQ(rig.disk()->writeBlockData(rig.dev(), nullptr, 0, buf.data(), 1), VESK_RET_NOT_SUPPORTED) << cos;
    EXPECT_TRUE(rig.peer.events().empty());
  }
}

// These classes answer 512 with no exchange. A null output pointer is still refused.
TEST(SectorSize, FingerprintDisksAnswerWithoutTheDisk) {
  for (int cos : {kFPDisk1, kFPDisk2, kFPDisk3, kLumo, kTaxDisk}) {
    PartRig rig(cos);
    size_t size = 0;
    EXPECT_EQ(rig.disk()->getSectorSize(rig.dev(), nullptr, &size), VESK_RET_OK) << cos;
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(rig.disk()->getSectorSize(rig.dev(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
    EXPECT_TRUE(rig.peer.events().empty());
  }
  // Not even a channel is needed.
  DiskAPI_FPDiskLumo lumo(nullptr);
  size_t size = 0;
  EXPECT_EQ(lumo.getSectorSize(nullptr, nullptr, &size), VESK_RET_OK);
  EXPECT_EQ(size, 512u);
}

// The value 7 is a marker: a refused query must leave the caller's variable as it was, so callers
// cannot take the output as valid without checking the return code.
TEST(SectorSize, SecurityAndOrlenDisksDoNotReportIt) {
  for (int cos : {kSafeDisk19, kSafe2Disk, kOrlen13}) {
    PartRig rig(cos);
    size_t size = 7;
    EXPECT_EQ(rig.disk()->getSectorSize(rig.dev(), nullptr, &size), VESK_RET_NOT_SUPPORTED) << cos;
    EXPECT_EQ(size, 7u);
  }
}

}  // namespace
