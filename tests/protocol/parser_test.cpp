/*
 * Checks the functions that turn a one-byte module status or a two-byte status word into a
 * VeskRet, by running the whole input range against tables written out here. CheckByteTable drives
 * the one-byte parsers, and ExpectedSw plays the same part for all 65536 status words, borrowing
 * FpStateTable for 0x6F00 to 0x6FFF. A last test repeats some values by enumerator name, which
 * ties the numeric codes to the names callers use. The parsers are static functions, so no device
 * or set-up is needed.
 */
#include <gtest/gtest.h>

#include <map>

#include "COSAPI/protocol/RecvParser.h"

namespace {

using Table = std::map<unsigned, uint32_t>;

// Every byte: listed ones map as the table says, the rest are 0x80000001.
void CheckByteTable(VeskRet (*parse)(uint8_t), const Table& t) {
  // The counter has to be wider than uint8_t, which would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned b = 0; b < 256; ++b) {
    const auto it = t.find(b);
    // Unlisted bytes are checked as well, so a parser that starts to map one more byte fails here
    // until the table gains an entry.
    const uint32_t want = it == t.end() ? 0x80000001u : it->second;
    EXPECT_EQ(static_cast<uint32_t>(parse(static_cast<uint8_t>(b))), want) << std::hex << "byte " << b;
  }
}

TEST(RecvParserSModule, EveryStatusByte) {
  // Bytes are grouped by result, not by low digit: 0xD4, 0xE7 and 0xF4 all give 0x8000001F, while
  // 0xE4 gives 0x80000024.
  const Table t = {
      {0x00, 0}, {0xD1, 0}, {0xE1, 0}, {0xF1, 0},
      {0xD0, 0x8000001B}, {0xE0, 0x8000001B}, {0xF0, 0x8000001B},
      {0xD2, 0x8000001E}, {0xE2, 0x8000001E}, {0xF2, 0x8000001E},
      {0xD3, 0x80000029}, {0xE3, 0x80000029}, {0xF3, 0x80000029},
      {0xD4, 0x8000001F}, {0xE7, 0x8000001F}, {0xF4, 0x8000001F},
      {0xD5, 0x80000020}, {0xE8, 0x80000020}, {0xF5, 0x80000020},
      {0xD6, 0x80000055}, {0xEB, 0x80000055},
      {0xE4, 0x80000024}, {0xE5, 0x80000023}, {0xE6, 0x80000022},
      {0xE9, 0x80000027}, {0xF6, 0x80000027},
      {0xEA, 0x8000001A}, {0xF7, 0x8000001A},
      {0xEC, 0x80000060}, {0xFB, 0x8000002C}, {0xFC, 0x8000000D}, {0xFF, 0x8000005D},
  };
  CheckByteTable(&RecvParser_SModule::receiveData2COSRet, t);
}

// Not interchangeable with the module table above: 0x00 is success there but 0x8000001C here, and
// 0xD2 moves from 0x8000001E to 0x80000022.
const Table& FpStateTable() {
  static const Table t = {
      {0xD1, 0}, {0xE1, 0}, {0xF1, 0},
      {0xD0, 0x8000001B}, {0xE0, 0x8000001B}, {0xF0, 0x8000001B},
      {0xD6, 0x80000055},
      {0x09, 0x8000001E}, {0xE2, 0x8000001E}, {0xF2, 0x8000001E},
      {0xE3, 0x80000029}, {0xF3, 0x80000029},
      {0x08, 0x80000027}, {0xE9, 0x80000027}, {0xF6, 0x80000027},
      {0xE4, 0x80000024}, {0xE5, 0x80000023},
      {0xD2, 0x80000022}, {0xE6, 0x80000022},
      {0xE7, 0x8000001F}, {0xF4, 0x8000001F},
      {0xE8, 0x80000020}, {0xF5, 0x80000020},
      {0xEA, 0x8000001A}, {0xF7, 0x8000001A},
      {0x00, 0x8000001C}, {0x03, 0x8000002C}, {0x05, 0x80000034},
  };
  return t;
}

TEST(RecvParserSKF, EveryFingerprintStateByte) {
  CheckByteTable(&RecvParser_SKF::fpState2COSRet, FpStateTable());
}

TEST(RecvParserSimplest, EveryStatusByte) {
  CheckByteTable(&RecvParser_Simplest::receiveData2COSRet, {{0x00, 0}, {0x01, 0x8000002D}, {0x02, 0x8000001A}});
}

// Expected status-word result, written from the table row by row.
uint32_t ExpectedSw(unsigned sw) {
  static const Table exact = {
      {0x9000, 0},
      {0x6900, 0x8000000D}, {0x6986, 0x8000000D}, {0x6981, 0x80000039}, {0x6982, 0x8000002A},
      {0x6983, 0x8000002B}, {0x6984, 0x80000034}, {0x6985, 0x8000002C}, {0x6988, 0x8000003C},
      {0x698A, 0x8000003D},
      {0x6A00, 0x8000000E}, {0x6A80, 0x8000000E}, {0x6A8D, 0x8000000E}, {0x6A81, 0x8000000C},
      {0x6A82, 0x80000005}, {0x6A93, 0x80000005}, {0x6A83, 0x80000034}, {0x6A88, 0x80000034},
      {0x6A84, 0x80000025}, {0x6A85, 0x80000035}, {0x6A87, 0x80000035}, {0x6A86, 0x8000003A},
      {0x6A89, 0x8000003E}, {0x6A8A, 0x8000003F}, {0x6A8B, 0x80000040}, {0x6A8C, 0x80000041},
      {0x6A90, 0x80000042}, {0x6A91, 0x80000043}, {0x6A94, 0x80000043}, {0x6A92, 0x80000044},
      {0x6A95, 0x80000045}, {0x6A96, 0x80000046}, {0x6A97, 0x80000047}, {0x6A98, 0x80000048},
      {0x6A99, 0x80000049}, {0x6A9A, 0x8000004A}, {0x6A9B, 0x8000004B}, {0x6A9C, 0x8000004C},
      {0x6A9D, 0x8000004D}, {0x6A9E, 0x8000004E}, {0x6A9F, 0x8000004F},
      {0x6B00, 0x80000050}, {0x6B01, 0x80000051},
      {0x6E00, 0x8000000D}, {0x6E01, 0x80000054}, {0x6E02, 0x80000053},
  };
  // An exact word wins over its high byte: 0x6A82 gives 0x80000005 from the map, while the
  // unlisted 0x6A8E falls through to case 0x6A and gives 0x8000000E.
  const auto it = exact.find(sw);
  if (it != exact.end()) return it->second;
  switch (sw >> 8) {
    case 0x63: return 0x80000028;
    case 0x64: case 0x65: return 0x80000027;
    case 0x67: return 0x80000035;
    case 0x68: return 0x8000000D;
    case 0x69: return 0x8000000D;
    case 0x6A: return 0x8000000E;
    case 0x6B: return 0x8000003A;
    case 0x6C: return 0x8000003B;
    case 0x6D: return 0x8000000D;
    case 0x6E: return 0x8000000D;
    case 0x6F: {
      // The low byte is looked up as a finger state, so 0x6FE4 finds 0xE4 and gives 0x80000024.
      // Comparing with end() from a second call is valid only because both calls return the same
      // static map.
      const auto f = FpStateTable().find(sw & 0xFF);
      return f == FpStateTable().end() ? 0x80000001u : f->second;
    }
    default: return 0x80000001;
  }
}

TEST(RecvParserSKF, EveryStatusWord) {
  for (unsigned sw = 0; sw <= 0xFFFF; ++sw) {
    const uint32_t got = RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(sw));
    // The assertion stops at the first wrong word; a whole broken range would otherwise print
    // thousands of failures.
    ASSERT_EQ(got, ExpectedSw(sw)) << std::hex << "SW " << sw;
  }
}

TEST(RecvParserSKF, NotedCases) {
  EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x9001), VESK_RET_UNKOWN);
  EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6F00), VESK_RET_DEV_BUSY);
  EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6FE4), VESK_RET_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(static_cast<uint32_t>(RecvParser_SKF::receiveData2COSRet(0x6A9A)), 0x8000004Au);
  EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A8E), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6C10), VESK_RET_DEV_LE_INVALID);
  EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xF6), VESK_RET_DEV_STORAGE_ERROR);
  EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xD6), VESK_RET_DEV_FP_WAIT_FINGEROFF);
}

}  // namespace
