/*
 * Checks CBase64 against OpenSSL's EVP_EncodeBlock and against fixed texts. Random data goes
 * through both encoders and back through the decoder. Further cases pin the length argument, which
 * carries the capacity in and the byte count out, and how the decoder treats foreign characters,
 * short final groups and stray padding. The last test covers the string overloads and the URL-safe
 * rewriting.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/utils/TestSupport.h"
#include "utils/Base64.h"

using namespace utiltest;

namespace {

// EVP_EncodeBlock writes a terminating zero that its return value does not count: one byte of
// input needs 5 bytes of room and returns 4. The resize drops that zero.
std::string EvpEncode(const Bytes& b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(UtilBase64, EncodeAndDecodeAgreeWithOpenSsl) {
  // The step is 1 below 10, 2 from 10 and 3 from 20, so every remainder modulo 3 occurs in few
  // rounds.
  for (size_t n = 0; n < 200; n += 1 + n / 10) {
    const Bytes data = Random(n);
    const std::string expected = EvpEncode(data);
    std::string text;
    EXPECT_EQ(CBase64::Encode(data.data(), n, text), 1);
    EXPECT_EQ(text, expected);
    Bytes buf(expected.size() + 1);
    unsigned long len = buf.size();
    ASSERT_EQ(CBase64::Encode(data.data(), n, buf.data(), &len), 1);
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(len)), expected);
    EXPECT_EQ(buf[len], 0);

    // The buffer is larger than the result, so cap has to come back reduced to n.
    Bytes decoded(n + 3);
    unsigned long cap = decoded.size();
    ASSERT_EQ(CBase64::Decode(text, decoded.data(), &cap), 1);
    EXPECT_EQ(cap, n);
    EXPECT_EQ(Hex(decoded.data(), cap), Hex(data));
  }
}

TEST(UtilBase64, EncodeCapacityRule) {
  const unsigned char one = 0x41;
  unsigned char out[8] = {0};
  // One byte encodes to four characters plus a terminator, so 4 is one short and 5, used below, is
  // the smallest capacity that works.
  for (unsigned long cap : {0ul, 4ul}) {
    unsigned long len = cap;
    EXPECT_EQ(CBase64::Encode(&one, 1, out, &len), 0);
    EXPECT_EQ(len, cap);
    EXPECT_EQ(out[0], 0);
  }
  unsigned long len = 5;
  ASSERT_EQ(CBase64::Encode(&one, 1, out, &len), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "QQ==");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(CBase64::Encode(&one, 1, nullptr, &len), 0);
  EXPECT_EQ(CBase64::Encode("ab"), "YWI=");
  EXPECT_EQ(CBase64::Encode("abc"), "YWJj");
}

struct DecodeCase {
  std::string text;
  std::string hex;
};

TEST(UtilBase64, DecodeSkipsForeignCharactersAndHonoursPadding) {
  const DecodeCase cases[] = {
      {"YW\r\nJj", "616263"},
      {"Y W J j", "616263"},
      {"YWJjZA", "616263"},        // final group of two characters: no byte
      {"YWJjZ", "616263"},
      {"YQ==", "61"},
      {"YWI=", "6162"},
      {"\x80YW\xff" "Jj", "616263"},  // bytes from 0x80 up are skipped
      {"-_YWJj", "616263"},           // so are the URL-safe characters
      {"", ""},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    unsigned long len = sizeof out;
    ASSERT_EQ(CBase64::Decode(c.text, out, &len), 1) << c.text;
    EXPECT_EQ(Hex(out, len), c.hex) << c.text;
  }
}

TEST(UtilBase64, DecodeCapacityStopsAtFirstGroupThatDoesNotFit) {
  unsigned char out[8] = {0};
  unsigned long len = 4;
  // The first group fills bytes 0 to 2; the second would need 3 to 5. The call returns 0 with len
  // still 4, although three bytes were written.
  EXPECT_EQ(CBase64::Decode("YWJjZGVm", out, &len), 0);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(Hex(out, 4), "61626300");
  len = 1;
  EXPECT_EQ(CBase64::Decode("YQ==", out, &len), 1);
  EXPECT_EQ(len, 1u);
  // Three or more "=" never write past the capacity.
  for (const char* text : {"Y===", "====", "YQ==YQ==", "A=B=C=D="}) {
    unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    for (unsigned long cap = 0; cap <= 3; ++cap) {
      unsigned long l = cap;
      CBase64::Decode(text, buf, &l);
      for (unsigned long i = cap; i < 4; ++i) EXPECT_EQ(buf[i], 0xEE) << text << " cap " << cap;
    }
  }
}

TEST(UtilBase64, StringFormsAndUrlRewrite) {
  EXPECT_EQ(CBase64::Decode(std::string("YQBi")), "a");  // 0x61 0x00 0x62: cut at the zero byte
  EXPECT_EQ(CBase64::Decode(std::string("eyJhIjoxfQ==")), "{\"a\":1}");
  EXPECT_EQ(CBase64::Decode(std::string("YWJj")), "abc");  // fills the buffer, still terminated
  EXPECT_EQ(CBase64::GetDecodeBufferLength("YWJj"), 1);
  EXPECT_EQ(CBase64::GetDecodeBufferLength(""), -2);

  EXPECT_EQ(CBase64::UrlEncode("+/+A=="), "-_-A");
  // Padding fills up to a multiple of four: two characters gain "==", three gain "=". A length of
  // 5 leaves remainder 1, which no padding can complete, and comes back unchanged.
  EXPECT_EQ(CBase64::UrlDecode("-_"), "+/==");
  EXPECT_EQ(CBase64::UrlDecode("abc"), "abc=");
  EXPECT_EQ(CBase64::UrlDecode("abcde"), "abcde");
  EXPECT_EQ(CBase64::UrlDecode("abcd"), "abcd");

  std::string t = "aaa";
  EXPECT_EQ(CBase64::replace_all(t, "a", "aa"), "aaaaaa");  // replacements are not searched again
  EXPECT_EQ(t, "aaaaaa");
  EXPECT_EQ(CBase64::replace_all(t, "", "x"), "aaaaaa");

  // 100 bytes make 34 groups, 136 characters ending in "==", so UrlDecode must restore padding
  // that UrlEncode removed.
  const Bytes data = Random(100);
  std::string std64;
  CBase64::Encode(data.data(), data.size(), std64);
  const std::string back = CBase64::UrlDecode(CBase64::UrlEncode(std64));
  EXPECT_EQ(back, std64);
}

}  // namespace
