// The reply readers of the disk API objects, at their edges.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/disk/DiskReplies.h"
#include "disk_channels/DiskVectors.h"

namespace {

using diskvec::Bytes;
using diskvec::H;

// The reply is a length byte followed by that many characters. The 32-byte field keeps one place
// for the terminating NUL, so 31 characters are the longest serial it takes.
TEST(DiskReplies, SerialLengthWithinFieldAndData) {
  uint8_t field[32];
  const Bytes ok = H("03 41 42 43");
  ASSERT_EQ(DiskReply_Serial(ok.data(), ok.size(), field), VESK_RET_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(field), "ABC");
  // Claims five characters where two follow, so the length byte is checked against the reply
  // before the copy.
  const Bytes pastData = H("05 41 42");
  EXPECT_EQ(DiskReply_Serial(pastData.data(), pastData.size(), field), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(DiskReply_Serial(nullptr, 0, field), VESK_RET_RECEIVE_DATA_INVALID);
  Bytes tooLong(40, 'x');
  // The 39 bytes after the length byte cover 32 characters, but the field would lose its NUL,
  // hence the buffer error and not the data error.
  tooLong[0] = 32;
  EXPECT_EQ(DiskReply_Serial(tooLong.data(), tooLong.size(), field), VESK_RET_BUFFER_TOO_SMALL);
  // "ABC" from the first call is gone: a refused reply leaves zeros, not an older serial.
  EXPECT_EQ(Bytes(field, field + 32), Bytes(32, 0));
}

// Four version bytes come first, then 24 two-byte characters, 4 + 48 = 52 bytes. Character i has
// its low byte at 4 + 2 * i, so r[50] is the last one, name[23].
TEST(DiskReplies, VersionRecordNeedsItsBytes) {
  uint8_t version[4] = {}, name[24] = {};
  Bytes r(52, 0);
  r[0] = 9;
  r[4] = 'A';
  r[5] = 0x04;  // high byte of the character is dropped
  r[50] = 'Z';
  ASSERT_EQ(DiskReply_VersionRecord(r.data(), r.size(), version, name), VESK_RET_OK);
  EXPECT_EQ(version[0], 9);
  EXPECT_EQ(name[0], 'A');
  EXPECT_EQ(name[23], 'Z');
  // How much the reply must hold depends on the outputs asked for. The name needs all 52 bytes,
  // while the version alone is content with 4.
  EXPECT_EQ(DiskReply_VersionRecord(r.data(), 51, nullptr, name), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(DiskReply_VersionRecord(r.data(), 4, version, nullptr), VESK_RET_OK);
  EXPECT_EQ(DiskReply_VersionRecord(r.data(), 3, version, nullptr), VESK_RET_RECEIVE_DATA_INVALID);
}

// An empty reply is a valid empty text here, unlike the serial, where a missing length byte is an
// error.
TEST(DiskReplies, TextEndsAtNulOrData) {
  char field[128];
  const Bytes withNul = {'a', 'b', 0, 'c'};
  ASSERT_EQ(DiskReply_Description(withNul.data(), withNul.size(), field), VESK_RET_OK);
  EXPECT_STREQ(field, "ab");
  const Bytes noNul = {'x', 'y'};
  ASSERT_EQ(DiskReply_Description(noNul.data(), noNul.size(), field), VESK_RET_OK);
  EXPECT_STREQ(field, "xy");
  ASSERT_EQ(DiskReply_Description(nullptr, 0, field), VESK_RET_OK);
  EXPECT_STREQ(field, "");
}

// The digits sit one, three and four places after the 'v', and the second version byte is 0:
// "1.23" gives 1, 0, 2, 3.
TEST(DiskReplies, OrlenVersionOnlyWithinTheText) {
  uint8_t v[4] = {7, 7, 7, 7};
  const std::string cut = "-v1.2";
  EXPECT_EQ(DiskReply_OrlenVersion(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), v),
            VESK_RET_RECEIVE_DATA_INVALID);
  // A refused text leaves the caller's bytes as they were.
  EXPECT_EQ(v[0], 7);
  const std::string ok = "-v1.23";
  ASSERT_EQ(DiskReply_OrlenVersion(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), v), VESK_RET_OK);
  EXPECT_EQ(Bytes(v, v + 4), H("01 00 02 03"));
}

TEST(DiskReplies, ChallengeOffsetAndLength) {
  Bytes r(40);
  // Each byte holds its own index, so out[0] tells the offset the copy began at.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
  uint8_t out[8];
  ASSERT_EQ(DiskReply_Challenge(r.data(), r.size(), out, 8), VESK_RET_OK);
  EXPECT_EQ(out[0], 32);
  // The challenge starts at byte 32, so 40 bytes hold 8 of it and a ninth would lie past the end.
  EXPECT_EQ(DiskReply_Challenge(r.data(), r.size(), out, 9), VESK_RET_RECEIVE_DATA_INVALID);
  // A reply that ends before the offset is refused even when no bytes are wanted.
  EXPECT_EQ(DiskReply_Challenge(r.data(), 20, out, 0), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST(DiskReplies, NameSlotShortRepliesReadAsZero) {
  char name[40];
  size_t len = sizeof name;
  const Bytes cut = H("05 61 62");  // slot cut after two name bytes
  ASSERT_EQ(DiskReply_NameSlot(cut.data(), cut.size(), name, &len), VESK_RET_OK);
  // The reported length counts the terminator: 5 name bytes + 1. The three missing name bytes read
  // as zero.
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(Bytes(name, name + 6), H("61 62 00 00 00 00"));
  len = sizeof name;
  ASSERT_EQ(DiskReply_NameSlot(nullptr, 0, name, &len), VESK_RET_OK);
  EXPECT_EQ(len, 1u);
  // 0x21 is 33. The 40-byte buffer could take that name, so the refusal comes from the slot's own
  // limit.
  const Bytes over = H("21");
  len = sizeof name;
  EXPECT_EQ(DiskReply_NameSlot(over.data(), over.size(), name, &len), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST(DiskReplies, PinStateNeedsTheByteItReads) {
  const Bytes one = H("00");
  uint8_t init = 9;
  size_t tries = 9;
  // The retry count is in the second byte, so a one-byte reply is too short once tries is asked
  // for, and tries keeps its 9.
  EXPECT_EQ(DiskReply_PinState(one.data(), one.size(), nullptr, &tries), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(tries, 9u);
  // The first byte is inverted on the way out: 0 on the wire gives init 1, and 1 gives init 0.
  ASSERT_EQ(DiskReply_PinState(one.data(), one.size(), &init, nullptr), VESK_RET_OK);
  EXPECT_EQ(init, 1);
  const Bytes two = H("01 03");
  ASSERT_EQ(DiskReply_PinState(two.data(), two.size(), &init, &tries), VESK_RET_OK);
  EXPECT_EQ(init, 0);
  EXPECT_EQ(tries, 3u);
  EXPECT_EQ(DiskReply_PinState(nullptr, 0, &init, nullptr), VESK_RET_DATA_LEN_ERROR);
}

}  // namespace
