/*
 * Checks the SM4 calls with a published ECB vector, then CBC for padding, size queries, short
 * buffers and refused arguments. The last two arguments of both calls switch padding and
 * encryption on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time and stops at the end of the text; an odd last digit is dropped.
Bytes H(const char* hex) {
  Bytes b;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return b;
}

// GB/T 32907 example 1: one block under its own key.
TEST(CommUtilSm4, StandardVector) {
  const Bytes key = H("0123456789abcdeffedcba9876543210");
  const Bytes plain = key;
  uint8_t out[32];
  uint64_t len = sizeof out;
  ASSERT_EQ(CommUtil_sm4_ecb(key.data(), plain.data(), 16, out, &len, 0, 1), COMMUTIL_RET_OK);
  ASSERT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out, out + 16), H("681edf34d206965e86b3e94f536e4246"));
}

TEST(CommUtilSm4, CbcPaddingAndCapacity) {
  const Bytes key(16, 0x11), iv(16, 0x22), plain(16, 0x33);
  uint64_t len = 0;
  // Padding adds a full block to input that already ends on a block boundary, so 16 bytes become
  // 32.
  ASSERT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 16, nullptr, &len, 1, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 32u);
  uint8_t out[32];
  // One byte too few: the call fails but still reports the 32 bytes needed.
  len = 31;
  EXPECT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 16, out, &len, 1, 1), COMMUTIL_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 32u);
  len = 32;
  ASSERT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 16, out, &len, 1, 1), COMMUTIL_RET_OK);
  ASSERT_EQ(len, 32u);

  uint8_t back[32];
  uint64_t backLen = 16;  // exactly the plaintext: enough after unpadding
  ASSERT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), out, 32, back, &backLen, 1, 0), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(back, back + backLen), plain);

  // Unpadded input that is not whole blocks fails at the final step.
  len = sizeof out;
  EXPECT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 15, out, &len, 0, 1), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  // Empty input and missing IV are argument errors.
  EXPECT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 0, out, &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm4_cbc(key.data(), nullptr, plain.data(), 16, out, &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
