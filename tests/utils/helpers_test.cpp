/*
 * Checks hex conversion, random bytes and text, key sealing, block padding, timeouts and splitting
 * against literal results. The random text lives in the global g_RandomStr, which
 * GetRandomStr(true) refills and CryptoDHkey derives its key from, so a test that seals must
 * generate the text first. Success is not one value throughout: hextoasc reports it with 1,
 * asctohex, GenerateRandom and the padding calls with 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "tests/utils/TestSupport.h"
#include "utils/Helpers.h"
#include "utils/Sm3.h"
#include "utils/Sm4.h"

using namespace utiltest;

namespace {

TEST(UtilHelpers, HexBothWays) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  unsigned char text[8] = {0};
  int len = -1;
  ASSERT_EQ(hextoasc(bytes, 2, text, &len), 1);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 4), "0AFF");
  // A marker that shows the refused calls below leave the length alone.
  len = 7;
  EXPECT_EQ(hextoasc(bytes, 0, text, &len), 0);
  EXPECT_EQ(hextoasc(nullptr, 2, text, &len), 0);
  EXPECT_EQ(len, 7);

  // Each pair is read up to its first character that is not a hex digit, so "G1" gives 00 and "1G"
  // gives 01, not 10. The unpaired C of "ABC" is dropped.
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {{"0aff", "0aff"}, {"ABC", "ab"}, {"G1", "00"}, {"1G", "01"}, {"7f80", "7f80"}};
  for (const auto& c : cases) {
    unsigned char out[8];
    int n = -1;
    ASSERT_EQ(asctohex(reinterpret_cast<const unsigned char*>(c.text), static_cast<int>(strlen(c.text)), out, &n), 0);
    EXPECT_EQ(Hex(out, static_cast<size_t>(n)), c.hex) << c.text;
    ASSERT_EQ(hextoascii(reinterpret_cast<const unsigned char*>(c.text), static_cast<int>(strlen(c.text)), out, &n), 0);
    EXPECT_EQ(Hex(out, static_cast<size_t>(n)), c.hex) << c.text;
  }
  int n = 9;
  unsigned char out[4];
  EXPECT_EQ(asctohex(reinterpret_cast<const unsigned char*>(""), 0, out, &n), 1);
  EXPECT_EQ(n, 9);
}

TEST(UtilHelpers, RandomBytesAndText) {
  unsigned char a[128] = {0}, b[128] = {0};
  EXPECT_EQ(GenerateRandom(128, a), 0);
  EXPECT_EQ(GenerateRandom(128, b), 0);
  EXPECT_NE(Hex(a, 128), Hex(b, 128));
  // 128 bytes is the most one call accepts.
  EXPECT_EQ(GenerateRandom(129, a), -1);
  EXPECT_EQ(GenerateRandom(-1, a), -1);

  g_RandomStr.clear();
  // With false the stored text is returned as it stands, even when empty; nothing is generated.
  EXPECT_EQ(GetRandomStr(false), "");
  const std::string first = GetRandomStr(true);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(GetRandomStr(false), first);
  EXPECT_NE(GetRandomStr(true), first);
}

TEST(UtilHelpers, CryptoDHkeySealsUnderTheRandomText) {
  // Fills g_RandomStr, whose 32 characters are hashed below; another test may have left it empty.
  GetRandomStr(true);
  const Bytes key48 = Str("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  unsigned char sealed[48], opened[48];
  int len = 0;
  ASSERT_EQ(CryptoDHkey(1, key48.data(), 48, sealed, &len), 0);
  EXPECT_EQ(len, 48);
  // Key: SM3 of the random text's characters, halves XORed; SM4-ECB.
  unsigned char digest[32], k[16], expected[48];
  sm3(reinterpret_cast<const unsigned char*>(g_RandomStr.data()), 32, digest);
  for (int i = 0; i < 16; ++i) k[i] = digest[i] ^ digest[i + 16];
  sm4_ecb_encrypt(key48.data(), expected, 48, k, 1);
  EXPECT_EQ(Hex(sealed, 48), Hex(expected, 48));
  ASSERT_EQ(CryptoDHkey(0, sealed, 48, opened, &len), 0);
  EXPECT_EQ(Hex(opened, 48), Hex(key48));
  // A partial block is padded with zeros and sealed whole; the length
  // reported is what was written, and opening that gives the input back.
  unsigned char padded[32], back[32];
  ASSERT_EQ(CryptoDHkey(1, key48.data(), 20, padded, &len), 0);
  EXPECT_EQ(len, 32);
  ASSERT_EQ(CryptoDHkey(0, padded, len, back, &len), 0);
  EXPECT_EQ(len, 32);
  EXPECT_EQ(Hex(back, 20), Hex(key48.data(), 20));
  EXPECT_EQ(Hex(back + 20, 12), std::string(24, '0'));
  // The first argument selects the direction: 1 seals, 0 opens, and 2 is refused.
  EXPECT_EQ(CryptoDHkey(2, key48.data(), 20, padded, &len), -1);
}

TEST(UtilHelpers, Padding) {
  char in[32], out[48];
  std::memset(in, 'x', sizeof in);
  int len = 0;
  ASSERT_EQ(PaddingData(0, in, 16, out, &len), 0);
  // A full block still gains 16 bytes of 0x10, so the last byte can tell how much to remove; 15
  // bytes gain a single 0x01.
  EXPECT_EQ(len, 32);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0x10);
  ASSERT_EQ(PaddingData(0, in, 15, out, &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(out[15], 0x01);
  // Mode 1 just computes the padded length, here 33 rounded up to 48, so both buffers may be null.
  ASSERT_EQ(PaddingData(1, nullptr, 33, nullptr, &len), 0);
  EXPECT_EQ(len, 48);
  EXPECT_EQ(PaddingData(0, in, 0, out, &len), 1);

  // A count above the input length is refused and the full length reported: 0x11 is 17 against 16,
  // 5 exceeds 3. 0xF0 must not pass as a negative char. Zero succeeds and removes nothing.
  struct Case {
    unsigned char last;
    int len;
    int ret;
    int outLen;
  } cases[] = {{0x04, 16, 0, 12}, {0x11, 16, 1, 16}, {0xF0, 16, 1, 16}, {0x00, 16, 0, 16}, {0x05, 3, 1, 3}};
  for (const auto& c : cases) {
    std::memset(in, 'y', sizeof in);
    in[c.len - 1] = static_cast<char>(c.last);
    int n = -1;
    EXPECT_EQ(UnPaddingData(in, c.len, out, &n), c.ret) << int(c.last);
    EXPECT_EQ(n, c.outLen) << int(c.last);
  }
  EXPECT_EQ(UnPaddingData(in, 0, out, &len), 1);
}

TEST(UtilHelpers, TimeOutAndClock) {
  // Exactly 30 seconds elapsed is still in time; 31 is late.
  EXPECT_FALSE(checkTimeOut(30, 1030, 1000));
  EXPECT_TRUE(checkTimeOut(30, 1031, 1000));
  FixedClock clock(1709294400);
  EXPECT_EQ(getCurrentTime(), 1709294400L);
}

TEST(UtilHelpers, Split) {
  char* fields[8] = {nullptr};
  // Either separator character ends a field, and runs of them yield no empty fields.
  ASSERT_EQ(strsplit(",,a,,bc;d,", fields, ",;"), 3);
  EXPECT_STREQ(fields[0], "a");
  EXPECT_STREQ(fields[1], "bc");
  EXPECT_STREQ(fields[2], "d");
  // The fields are separate heap strings that the caller frees.
  for (int i = 0; i < 3; ++i) free(fields[i]);
  EXPECT_EQ(strsplit(",,,", fields, ","), 0);
  EXPECT_EQ(strsplit(nullptr, fields, ","), -1);
}

}  // namespace
