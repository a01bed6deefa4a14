/*
 * Checks the hash, HMAC, PBKDF2 and Base64 wrappers. Tables of known answers drive parameterised
 * tests for the digests, HMACs and PBKDF2, while single tests cover BLAKE2b, Base64 and the Keccak
 * primitives. Where fixed answers would cover too little, results are compared with OpenSSL or
 * with the same message fed in another way. The HMAC functions are used twice: on their own, and
 * handed to PBKDF2 as its pseudorandom function. Next to the successful calls stand refused ones,
 * mostly with null pointers or zero lengths.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtilBase64.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilKeccak.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;
using DigestFn = CommUtilRet (*)(const uint8_t*, uint64_t, uint8_t*, uint64_t*);

struct DigestVector {
  const char* name;
  DigestFn fn;
  // Plain text, not hex. Its length is taken with strlen, so a message holding a zero byte cannot
  // be listed here.
  const char* data;
  const char* digest;
};

// Test names carry the case; parameters print as their name, not as bytes.
void PrintTo(const DigestVector& v, std::ostream* os) { *os << v.name; }

const DigestVector kDigests[] = {
    {"sha1_abc", CommUtil_sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha256_abc", CommUtil_sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_empty", CommUtil_sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha512_abc", CommUtil_sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
    {"ripemd160_abc", CommUtil_ripemd160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"sm3_abc", CommUtil_sm3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    // Keccak submission padding, not FIPS 202 SHA3-256 (3a985da7...1532).
    {"keccak256_abc", CommUtil_sha3, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    {"keccak256_fox", CommUtil_sha3, "The quick brown fox jumps over the lazy dog",
     "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
};

class DigestTable : public ::testing::TestWithParam<DigestVector> {};

// The 64-byte buffer fits the longest digest in the table, SHA-512. Comparing the hex of the
// reported length checks size and content together: a wrong length gives a string of another size.
TEST_P(DigestTable, KnownAnswer) {
  const DigestVector& v = GetParam();
  const size_t n = std::strlen(v.data);
  uint8_t out[64];
  uint64_t len = sizeof out;
  ASSERT_EQ(v.fn(reinterpret_cast<const uint8_t*>(v.data), n, out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out, len), v.digest);
  EXPECT_EQ(v.fn(reinterpret_cast<const uint8_t*>(v.data), n, out, nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

INSTANTIATE_TEST_SUITE_P(All, DigestTable, ::testing::ValuesIn(kDigests),
                         [](const ::testing::TestParamInfo<DigestVector>& i) { return std::string(i.param.name); });

// The wrapper refuses a zero length even with a valid pointer, and a null pointer even with a
// nonzero length. Init followed directly by Finalize shows that the refusal comes from the wrapper
// and not from the sponge.
TEST(CommUtilKeccak, EmptyInputIsAnArgumentError) {
  uint8_t out[32];
  uint64_t len = sizeof out;
  const uint8_t x = 0;
  EXPECT_EQ(CommUtil_sha3(&x, 0, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sha3(nullptr, 1, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  // The primitives still hash the empty string.
  sha3_context ctx;
  sha3_Init256(&ctx);
  EXPECT_EQ(Hex(sha3_Finalize(&ctx), 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

// The sponge differs from FIPS 202 only in the pad byte: turning 0x01 into
// 0x06 in the context must give OpenSSL's SHA3 for every length, across
// several rate blocks, for each output size.
TEST(CommUtilKeccak, SpongeMatchesFips202WhenPaddedLikeIt) {
  struct Variant {
    void (*init)(sha3_context*);
    const EVP_MD* md;
    size_t len;
  };
  // The output size fixes the rate, the bytes absorbed per block: 200 minus twice the output, so
  // 136, 104 and 72 bytes for the three variants.
  const Variant variants[] = {{sha3_Init256, EVP_sha3_256(), 32}, {sha3_Init384, EVP_sha3_384(), 48},
                              {sha3_Init512, EVP_sha3_512(), 64}};
  Bytes msg(420);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const Variant& v : variants) {
    // Steps of 13 share no factor with 8, so the lengths end at every offset within an 8-byte
    // word. The longest is 32 * 13 = 416, just past three 136-byte blocks (408).
    for (size_t n = 0; n <= msg.size(); n += 13) {
      sha3_context ctx;
      v.init(&ctx);
      // Feed in uneven pieces to cross word and block edges.
      size_t done = 0, step = 1;
      while (done < n) {
        const size_t take = std::min(step, n - done);
        sha3_Update(&ctx, msg.data() + done, take);
        done += take;
        // Yields piece sizes between 1 and 17, starting 1, 4, 13, 6, 2, 7, so pieces begin and end
        // at changing offsets; the min above cuts the last one to what is left.
        step = step * 3 % 17 + 1;
      }
      // Saved collects the bytes of the unfinished word and byteIndex counts them, so the shift
      // reaches the place where Finalize puts its pad byte. There 0x01 ^ 0x07 = 0x06; with three
      // bytes pending the shift is 24. This must come after the last Update and before Finalize,
      // or it would alter message bytes instead of the padding.
      ctx.saved ^= static_cast<uint64_t>(0x07) << (8 * ctx.byteIndex);
      const uint8_t* ours = sha3_Finalize(&ctx);
      uint8_t ref[64];
      unsigned int refLen = 0;
      ASSERT_EQ(EVP_Digest(msg.data(), n, ref, &refLen, v.md, nullptr), 1);
      // Finalize returns only a pointer, so the table supplies the length for our side while
      // OpenSSL reports its own.
      ASSERT_EQ(Hex(ours, v.len), Hex(ref, refLen)) << "length " << n << " output " << v.len;
    }
  }
}

// Whole input words go in a lane at a time: one call must equal the same
// message fed a byte at a time, from every starting offset in a word.
TEST(CommUtilKeccak, OneCallEqualsByteAtATime) {
  Bytes msg(300);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 11 + 5);
  for (size_t lead = 0; lead < 8; ++lead) {
    // Starting at lead keeps n - lead from wrapping below zero; the first round makes the second
    // Update empty, which must change nothing.
    for (size_t n = lead; n <= msg.size(); n += 7) {
      sha3_context whole, bytes;
      sha3_Init256(&whole);
      sha3_Init256(&bytes);
      sha3_Update(&whole, msg.data(), lead);
      // With lead 3, the first call leaves three bytes in the pending word, so this one must add
      // five more before it can take whole words.
      sha3_Update(&whole, msg.data() + lead, n - lead);
      for (size_t i = 0; i < n; ++i) sha3_Update(&bytes, msg.data() + i, 1);
      const std::string a = Hex(sha3_Finalize(&whole), 32);
      ASSERT_EQ(a, Hex(sha3_Finalize(&bytes), 32)) << "lead " << lead << " length " << n;
    }
  }
}

// Key and data are byte vectors because several cases repeat one byte value many times. The
// function type is the one PBKDF2 takes, so the functions proven here can serve as its PRF.
struct HmacVector {
  const char* name;
  CommUtil_PrfFunc fn;
  Bytes key;
  Bytes data;
  const char* mac;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type.
void PrintTo(const HmacVector& v, std::ostream* os) { *os << v.name; }

// The cases numbered 6 use keys longer than the hash block, 80 bytes against 64 for SHA-1 and 131
// against 128 for SHA-512; HMAC replaces such a key by its hash.
const HmacVector kHmacs[] = {
    // RFC 2202 cases 1, 2, 3, 6
    {"sha1_1", CommUtil_hmac_sha1, Bytes(20, 0x0b), B("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1_2", CommUtil_hmac_sha1, B("Jefe"), B("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha1_3", CommUtil_hmac_sha1, Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"sha1_6", CommUtil_hmac_sha1, Bytes(80, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    // RFC 4231 cases 1, 2, 6
    {"sha256_1", CommUtil_hmac_sha256, Bytes(20, 0x0b), B("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha256_2", CommUtil_hmac_sha256, B("Jefe"), B("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha256_6", CommUtil_hmac_sha256, Bytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"sha512_1", CommUtil_hmac_sha512, Bytes(20, 0x0b), B("Hi There"),
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1"
     "702e696c203a126854"},
    {"sha512_2", CommUtil_hmac_sha512, B("Jefe"), B("what do ya want for nothing?"),
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b"
     "4b636e070a38bce737"},
    {"sha512_6", CommUtil_hmac_sha512, Bytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0a"
     "ec8b915a985d786598"},
};

class HmacTable : public ::testing::TestWithParam<HmacVector> {};

TEST_P(HmacTable, KnownAnswer) {
  const HmacVector& v = GetParam();
  uint8_t out[64];
  uint64_t len = sizeof out;
  ASSERT_EQ(v.fn(v.key.data(), v.key.size(), v.data.data(), v.data.size(), out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out, len), v.mac);
  // An empty message is refused.
  EXPECT_EQ(v.fn(v.key.data(), v.key.size(), v.data.data(), 0, out, &len), COMMUTIL_RET_ARGUMENTBAD);
}

INSTANTIATE_TEST_SUITE_P(All, HmacTable, ::testing::ValuesIn(kHmacs),
                         [](const ::testing::TestParamInfo<HmacVector>& i) { return std::string(i.param.name); });

// An empty key may be given as a null pointer with length 0, while an empty message is refused.
// The expected value is computed by OpenSSL at run time; EVP_Q_mac returns null on failure, hence
// the check before the comparison.
TEST(CommUtilHmac, EmptyKeyIsAllowed) {
  // HMAC-SHA-256 with an empty key and message "abc", cross-checked below.
  const Bytes msg = B("abc");
  uint8_t ours[32], ref[32];
  uint64_t len = sizeof ours;
  ASSERT_EQ(CommUtil_hmac_sha256(nullptr, 0, msg.data(), msg.size(), ours, &len), COMMUTIL_RET_OK);
  size_t refLen = sizeof ref;
  ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, "", 0, msg.data(), msg.size(), ref, sizeof ref,
                      &refLen),
            nullptr);
  EXPECT_EQ(Hex(ours, len), Hex(ref, refLen));
}

// Password and salt are byte vectors, not C strings, because the nul case has a zero byte inside
// both.
struct Pbkdf2Vector {
  const char* name;
  Bytes password;
  Bytes salt;
  uint64_t iterations;
  uint64_t bits;
  const char* dk;
};

void PrintTo(const Pbkdf2Vector& v, std::ostream* os) { *os << v.name; }

// RFC 6070 (HMAC-SHA-1); the 21-byte case derives a second block.
const Pbkdf2Vector kPbkdf2[] = {
    {"c1", B("password"), B("salt"), 1, 160, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"c2", B("password"), B("salt"), 2, 160, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"c4096", B("password"), B("salt"), 4096, 160, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {"long", B("passwordPASSWORDpassword"), B("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096, 200,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {"nul", Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 0, 'l', 't'}, 4096, 128,
     "56fa6aa75548099dcc37d7f03425e0c3"},
    {"bits161", B("password"), B("salt"), 2, 161, "eae4a8f07070c1bf8edfc23e74ea361ad624285475"},
};

class Pbkdf2Table : public ::testing::TestWithParam<Pbkdf2Vector> {};

TEST_P(Pbkdf2Table, KnownAnswer) {
  const Pbkdf2Vector& v = GetParam();
  // Bits are rounded up to whole bytes: 160 gives 20 and 161 gives (161 + 7) / 8 = 21. The extra
  // byte comes out whole, ca in the expected value, and is not masked down to its one requested
  // bit.
  const size_t dkLen = (v.bits + 7) / 8;
  Bytes out(dkLen);  // exactly the derived key: nothing may land behind it
  uint64_t len = out.size();
  // The 20 is the output size of HMAC-SHA-1 in bytes and has to match the function passed before
  // it.
  ASSERT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, v.password.data(), v.password.size(), v.salt.data(), v.salt.size(),
                            v.iterations, v.bits, out.data(), &len),
            COMMUTIL_RET_OK);
  EXPECT_EQ(len, dkLen);
  EXPECT_EQ(Hex(out), v.dk);
}

INSTANTIATE_TEST_SUITE_P(Rfc6070, Pbkdf2Table, ::testing::ValuesIn(kPbkdf2),
                         [](const ::testing::TestParamInfo<Pbkdf2Vector>& i) { return std::string(i.param.name); });

TEST(CommUtilPbkdf2, ArgumentsAndOtherPrfs) {
  const Bytes pw = B("password"), salt = B("salt");
  uint8_t out[64];
  uint64_t len = sizeof out;
  // Resets the length before the call, so a failed call cannot affect the next one. Salt and
  // output stay fixed, and len is captured by reference, so it holds the result size after a
  // successful run.
  auto run = [&](CommUtil_PrfFunc f, uint64_t h, const uint8_t* p, uint64_t pl, uint64_t c, uint64_t bits) {
    len = sizeof out;
    return CommUtil_pbkdf2(f, h, p, pl, salt.data(), salt.size(), c, bits, out, &len);
  };
  // The next six calls each spoil one argument: function, its output size, password pointer,
  // password length, iteration count and requested bits.
  EXPECT_EQ(run(nullptr, 20, pw.data(), pw.size(), 1, 160), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(run(CommUtil_hmac_sha1, 0, pw.data(), pw.size(), 1, 160), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(run(CommUtil_hmac_sha1, 20, nullptr, pw.size(), 1, 160), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(run(CommUtil_hmac_sha1, 20, pw.data(), 0, 1, 160), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(run(CommUtil_hmac_sha1, 20, pw.data(), pw.size(), 0, 160), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(run(CommUtil_hmac_sha1, 20, pw.data(), pw.size(), 1, 0), COMMUTIL_RET_ARGUMENTBAD);
  // hLen that does not match the function would mix in stale bytes.
  EXPECT_EQ(run(CommUtil_hmac_sha1, 32, pw.data(), pw.size(), 1, 160), COMMUTIL_RET_ARGUMENTBAD);
  // An empty salt is fine.
  len = sizeof out;
  // Called directly because the lambda always passes the nonempty salt.
  EXPECT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, pw.data(), pw.size(), nullptr, 0, 1, 160, out, &len),
            COMMUTIL_RET_OK);

  // SHA-256 and SHA-512 agree with OpenSSL's PBKDF2.
  struct {
    CommUtil_PrfFunc f;
    uint64_t h;
    const EVP_MD* md;
  } prfs[] = {{CommUtil_hmac_sha256, 32, EVP_sha256()}, {CommUtil_hmac_sha512, 64, EVP_sha512()}};
  for (const auto& p : prfs) {
    // Fifty bytes test both ways of filling the output: SHA-256 needs a second block for the last
    // 18 bytes, while SHA-512 has its single 64-byte block cut short.
    uint8_t ref[50];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pw.data()), static_cast<int>(pw.size()), salt.data(),
                                static_cast<int>(salt.size()), 3, p.md, sizeof ref, ref),
              1);
    ASSERT_EQ(run(p.f, p.h, pw.data(), pw.size(), 3, 8 * sizeof ref), COMMUTIL_RET_OK);
    EXPECT_EQ(Hex(out, len), Hex(ref, sizeof ref));
  }
}

// The output length is passed by value and may be 1 to 64. It is an input to BLAKE2b itself, so
// the 32-byte digest is no prefix of the 64-byte one, as the two expected values show.
TEST(CommUtilBlake2b, KnownAnswersAndLengths) {
  const Bytes abc = B("abc");
  uint8_t out[64];
  ASSERT_EQ(CommUtil_blake2b(abc.data(), abc.size(), out, 64), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out, 64),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
            "f1925ab92386edd4009923");
  ASSERT_EQ(CommUtil_blake2b(abc.data(), abc.size(), out, 32), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out, 32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // A null output pointer still returns success, so the return code alone does not tell a caller
  // that a digest was delivered.
  EXPECT_EQ(CommUtil_blake2b(abc.data(), abc.size(), nullptr, 32), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_blake2b(abc.data(), abc.size(), out, 0), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_blake2b(abc.data(), abc.size(), out, 65), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_blake2b(abc.data(), 0, out, 32), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_blake2b(nullptr, 3, out, 32), COMMUTIL_RET_ARGUMENTBAD);
}

// The six inputs cover both tail lengths and full groups. Encoding reports the terminator too, so
// one byte gives four characters and a length of 5; decoding takes the length without it and
// returns only the data bytes, here 1.
TEST(CommUtilBase64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    const Bytes data = B(v.first);
    char text[16];
    uint64_t len = sizeof text;
    ASSERT_EQ(CommUtil_EncodeBase64(data.data(), data.size(), text, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, std::strlen(v.second) + 1);  // the NUL counts
    EXPECT_STREQ(text, v.second);
    uint8_t back[16];
    uint64_t backLen = sizeof back;
    ASSERT_EQ(CommUtil_DecodeBase64(v.second, std::strlen(v.second), back, &backLen), COMMUTIL_RET_OK);
    EXPECT_EQ(Bytes(back, back + backLen), data);
  }
}

TEST(CommUtilBase64, LongInputIsOneLineAndDecodingChecksTheAlphabet) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
  char text[200];
  uint64_t len = sizeof text;
  ASSERT_EQ(CommUtil_EncodeBase64(data.data(), data.size(), text, &len), COMMUTIL_RET_OK);
  // 100 bytes make 34 groups of three, the last one padded, so 34 * 4 = 136 characters plus the
  // terminator.
  EXPECT_EQ(len, 137u);
  EXPECT_EQ(std::strlen(text), 136u);
  EXPECT_EQ(std::strchr(text, '\n'), nullptr);

  // Line breaks in the input are skipped.
  std::string broken(text);
  // Position 64 lies between two groups of four characters, where line-wrapped Base64 commonly
  // breaks.
  broken.insert(64, "\n");
  uint8_t back[128];
  uint64_t backLen = sizeof back;
  ASSERT_EQ(CommUtil_DecodeBase64(broken.c_str(), broken.size(), back, &backLen), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(back, back + backLen), data);

  backLen = sizeof back;
  // The length 8 is valid, so only the character outside the alphabet can cause the failure. The
  // next call has valid characters but five of them, which leaves a group incomplete.
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9v*mFy", 8, back, &backLen), COMMUTIL_RET_CRYPTO_CALC_FAIL);
  backLen = sizeof back;
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9vY", 5, back, &backLen), COMMUTIL_RET_CRYPTO_CALC_FAIL);
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9v", 0, back, &backLen), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_EncodeBase64(data.data(), 0, text, &len), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
