/*
 * Checks SHA-1, SHA-256, SM3 and the HMACs over SHA-1 and SM3 against published vectors and
 * OpenSSL. AllForms computes a digest both in one call and through the init, update and final
 * steps, and the tests require each form to give the expected hex text, so a fault in buffering
 * between updates shows up as well as one in the hash itself. The remaining tests pin details
 * callers can observe: state after a full block, the shared result buffer, null returns and the
 * handling of long keys.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tests/utils/TestSupport.h"
#include "utils/Sha1.h"
#include "utils/Sha256.h"
#include "utils/Sm3.h"

using namespace utiltest;

namespace {

enum class Algo { Sha1, Sha256, Sm3 };

// Every way the library offers to compute one digest.
std::vector<std::string> AllForms(Algo a, const Bytes& m) {
  std::vector<std::string> out;
  const unsigned char* d = m.data();
  const int n = static_cast<int>(m.size());
  unsigned char md[32];
  if (a == Algo::Sha1) {
    sha1(d, m.size(), md);
    out.push_back(Hex(md, 20));
    sha1_context c;
    sha1_starts(&c);
    // Pieces of 7 bytes do not line up with the 64-byte block: the tenth covers bytes 63 to 69, so
    // one update has to finish a block and start the next. The 13 and 11 byte pieces in the other
    // branches do the same. An empty message skips the loop, so finish directly follows starts.
    for (size_t i = 0; i < m.size(); i += 7) sha1_update(&c, d + i, std::min<size_t>(7, m.size() - i));
    sha1_finish(&c, md);
    out.push_back(Hex(md, 20));
  } else if (a == Algo::Sha256) {
    // Returns the pointer to the digest, here md, so the result can go straight to Hex.
    out.push_back(Hex(VK_SHA256(d, n, md), 32));
    VKSHA256state_st c;
    VK_SHA256_Init(&c);
    for (size_t i = 0; i < m.size(); i += 13) {
      VK_SHA256_Update(&c, d + i, static_cast<unsigned>(std::min<size_t>(13, m.size() - i)));
    }
    VK_SHA256_Final(&c, md);
    out.push_back(Hex(md, 32));
  } else {
    sm3(d, n, md);
    out.push_back(Hex(md, 32));
    SM3state_st c;
    SM3_Init(&c);
    for (size_t i = 0; i < m.size(); i += 11) SM3_Update(&c, d + i, static_cast<int>(std::min<size_t>(11, m.size() - i)));
    // Takes the digest first and the context second, the reverse of sha1_finish and
    // VK_SHA256_Final.
    SM3_Final(md, &c);
    out.push_back(Hex(md, 32));
  }
  return out;
}

std::string Evp(Algo a, const Bytes& m) {
  const EVP_MD* md = a == Algo::Sha1 ? EVP_sha1() : a == Algo::Sha256 ? EVP_sha256() : EVP_sm3();
  // 64 bytes hold the largest digest EVP produces. len comes back as 20 for SHA-1 and 32 for the
  // other two, so the text has the right length for each.
  unsigned char out[64];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &len, md, nullptr), 1);
  return Hex(out, len);
}

struct Vector {
  Algo algo;
  std::string message;
  // How often message is repeated to form the input, which keeps the million-byte cases out of the
  // table. An empty message stays empty with 1.
  size_t repeat;
  const char* digest;
};

// FIPS 180-4 examples (SHA-1, SHA-256) and GB/T 32905 examples (SM3).
TEST(UtilDigest, PublishedVectors) {
  // 56 bytes, or 448 bits. The 0x80 byte and the 8-byte length no longer fit into the first block
  // (56 + 1 + 8 = 65), so padding spills into a second one.
  const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Vector vectors[] = {
      {Algo::Sha1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Algo::Sha1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Algo::Sha1, abc448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Algo::Sha1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {Algo::Sha256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algo::Sha256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algo::Sha256, abc448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algo::Sha256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algo::Sm3, "", 1, "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
      {Algo::Sm3, "abc", 1, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {Algo::Sm3, "abcd", 16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const auto& v : vectors) {
    std::string text;
    for (size_t i = 0; i < v.repeat; ++i) text += v.message;
    for (const auto& got : AllForms(v.algo, Str(text))) {
      EXPECT_EQ(got, v.digest) << "message " << v.message << " x" << v.repeat;
    }
  }
}

// The lengths around the padding switch (55/56 bytes) and block edges, and
// random lengths, agree with OpenSSL in every form.
TEST(UtilDigest, AgreesWithOpenSslOnManyLengths) {
  // 119 and 120 are the same switch one block later: 119 + 9 is exactly 128, while 120 needs a
  // third block.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
  // The first term is a multiple of 17 up to 4335 and the second adds 0 to 255, so lengths reach
  // 4590.
  for (int i = 0; i < 40; ++i) lengths.push_back(static_cast<size_t>(Random(2)[0]) * 17 + Random(1)[0]);
  for (Algo a : {Algo::Sha1, Algo::Sha256, Algo::Sm3}) {
    for (size_t n : lengths) {
      const Bytes m = Random(n);
      const std::string expected = Evp(a, m);
      for (const auto& got : AllForms(a, m)) EXPECT_EQ(got, expected) << "length " << n;
    }
  }
}

TEST(UtilDigest, Sm3SingleCallStateAndFinalOnNothing) {
  // Update of 64 bytes leaves no pending byte: only the marker is recorded.
  SM3state_st c;
  SM3_Init(&c);
  Bytes m(64, 'x');
  SM3_Update(&c, m.data(), 64);
  EXPECT_EQ(c.num, 1u);
  // SM3 padding begins with a single 1 bit. It already sits at the top of the first word although
  // SM3_Final has not run, so Final must not depend on adding it after a full block.
  EXPECT_EQ(c.block[0], 0x80000000u);
  // Final with nothing ever absorbed gives the empty-message digest.
  unsigned char md[32];
  // The same context is used again without a Final, so SM3_Init has to clear what the 64-byte
  // update left behind.
  SM3_Init(&c);
  SM3_Final(md, &c);
  EXPECT_EQ(Hex(md, 32), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b");
}

TEST(UtilDigest, Sha256SharedBufferWhenNoOutput) {
  // With a null output the digest goes to a buffer that the function supplies, and the next such
  // call returns the same address with new content. The first result therefore has to be read
  // before the second call.
  const unsigned char* first = VK_SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);
  EXPECT_EQ(Hex(first, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const unsigned char* second = VK_SHA256(nullptr, 0, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Hex(second, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A null message is accepted with length 0, but a negative length gives a null result.
  EXPECT_EQ(VK_SHA256(nullptr, -1, nullptr), nullptr);
}

struct HmacCase {
  Bytes key;
  Bytes data;
  const char* sha1;  // RFC 2202, or null
};

// RFC 2202 (HMAC-SHA1) and the keys and messages of RFC 4231 (whose
// HMAC-SHA-256 results do not apply here: the library's HMACs are SHA-1
// and SM3, checked against OpenSSL's HMAC on the same inputs).
TEST(UtilDigest, HmacVectorsAndOpenSsl) {
  // Key lengths fall on both sides of the 64-byte block. HMAC pads a key of up to 64 bytes with
  // zeros and replaces a longer one by its digest, so the 64 and 65 byte keys take different
  // paths.
  const HmacCase cases[] = {
      {Bytes(20, 0x0b), Str("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Str("Jefe"), Str("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {H("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(80, 0xaa), Str("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa), Str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {Bytes(131, 0xaa), Str("Test Using Larger Than Block-Size Key - Hash Key First"), nullptr},
      {Bytes(131, 0xaa),
       Str("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
           "be hashed before being used by the HMAC algorithm."),
       nullptr},
      {Bytes(64, 0x11), Bytes(), nullptr},
      {Bytes(65, 0x22), Random(300), nullptr},
  };
  for (const auto& c : cases) {
    // out serves both HMACs: SHA-1 fills 20 bytes and SM3 all 32, so each comparison names its own
    // length.
    unsigned char out[32], ref[64];
    unsigned int refLen = 0;
    sha1_hmac(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
    ASSERT_NE(HMAC(EVP_sha1(), c.key.data(), static_cast<int>(c.key.size()), c.data.data(), c.data.size(), ref,
                   &refLen),
              nullptr);
    EXPECT_EQ(Hex(out, 20), Hex(ref, refLen));
    if (c.sha1 != nullptr) {
      EXPECT_EQ(Hex(out, 20), c.sha1);
    }

    // Streaming form, and a second message under the same key after reset.
    sha1_context ctx;
    sha1_hmac_starts(&ctx, c.key.data(), c.key.size());
    sha1_hmac_update(&ctx, c.data.data(), c.data.size());
    sha1_hmac_finish(&ctx, out);
    EXPECT_EQ(Hex(out, 20), Hex(ref, refLen));
    // Takes no key: the context has to retain what it needs from sha1_hmac_starts, even after
    // finish. The same data must then give the same MAC again.
    sha1_hmac_reset(&ctx);
    sha1_hmac_update(&ctx, c.data.data(), c.data.size());
    sha1_hmac_finish(&ctx, out);
    EXPECT_EQ(Hex(out, 20), Hex(ref, refLen));

    ASSERT_NE(HMAC(EVP_sm3(), c.key.data(), static_cast<int>(c.key.size()), c.data.data(), c.data.size(), ref,
                   &refLen),
              nullptr);
    // On success the return value is the output pointer itself.
    EXPECT_EQ(sm3_hmac(c.key.data(), static_cast<int>(c.key.size()), c.data.data(), static_cast<int>(c.data.size()),
                       out),
              out);
    EXPECT_EQ(Hex(out, 32), Hex(ref, refLen));
  }
}

TEST(UtilDigest, LongKeyEqualsItsDigestAsKey) {
  // 65 bytes is the shortest key that gets hashed first. Using its digest as the key, 20 bytes for
  // SHA-1 and 32 for SM3, must therefore give the same MAC.
  const Bytes key = Random(65), data = Random(40);
  unsigned char a[32], b[32], kd[32];
  sha1_hmac(key.data(), key.size(), data.data(), data.size(), a);
  sha1(key.data(), key.size(), kd);
  sha1_hmac(kd, 20, data.data(), data.size(), b);
  EXPECT_EQ(Hex(a, 20), Hex(b, 20));
  sm3_hmac(key.data(), 65, data.data(), 40, a);
  sm3(key.data(), 65, kd);
  sm3_hmac(kd, 32, data.data(), 40, b);
  EXPECT_EQ(Hex(a, 32), Hex(b, 32));
  // Unlike VK_SHA256, a null output yields null and not a shared buffer; a negative data length is
  // refused in the same way.
  EXPECT_EQ(sm3_hmac(key.data(), 65, data.data(), 40, nullptr), nullptr);
  EXPECT_EQ(sm3_hmac(key.data(), 65, data.data(), -1, a), nullptr);
}

}  // namespace
