/*
 * Checks the elliptic curve wrappers for key derivation, point arithmetic, signing, verification
 * and key recovery. A table with the constants of three curves drives tests that run the same
 * steps on secp256k1, P-256 and SM2; Ed25519 has its own tests with published vectors. ECDSA
 * signatures are checked by their properties and by an equation computed separately with OpenSSL's
 * group operations, which also covers SM2, where the wrapper offers no verification. The last test
 * records which error a curve identifier gives for operations it does not offer.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;

struct CurveCase {
  const char* name;
  uint32_t id;
  const char* gx;
  const char* gy;
  // Group order n as 32 big-endian bytes in hex. Tests also derive n - 1 and n / 2 from it.
  const char* order;
  uint8_t gPrefix;  // compressed prefix of the generator
};

// Test names carry the case; parameters print as their name, not as bytes.
void PrintTo(const CurveCase& v, std::ostream* os) { *os << v.name; }

// The prefix follows from the parity of y: the secp256k1 value ends in b8, which is even and gives
// 02, while the P-256 value ends in f5, which is odd and gives 03.
const CurveCase kCurves[] = {
    {"secp256k1", COMMUTIL_CURVE_SECP256K1, "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 0x02},
    {"p256", COMMUTIL_CURVE_P256, "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 0x03},
    {"sm2", COMMUTIL_CURVE_SM2, "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7",
     "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
     "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123", 0x02},
};

// Builds a 32-byte big-endian scalar whose value is the given byte, so 0 to 255.
Bytes Scalar(uint8_t last) {
  Bytes s(32, 0);
  s[31] = last;
  return s;
}

// Returns x and y as 64 bytes without a leading format byte. EXPECT is used because ASSERT needs a
// function returning void, so after a failure the caller still continues.
Bytes PublicOf(uint32_t id, const Bytes& priv) {
  Bytes pub(64);
  uint64_t len = pub.size();
  EXPECT_EQ(CommUtil_ec_private2public_ex(id, priv.data(), priv.size(), pub.data(), &len), COMMUTIL_RET_OK);
  pub.resize(len);
  return pub;
}

// R = (e/s) G + (r/s) Q must have x = r (mod n): the ECDSA verification
// equation, written out with the group operations.
bool SignatureEquationHolds(int nid, const Bytes& pub, const Bytes& hash, const uint8_t* rs) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
  BN_CTX* ctx = BN_CTX_new();
  // Borrowed from the group, so it is not freed here and must not be used after the group is gone.
  const BIGNUM* n = EC_GROUP_get0_order(g);
  BIGNUM* r = BN_bin2bn(rs, 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs + 32, 32, nullptr);
  BIGNUM* e = BN_bin2bn(hash.data(), 32, nullptr);
  // Null when s has no inverse, for example when s is 0; the chain below tests this first.
  BIGNUM* w = BN_mod_inverse(nullptr, s, n, ctx);
  BIGNUM* x = BN_new();
  EC_POINT* q = EC_POINT_new(g);
  EC_POINT* R = EC_POINT_new(g);
  // OpenSSL expects the byte 04 in front of an uncompressed point, while the keys here are bare
  // coordinates.
  Bytes enc{0x04};
  enc.insert(enc.end(), pub.begin(), pub.end());
  // The order matters: e becomes e/s while w still holds the inverse of s, and only then is w
  // overwritten with r/s. The x coordinate is a field element, not a number mod n, so it is
  // reduced before it is compared with r. The chain stops at the first step that fails.
  const bool ok = w != nullptr && BN_mod_mul(e, e, w, n, ctx) == 1 && BN_mod_mul(w, r, w, n, ctx) == 1 &&
                  EC_POINT_oct2point(g, q, enc.data(), enc.size(), ctx) == 1 &&
                  EC_POINT_mul(g, R, e, q, w, ctx) == 1 &&
                  EC_POINT_get_affine_coordinates(g, R, x, nullptr, ctx) == 1 && BN_nnmod(x, x, n, ctx) == 1 &&
                  BN_cmp(x, r) == 0;
  // There is no early return above, so these run on failure too; the OpenSSL free functions accept
  // a null w.
  BN_free(r);
  BN_free(s);
  BN_free(e);
  BN_free(w);
  BN_free(x);
  EC_POINT_free(q);
  EC_POINT_free(R);
  BN_CTX_free(ctx);
  EC_GROUP_free(g);
  return ok;
}

class CurveTable : public ::testing::TestWithParam<CurveCase> {};

// Private key 1 must give the generator itself, so the table's coordinates test key derivation
// directly. Compressing that point keeps x and one parity byte, 33 bytes in total, and
// decompressing has to find the same y again.
TEST_P(CurveTable, GeneratorCompressionAndOrder) {
  const CurveCase& c = GetParam();
  const Bytes g = H(std::string(c.gx) + c.gy);
  EXPECT_EQ(Hex(PublicOf(c.id, Scalar(1))), Hex(g));
  // Only the low 8 bits of the identifier count.
  EXPECT_EQ(Hex(PublicOf(c.id | 0x100, Scalar(1))), Hex(g));

  uint8_t comp[33];
  uint64_t len = sizeof comp;
  ASSERT_EQ(CommUtil_ec_point2compress_ex(c.id, g.data(), 64, comp, &len), COMMUTIL_RET_OK);
  ASSERT_EQ(len, 33u);
  EXPECT_EQ(comp[0], c.gPrefix);
  EXPECT_EQ(Hex(comp + 1, 32), c.gx);
  uint8_t back[64];
  len = sizeof back;
  ASSERT_EQ(CommUtil_ec_compress2point_ex(c.id, comp, 33, back, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(back, len), Hex(g));

  uint8_t order[32];
  len = sizeof order;
  ASSERT_EQ(CommUtil_ec_get_order_ex(c.id, order, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(order, len), c.order);
}

TEST_P(CurveTable, PointArithmetic) {
  const CurveCase& c = GetParam();
  const Bytes g = PublicOf(c.id, Scalar(1)), g2 = PublicOf(c.id, Scalar(2));
  uint8_t sum[64];
  uint64_t len = sizeof sum;
  // Adding a point to itself is the doubling case, which needs a different formula from adding
  // distinct points; private key 2 supplies the expected value.
  ASSERT_EQ(CommUtil_ec_point_add_ex(c.id, g.data(), 64, g.data(), 64, sum, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(sum, len), Hex(g2));

  // (n - 1) G = -G: the sum is the point at infinity, written as nothing.
  Bytes nMinus1 = H(c.order);
  // Subtracting from the last byte alone is enough: the orders end in 41, 51 and 23, so there is
  // no borrow.
  nMinus1[31] -= 1;
  const Bytes negG = PublicOf(c.id, nMinus1);
  len = sizeof sum;
  ASSERT_EQ(CommUtil_ec_point_add_ex(c.id, g.data(), 64, negG.data(), 64, sum, &len), COMMUTIL_RET_OK);
  // Infinity is reported as success with length 0, so a caller has to look at the length as well
  // as the return code.
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(c.id, g.data(), 64), COMMUTIL_RET_OK);  // 0: a real point
  // Coordinates of the right size that satisfy none of the curve equations, so the failures below
  // come from the check on the point and not from a length check.
  const Bytes offCurve(64, 0x01);
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(c.id, offCurve.data(), 64), COMMUTIL_RET_CRYPTO_CALC_FAIL);
  len = sizeof sum;
  EXPECT_EQ(CommUtil_ec_point2compress_ex(c.id, offCurve.data(), 64, sum, &len), COMMUTIL_RET_CRYPTO_CALC_FAIL);
  EXPECT_EQ(CommUtil_ec_point_add_ex(c.id, g.data(), 64, offCurve.data(), 64, sum, &len),
            COMMUTIL_RET_CRYPTO_CALC_FAIL);

  // Scalars 0 and n are no keys.
  len = sizeof sum;
  EXPECT_EQ(CommUtil_ec_private2public_ex(c.id, Scalar(0).data(), 32, sum, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
  EXPECT_EQ(CommUtil_ec_private2public_ex(c.id, H(c.order).data(), 32, sum, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
  // A wrong length is an argument error, while a scalar of the right length but outside 1 to n - 1
  // fails later, at initialisation.
  EXPECT_EQ(CommUtil_ec_private2public_ex(c.id, Scalar(1).data(), 31, sum, &len), COMMUTIL_RET_ARGUMENTBAD);
}

TEST_P(CurveTable, EcdsaSignaturesAreLowSAndCanonical) {
  const CurveCase& c = GetParam();
  Bytes priv(32);
  // A fixed key whose first byte is 01, so it lies below the three orders, which start with ff.
  for (size_t i = 0; i < priv.size(); ++i) priv[i] = static_cast<uint8_t>(0x11 * (i % 7) + 1);
  const Bytes pub = PublicOf(c.id, priv);
  Bytes halfN = H(c.order);
  // n / 2, rounded down
  for (size_t i = 0, carry = 0; i < 32; ++i) {
    // Long division from the most significant byte: the remainder of one byte is worth 256 in the
    // next. For example 03 00 becomes 01 with carry 1, then 256 / 2 = 80 in hex.
    const unsigned v = halfN[i] + 256 * static_cast<unsigned>(carry);
    halfN[i] = static_cast<uint8_t>(v / 2);
    carry = v % 2;
  }
  for (int round = 0; round < 20; ++round) {
    const Bytes hash(32, static_cast<uint8_t>(round * 13 + 1));
    uint8_t sig[64];
    uint64_t len = sizeof sig;
    ASSERT_EQ(CommUtil_ec_signature_ex(c.id, priv.data(), 32, pub.data(), 64, hash.data(), 32, sig, &len),
              COMMUTIL_RET_OK);
    ASSERT_EQ(len, 64u);
    // Hex strings of equal length sort like the numbers they show. For a valid s, n - s is valid
    // as well; keeping the lower half leaves one form.
    EXPECT_LE(Hex(sig + 32, 32), Hex(halfN));
    // With the low s above, these checks mean that r and s each take exactly 32 bytes as DER
    // integers: the top bit is clear, so no zero byte is added, and there is no leading zero that
    // could be dropped.
    EXPECT_LT(sig[0], 0x80);
    EXPECT_FALSE(sig[0] == 0 && sig[1] < 0x80);
    EXPECT_FALSE(sig[32] == 0 && sig[33] < 0x80);

    if (c.id == COMMUTIL_CURVE_SM2) {
      // No verification on this curve here; check the signature equation.
      EXPECT_EQ(CommUtil_ec_verify_signature_ex(c.id, pub.data(), 64, hash.data(), 32, sig, 64),
                COMMUTIL_RET_ARGUMENTBAD);
      EXPECT_TRUE(SignatureEquationHolds(NID_sm2, pub, hash, sig));
      Bytes wrong = hash;
      // One flipped bit must break the equation, which shows that the helper can also say no.
      wrong[3] ^= 1;
      EXPECT_FALSE(SignatureEquationHolds(NID_sm2, pub, wrong, sig));
      // Recovery is skipped as well, since the wrapper refuses it for this curve.
      continue;
    }
    EXPECT_EQ(CommUtil_ec_verify_signature_ex(c.id, pub.data(), 64, hash.data(), 32, sig, 64), COMMUTIL_RET_OK);
    // A second judgement that does not rely on the wrapper's own verification.
    EXPECT_TRUE(SignatureEquationHolds(c.id == COMMUTIL_CURVE_P256 ? NID_X9_62_prime256v1 : NID_secp256k1, pub, hash, sig));
    Bytes wrong = hash;
    wrong[5] ^= 1;
    EXPECT_EQ(CommUtil_ec_verify_signature_ex(c.id, pub.data(), 64, wrong.data(), 32, sig, 64),
              COMMUTIL_RET_CRYPTO_CALC_FAIL);

    // Exactly one recovery id gives the signer's key.
    int matches = 0;
    // The id picks one of the two points that share the x coordinate r. The other choice leads to
    // another key or an error, so it must not count as a match.
    for (uint32_t recid = 0; recid < 2; ++recid) {
      uint8_t rec[64];
      uint64_t recLen = sizeof rec;
      const CommUtilRet r = CommUtil_ec_recover_public_ex(c.id, recid, hash.data(), 32, sig, 64, rec, &recLen);
      if (r == COMMUTIL_RET_OK && Hex(rec, recLen) == Hex(pub)) ++matches;
    }
    EXPECT_EQ(matches, 1);
  }
}

// A public key handed to the signer is compared with the private key, and a mismatch stops the
// signature. Null with length 0 skips that comparison, while a key of the wrong length, here 63
// bytes, is already an argument error.
TEST_P(CurveTable, SigningChecksTheGivenPublicKey) {
  const CurveCase& c = GetParam();
  const Bytes priv = Scalar(7), other = PublicOf(c.id, Scalar(8)), hash(32, 9);
  uint8_t sig[64];
  uint64_t len = sizeof sig;
  EXPECT_EQ(CommUtil_ec_signature_ex(c.id, priv.data(), 32, other.data(), 64, hash.data(), 32, sig, &len),
            COMMUTIL_RET_CRYPTO_INIT_FAIL);
  // Without a public key it signs; any nonzero hash length is taken.
  EXPECT_EQ(CommUtil_ec_signature_ex(c.id, priv.data(), 32, nullptr, 0, hash.data(), 20, sig, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_ec_signature_ex(c.id, priv.data(), 32, nullptr, 0, hash.data(), 0, sig, &len),
            COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_ec_signature_ex(c.id, priv.data(), 32, other.data(), 63, hash.data(), 32, sig, &len),
            COMMUTIL_RET_ARGUMENTBAD);
}

INSTANTIATE_TEST_SUITE_P(All, CurveTable, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.name); });

TEST(EcRecovery, Arguments) {
  const Bytes hash(32, 1), sig(64, 2);
  uint8_t out[64];
  uint64_t len = sizeof out;
  // This call and the next two have one bad value each: a recovery id above 1, a 31-byte hash and
  // a 63-byte signature.
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 2, hash.data(), 32, sig.data(), 64, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 0, hash.data(), 31, sig.data(), 64, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 0, hash.data(), 32, sig.data(), 63, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  // r whose x has no point on the curve.
  Bytes bad(64, 0);
  bad[31] = 5;  // x = 5 is not on secp256k1 (5^3 + 7 = 132 is no square mod p)
  // Last byte of s. Setting s to 1 leaves r as the only fault.
  bad[63] = 1;
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 0, hash.data(), 32, bad.data(), 64, out, &len),
            COMMUTIL_RET_CRYPTO_INIT_FAIL);
}

// RFC 8032 section 7.1, tests 1 to 3 (test 1 signs the empty message, which
// the wrapper refuses, so only its key is checked).
TEST(Ed25519, Rfc8032Vectors) {
  struct {
    const char* priv;
    const char* pub;
    const char* msg;
    const char* sig;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", ""},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const Bytes priv = H(v.priv), msg = H(v.msg);
    uint8_t pub[32];
    uint64_t len = 0;
    // With a null output the call only reports the size needed. The 32 it stores then serves as
    // the buffer size of the real call.
    ASSERT_EQ(CommUtil_ec_private2public_ex(COMMUTIL_CURVE_ED25519, priv.data(), 32, nullptr, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(CommUtil_ec_private2public_ex(COMMUTIL_CURVE_ED25519, priv.data(), 32, pub, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(Hex(pub, len), v.pub);
    uint8_t sig[64];
    len = sizeof sig;
    if (msg.empty()) {
      // Gives the call a valid pointer, so the refusal can only be due to the zero length.
      const uint8_t none = 0;
      EXPECT_EQ(CommUtil_ec_signature_ex(COMMUTIL_CURVE_ED25519, priv.data(), 32, nullptr, 0, &none, 0, sig, &len),
                COMMUTIL_RET_ARGUMENTBAD);
      continue;
    }
    ASSERT_EQ(CommUtil_ec_signature_ex(COMMUTIL_CURVE_ED25519, priv.data(), 32, nullptr, 0, msg.data(), msg.size(), sig,
                                       &len),
              COMMUTIL_RET_OK);
    // Ed25519 signatures are deterministic, so the bytes can be compared directly, unlike the
    // ECDSA ones, which are checked by their properties.
    EXPECT_EQ(Hex(sig, len), v.sig);
  }
}

// Signing accepts other lengths, but verification wants exactly 32 bytes. The message has 33 so
// that the longer call stays inside the buffer. Its argument error differs from the calculation
// failure given for a changed signature.
TEST(Ed25519, VerifyTakesThirtyTwoByteMessages) {
  const Bytes priv = H("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"), msg(33, 0x61);
  const Bytes pub = H("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  uint8_t sig[64];
  uint64_t len = sizeof sig;
  ASSERT_EQ(CommUtil_ec_signature_ex(COMMUTIL_CURVE_ED25519, priv.data(), 32, nullptr, 0, msg.data(), 32, sig, &len),
            COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(COMMUTIL_CURVE_ED25519, pub.data(), 32, msg.data(), 32, sig, 64),
            COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(COMMUTIL_CURVE_ED25519, pub.data(), 32, msg.data(), 33, sig, 64),
            COMMUTIL_RET_ARGUMENTBAD);
  sig[10] ^= 1;
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(COMMUTIL_CURVE_ED25519, pub.data(), 32, msg.data(), 32, sig, 64),
            COMMUTIL_RET_CRYPTO_CALC_FAIL);
}

// What each identifier answers for the operations it does not offer.
TEST(CurveIds, UnofferedOperations) {
  const Bytes p(96, 1), hash(32, 1), sig(96, 1);
  uint8_t out[128];
  uint64_t len = sizeof out;
  // Holds the expected return code for each group of operations; point stands for compression,
  // decompression, addition and the infinity check together.
  struct Row {
    uint32_t id;
    CommUtilRet point, order, sign, verify, recover;
  } rows[] = {
      {COMMUTIL_CURVE_ED25519, COMMUTIL_RET_NOT_SUPPORTED, COMMUTIL_RET_NOT_SUPPORTED, COMMUTIL_RET_OK,
       COMMUTIL_RET_CRYPTO_CALC_FAIL, COMMUTIL_RET_UNKOWN},
      {COMMUTIL_CURVE_SM2, COMMUTIL_RET_OK, COMMUTIL_RET_OK, COMMUTIL_RET_OK, COMMUTIL_RET_ARGUMENTBAD,
       COMMUTIL_RET_ARGUMENTBAD},
      // BLS12-381 (id 4) has its own tests in tests/bls.
      {COMMUTIL_CURVE_NONE, COMMUTIL_RET_NOT_SUPPORTED, COMMUTIL_RET_NOT_SUPPORTED, COMMUTIL_RET_NOT_SUPPORTED,
       COMMUTIL_RET_NOT_SUPPORTED, COMMUTIL_RET_UNKOWN},
      {7, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD,
       COMMUTIL_RET_ARGUMENTBAD},
      {255, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD, COMMUTIL_RET_ARGUMENTBAD,
       COMMUTIL_RET_ARGUMENTBAD},
  };
  const Bytes g = PublicOf(COMMUTIL_CURVE_SM2, Scalar(1));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // Point operations: the SM2 row feeds a real point of its curve.
    const uint8_t* pt = r.id == COMMUTIL_CURVE_SM2 ? g.data() : p.data();
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_point2compress_ex(r.id, pt, 64, out, &len), r.point);
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_point_add_ex(r.id, pt, 64, pt, 64, out, &len), r.point);
    // The filler bytes start with 01, which is no compressed point prefix, so these calls run only
    // where the curve is expected to refuse the operation anyway.
    if (r.point != COMMUTIL_RET_OK) {
      len = sizeof out;
      EXPECT_EQ(CommUtil_ec_compress2point_ex(r.id, p.data(), 33, out, &len), r.point);
      EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(r.id, p.data(), 64), r.point);
    }
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_get_order_ex(r.id, out, &len), r.order);
    len = sizeof out;
    // The 32 hash bytes double as the private key; their value is far below the SM2 order.
    EXPECT_EQ(CommUtil_ec_signature_ex(r.id, hash.data(), 32, nullptr, 0, hash.data(), 32, out, &len), r.sign);
    // The Ed25519 row needs its own key length to get past the length check and reach the expected
    // calculation failure.
    const uint64_t keyLen = r.id == COMMUTIL_CURVE_ED25519 ? 32 : 64;
    EXPECT_EQ(CommUtil_ec_verify_signature_ex(r.id, g.data(), keyLen, hash.data(), 32, sig.data(), 64), r.verify);
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_recover_public_ex(r.id, 0, hash.data(), 32, sig.data(), 64, out, &len), r.recover);
    len = sizeof out;
    // For the rows that pass this test, key derivation is expected to answer with the same code as
    // signing.
    if (r.id >= COMMUTIL_CURVE_BLS12_381) {
      EXPECT_EQ(CommUtil_ec_private2public_ex(r.id, hash.data(), 32, out, &len), r.sign);
    }
  }
}

}  // namespace
