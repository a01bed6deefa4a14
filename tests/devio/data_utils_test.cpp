/*
 * Checks the byte and text helpers of the utility layer by calling them with good input, then with
 * boundary and null input they must refuse, and comparing return codes, output and lengths. The
 * length argument works both ways: it brings in the capacity and, on success, takes out the number
 * of bytes used. A test therefore sets it again before a call that depends on the capacity. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"

namespace {

// Holds on a little-endian host only; a big-endian target would fail here.
TEST(CommUtilData, Endianness) { EXPECT_EQ(CommUtil_IsLittleEndian(), 1); }

TEST(CommUtilData, ReverseData) {
  // With an odd length the middle byte, 3, stays where it is.
  uint8_t odd[] = {1, 2, 3, 4, 5};
  CommUtil_ReverseData(odd, sizeof odd);
  EXPECT_EQ(std::vector<uint8_t>(odd, odd + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  uint8_t even[] = {1, 2};
  CommUtil_ReverseData(even, 2);
  EXPECT_EQ(even[0], 2);
  CommUtil_ReverseData(nullptr, 4);  // no effect, no crash
  CommUtil_ReverseData(even, 0);
}

TEST(CommUtilData, XorData) {
  uint8_t a[16], b[16], out[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = 0xFF;
  }
  // The output needs 16 bytes. One byte less is refused as a bad argument, not with the too-small
  // code that the hex helpers return.
  uint64_t len = 15;
  EXPECT_EQ(CommUtil_XorData(a, 16, b, 16, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  len = 16;
  // Both inputs must have the same length; 16 against 15 is refused.
  EXPECT_EQ(CommUtil_XorData(a, 16, b, 15, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_XorData(nullptr, 16, b, 16, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  ASSERT_EQ(CommUtil_XorData(a, 16, b, 16, out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 16u);
  // 0x03 ^ 0xFF = 0xFC.
  EXPECT_EQ(out[3], 0xFC);
  // In place over the first input.
  len = 16;
  ASSERT_EQ(CommUtil_XorData(a, 16, b, 16, a, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(a[0], 0xFF);
  len = 16;
  // Two empty inputs are a success, and the length drops from 16 to 0.
  EXPECT_EQ(CommUtil_XorData(a, 0, b, 0, out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 0u);
}

TEST(CommUtilData, String2Hex) {
  struct Case {
    const char* text;
    CommUtilRet ret;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0aFF", COMMUTIL_RET_OK, {0x0A, 0xFF}},
      {"0g", COMMUTIL_RET_ARGUMENTBAD, {}},
      {"abc", COMMUTIL_RET_ARGUMENTBAD, {}},
      {"", COMMUTIL_RET_ARGUMENTBAD, {}},
      {"00ff7E", COMMUTIL_RET_OK, {0x00, 0xFF, 0x7E}},
  };
  // The refused texts are a non-hex digit, an odd number of digits and the empty string. Digits
  // may mix upper and lower case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[8] = {};
    uint64_t len = sizeof out;
    EXPECT_EQ(CommUtil_String2Hex(c.text, out, &len), c.ret);
    if (c.ret == COMMUTIL_RET_OK) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + len), c.bytes);
    }
  }
  uint64_t len = 0;
  // Without an output buffer only the size is answered: two characters make one byte. The digits
  // are not checked in this mode, so "zz" passes.
  EXPECT_EQ(CommUtil_String2Hex("zz", nullptr, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 1u);
  uint8_t small[1];
  len = 1;
  // Four digits need two bytes, but the capacity is one.
  EXPECT_EQ(CommUtil_String2Hex("0102", small, &len), COMMUTIL_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 1u) << "length stays unchanged";
  EXPECT_EQ(CommUtil_String2Hex("01", small, nullptr), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_String2Hex(nullptr, small, &len), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(CommUtilData, Hex2String) {
  const uint8_t bytes[] = {0x0A, 0xFF};
  char out[8];
  uint64_t len = sizeof out;
  ASSERT_EQ(CommUtil_Hex2String(bytes, 2, out, &len, 1), COMMUTIL_RET_OK);
  EXPECT_STREQ(out, "0AFF");
  // Two bytes give four digits plus the terminator, and the length counts all five.
  EXPECT_EQ(len, 5u);
  len = sizeof out;
  ASSERT_EQ(CommUtil_Hex2String(bytes, 2, out, &len, 0), COMMUTIL_RET_OK);
  EXPECT_STREQ(out, "0aff");
  len = sizeof out;
  ASSERT_EQ(CommUtil_Hex2String(bytes, 2, out, &len, 0x101), COMMUTIL_RET_OK);  // low byte decides
  EXPECT_STREQ(out, "0AFF");

  len = 0;
  EXPECT_EQ(CommUtil_Hex2String(bytes, 2, nullptr, &len, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 5u);
  // Four characters would hold the digits but not the terminator, so this is too small.
  len = 4;
  EXPECT_EQ(CommUtil_Hex2String(bytes, 2, out, &len, 1), COMMUTIL_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(CommUtil_Hex2String(bytes, 0, out, &len, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Hex2String(nullptr, 2, out, &len, 1), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(CommUtilData, TrimString) {
  // The text is edited in place, so it must be a writable array. Spaces go everywhere, also
  // between letters, while the tab stays.
  char s[] = "  a \tb  ";
  ASSERT_EQ(CommUtil_TrimString(s), COMMUTIL_RET_OK);
  EXPECT_STREQ(s, "a\tb");
  char plain[] = " a b ";
  ASSERT_EQ(CommUtil_TrimString(plain), COMMUTIL_RET_OK);
  EXPECT_STREQ(plain, "ab");
  char empty[] = "";
  EXPECT_EQ(CommUtil_TrimString(empty), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_TrimString(nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(CommUtilData, ClockAndStubs) {
  const uint64_t t0 = CommUtil_GetTickCount();
  EXPECT_EQ(CommUtil_Sleep(2), 0);
  // Asks for one tick although the sleep was 2, so rounding in the counter cannot fail the test.
  EXPECT_GE(CommUtil_GetTickCount(), t0 + 1);
  EXPECT_EQ(CommUtil_Inner_EntryStub(&t0, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Inner_EntryStub(nullptr, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Inner_ExitStub(&t0, 0), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
