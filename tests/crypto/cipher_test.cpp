/*
 * Checks the block cipher, stream mode and retail MAC wrappers against fixed answers, round trips
 * and argument errors. One table of vectors drives two parameterised tests: the first runs known
 * blocks in both directions without padding, the second covers padding, input that is not whole
 * blocks, and missing arguments. Wrappers that take no IV are adapted to the signature of those
 * that do, so one call expression serves the table. The length argument goes in holding the buffer
 * size and comes back holding the bytes written, so tests set it again before reusing a buffer.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;

// One call shape for every cipher: IV-less functions ignore the IV.
using CipherFn = std::function<CommUtilRet(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen,
                                           uint8_t* out, uint64_t* outLen, int padding, int encrypt)>;

// The returned lambda keeps a copy of the function pointer and drops its second argument, so an IV
// passed by a test never reaches the wrapped function. Entries built this way cannot test a
// missing IV and carry ivRequired false.
CipherFn NoIv(CommUtilRet (*f)(const uint8_t*, const uint8_t*, uint64_t, uint8_t*, uint64_t*, int, int)) {
  return [f](const uint8_t* k, const uint8_t*, const uint8_t* in, uint64_t n, uint8_t* o, uint64_t* ol, int p,
             int e) { return f(k, in, n, o, ol, p, e); };
}

struct CipherVector {
  const char* name;
  CipherFn fn;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;  // unpadded
  size_t block;
  // True where a null IV must be refused. It is false for 3des_cbc too, which takes an IV but
  // accepts null for it.
  bool ivRequired;
};

// Test names carry the case; parameters print as their name, not as bytes.
void PrintTo(const CipherVector& v, std::ostream* os) { *os << v.name; }

const CipherVector kVectors[] = {
    // GB/T 32907 example 1
    {"sm4_ecb", NoIv(CommUtil_sm4_ecb), "0123456789abcdeffedcba9876543210", "", "0123456789abcdeffedcba9876543210",
     "681edf34d206965e86b3e94f536e4246", 16, false},
    // FIPS 197 C.3 and C.1
    {"aes256_ecb", NoIv(CommUtil_aes256_ecb), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 16, false},
    {"aes128_ecb", NoIv(CommUtil_aes128_ecb), "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 16, false},
    // SP 800-38A F.2.5 and F.2.1 (first block)
    {"aes256_cbc", CommUtil_aes256_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6", 16,
     true},
    {"aes128_cbc", CommUtil_aes128_cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d", 16, true},
    // Three-key triple DES ("The qufck brown fox jump")
    {"3des_ecb", NoIv(CommUtil_3des_ede3_ecb), "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", 8,
     false},
    // Single DES through K|K|K (key 133457799BBCDFF1, the classic example)
    {"des_as_3des", NoIv(CommUtil_3des_ede3_ecb), "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "",
     "0123456789abcdef", "85e813540f0ab405", 8, false},
    // CBC over one block with a zero IV equals ECB; a null IV is zeros.
    {"3des_cbc", CommUtil_3des_ede3_cbc, "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "0000000000000000",
     "0123456789abcdef", "85e813540f0ab405", 8, false},
};

class CipherTable : public ::testing::TestWithParam<CipherVector> {};

// The last two arguments are padding and direction: 0, 1 encrypts and 0, 0 decrypts unpadded data.
// Decryption starts from the expected ciphertext, not from the bytes just produced, so the two
// directions are judged separately.
TEST_P(CipherTable, KnownAnswerBothWays) {
  const CipherVector& v = GetParam();
  const Bytes key = H(v.key), iv = H(v.iv), plain = H(v.plain), expect = H(v.cipher);
  const uint8_t* ivp = iv.empty() ? nullptr : iv.data();
  Bytes out(plain.size() + 2 * v.block);
  uint64_t len = out.size();
  ASSERT_EQ(v.fn(key.data(), ivp, plain.data(), plain.size(), out.data(), &len, 0, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out.data(), len), Hex(expect));

  len = out.size();
  ASSERT_EQ(v.fn(key.data(), ivp, expect.data(), expect.size(), out.data(), &len, 0, 0), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out.data(), len), Hex(plain));
}

TEST_P(CipherTable, PaddingRoundTripAndErrors) {
  const CipherVector& v = GetParam();
  const Bytes key = H(v.key), iv = H(v.iv);
  const uint8_t* ivp = iv.empty() ? nullptr : iv.data();
  // Three bytes past a block, so padding fills up the second one: with block 16, 19 bytes become
  // 32, and with block 8, 11 become 16. The same three extra bytes make the unpadded call further
  // down fail.
  const Bytes plain(v.block + 3, 0x5a);
  Bytes ct(plain.size() + v.block);
  uint64_t len = ct.size();
  ASSERT_EQ(v.fn(key.data(), ivp, plain.data(), plain.size(), ct.data(), &len, 1, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 2 * v.block);
  Bytes back(len);
  uint64_t backLen = back.size();
  ASSERT_EQ(v.fn(key.data(), ivp, ct.data(), len, back.data(), &backLen, 1, 0), COMMUTIL_RET_OK);
  // Decryption strips the padding and reports the shorter length, 19 of 32 bytes for a 16-byte
  // block; without the resize the comparison would include the unused tail.
  back.resize(backLen);
  EXPECT_EQ(back, plain);

  // Not whole blocks without padding fails at the final step.
  len = ct.size();
  EXPECT_EQ(v.fn(key.data(), ivp, plain.data(), plain.size(), ct.data(), &len, 0, 1), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  // Empty input, missing key, input or length pointer.
  EXPECT_EQ(v.fn(key.data(), ivp, plain.data(), 0, ct.data(), &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(v.fn(nullptr, ivp, plain.data(), plain.size(), ct.data(), &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(v.fn(key.data(), ivp, nullptr, plain.size(), ct.data(), &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(v.fn(key.data(), ivp, plain.data(), plain.size(), ct.data(), nullptr, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  if (v.ivRequired) {
    EXPECT_EQ(v.fn(key.data(), nullptr, plain.data(), plain.size(), ct.data(), &len, 1, 1), COMMUTIL_RET_ARGUMENTBAD);
  }
}

// The lambda makes the vector's name part of the test name, so names must be unique in the table
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, CipherTable, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<CipherVector>& i) { return std::string(i.param.name); });

// Three blocks are encrypted, so a different starting IV would change the first block and, through
// the chaining, those after it.
TEST(CommUtilCipher, TripleDesNullIvIsZeroIv) {
  const Bytes key = H("0123456789abcdef23456789abcdef01456789abcdef0123"), zero(8, 0), plain(24, 0x42);
  uint8_t a[32], b[32];
  uint64_t la = sizeof a, lb = sizeof b;
  ASSERT_EQ(CommUtil_3des_ede3_cbc(key.data(), nullptr, plain.data(), 24, a, &la, 0, 1), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_3des_ede3_cbc(key.data(), zero.data(), plain.data(), 24, b, &lb, 0, 1), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(a, la), Hex(b, lb));
}

// The text is 28 bytes, not a multiple of 16, and the buffers are exactly that long, so a mode
// that padded would fail the length check. Only the round trip is tested; no fixed ciphertext is
// compared.
TEST(CommUtilCipher, Sm4StreamModesRoundTrip) {
  const Bytes key(16, 0x01), iv(16, 0x02), plain = B("stream modes need no padding");
  for (auto fn : {CommUtil_sm4_ofb, CommUtil_sm4_cfb}) {
    Bytes ct(plain.size());
    uint64_t len = ct.size();
    ASSERT_EQ(fn(key.data(), iv.data(), plain.data(), plain.size(), ct.data(), &len, 0, 1), COMMUTIL_RET_OK);
    ASSERT_EQ(len, plain.size());
    Bytes back(len);
    uint64_t backLen = back.size();
    ASSERT_EQ(fn(key.data(), iv.data(), ct.data(), len, back.data(), &backLen, 0, 0), COMMUTIL_RET_OK);
    EXPECT_EQ(back, plain);
  }
}

// Sixteen bytes are already a whole block, so padding adds a full one and the ciphertext fills the
// 32-byte buffer exactly. Under the wrong key the last block decrypts to unrelated bytes, which
// rarely end in valid padding.
TEST(CommUtilCipher, WrongKeyWithPaddingFailsAtFinalStep) {
  const Bytes key(16, 0x11), other(16, 0x12), iv(16, 0), plain(16, 0x33);
  uint8_t ct[32], back[32];
  uint64_t len = sizeof ct, backLen = sizeof back;
  ASSERT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 16, ct, &len, 1, 1), COMMUTIL_RET_OK);
  // Padding check fails except with probability about 2^-8.
  const CommUtilRet r = CommUtil_sm4_cbc(other.data(), iv.data(), ct, len, back, &backLen, 1, 0);
  EXPECT_TRUE(r == COMMUTIL_RET_CRYPTO_FINAL_FAIL || (r == COMMUTIL_RET_OK && Bytes(back, back + backLen) != plain));
}

// ISO/IEC 9797-1 MAC algorithm 3 example: K = 0123456789ABCDEF,
// K' = FEDCBA9876543210, zero IV.
TEST(CommUtilRetailMac, StandardVectorAndErrors) {
  // The 24-byte key is laid out as K, K', K. The data is 24 bytes, three whole blocks, so no
  // padding is needed.
  const Bytes key = H("0123456789abcdeffedcba98765432100123456789abcdef"), iv(8, 0), data = B("Now is the time for all ");
  uint8_t mac[8];
  uint64_t len = sizeof mac;
  ASSERT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), data.size(), mac, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(Hex(mac, 8), "a1c72e74ea3fa9b6");

  // One byte less leaves 23, not a multiple of 8. The function does not pad and reports this at
  // its final step, unlike the argument errors that follow.
  len = sizeof mac;
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 23, mac, &len), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 0, mac, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), nullptr, data.data(), 24, mac, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_2des_mac8(nullptr, iv.data(), data.data(), 24, mac, &len), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
