// The BLS12-381 layers one by one: field tower, groups, hash to G2 (with
// the hash-to-curve document's vectors for this suite) and the pairing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsHashToCurve.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsPairing.h"
#include "bls/BlsVectors.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace commutil::bls;
using cryptotest::B;
using cryptotest::Bytes;
using cryptotest::H;
using cryptotest::Hex;

class BlsLayers : public ::testing::Test {
 protected:
  BlsScope scope_;
};

Fp2 SomeFp2(uint64_t a, uint64_t b) { return Fp2(Fp(a), Fp(b)); }

// A dense Fp12 value built from small numbers.
Fp12 SomeFp12(uint64_t seed) {
  auto e = [&](uint64_t k) { return SomeFp2(seed * 31 + k, seed * 17 + 3 * k + 1); };
  return Fp12(Fp6(e(1), e(2), e(3)), Fp6(e(4), e(5), e(6)));
}

Bytes ScalarLe(uint64_t v) {
  Bytes k(kScalarBytes, 0);
  for (size_t i = 0; i < 8; ++i) k[i] = static_cast<uint8_t>(v >> (8 * i));
  return k;
}

TEST_F(BlsLayers, FieldInversesAndRoots) {
  const Fp a = Fp::FromHex("123456789abcdef0123456789abcdef");
  EXPECT_EQ(a * a.inv(), Fp(1));
  EXPECT_TRUE(Fp().inv().isZero());  // inv0
  // Squares have roots, -1 does not (p = 3 mod 4).
  Fp r;
  EXPECT_TRUE(Sqr(a).sqrt(&r));
  EXPECT_EQ(Sqr(r), Sqr(a));
  EXPECT_FALSE((-Fp(1)).isSquare());
  for (const Fp2& x : {SomeFp2(5, 7), SomeFp2(0, 9), SomeFp2(11, 0), SomeFp2(1, 1)}) {
    EXPECT_EQ(x * x.inv(), SomeFp2(1, 0));
    Fp2 root;
    const Fp2 sq = Sqr(x);
    ASSERT_TRUE(sq.isSquare());
    ASSERT_TRUE(sq.sqrt(&root));
    EXPECT_EQ(Sqr(root), sq);
  }
  // Every element of Fp is a square in Fp2 (-1 = u^2); xi = 1 + u is not.
  Fp2 root;
  EXPECT_TRUE(Fp2(-Fp(1), Fp()).sqrt(&root));
  const Fp2 nonSquare = MulXi(SomeFp2(1, 0));  // xi = 1 + u is not a square
  EXPECT_FALSE(nonSquare.isSquare());
  EXPECT_FALSE(nonSquare.sqrt(&root));
}

TEST_F(BlsLayers, TowerMultiplicationInverseAndFrobenius) {
  const Fp12 a = SomeFp12(1), b = SomeFp12(2);
  EXPECT_TRUE((a * a.inv()).isOne());
  EXPECT_EQ(Sqr(a), a * a);
  EXPECT_EQ(Sqr(a.c0), a.c0 * a.c0);
  EXPECT_TRUE((a.c1 * a.c1.inv()) == Fp6::One());
  // The sparse line product equals the full one.
  const Fp2 l0 = SomeFp2(3, 4), l2 = SomeFp2(5, 6), l3 = SomeFp2(7, 8);
  const Fp12 line(Fp6(l0, l2, Fp2()), Fp6(Fp2(), l3, Fp2()));
  EXPECT_EQ(MulLine(a, l0, l2, l3), a * line);
  // Frobenius is a ring map of order 12 that fixes Fp.
  EXPECT_EQ((a * b).frob(), a.frob() * b.frob());
  EXPECT_NE(a.frob(), a);
  Fp12 f = a;
  for (int i = 0; i < 12; ++i) f = f.frob();
  EXPECT_EQ(f, a);
  const Fp12 base(Fp6(SomeFp2(9, 0), Fp2(), Fp2()), Fp6());
  EXPECT_EQ(base.frob(), base);
}

TEST_F(BlsLayers, GroupLaw) {
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(g == 0 ? "G1" : "G2");
    auto check = [](const auto& p) {
      using P = std::decay_t<decltype(p)>;
      EXPECT_TRUE(InGroup(p));
      EXPECT_EQ(Add(p, P::Infinity()), p);
      EXPECT_TRUE(Add(p, p.neg()).isInfinity());
      EXPECT_EQ(Dbl(p), Add(Add(p, p.neg()), Add(p, p)));
      BIGNUM* k = BN_new();
      ASSERT_TRUE(BN_set_word(k, 0x1234567890abcdefULL));
      const Bytes le = ScalarLe(0x1234567890abcdefULL);
      // The fixed ladder and plain double-and-add agree.
      EXPECT_EQ(MulSecret(p, le.data()), MulPublic(p, k));
      const auto three = Add(Dbl(p), p);
      ASSERT_TRUE(BN_set_word(k, 3));
      EXPECT_EQ(MulPublic(p, k), three);
      EXPECT_TRUE(MulPublic(p, Order()).isInfinity());
      BN_free(k);
    };
    if (g == 0) {
      check(G1Generator());
    } else {
      check(G2Generator());
    }
  }
  // (0, 2) lies on the G1 curve but has order 3.
  const G1 small = G1::FromAffine(Fp(), Fp(2));
  EXPECT_TRUE(Add(Dbl(small), small).isInfinity());
  EXPECT_FALSE(InGroup(small));
}

TEST_F(BlsLayers, EncodingsRoundTrip) {
  const G1 g1 = G1Generator();
  uint8_t c[kG1Compressed], u[kG1Uncompressed], c2[kG2Compressed];
  EncodeG1(g1, c);
  EXPECT_EQ(Hex(c, sizeof c), blsvectors::kG1Generator);
  G1 back;
  ASSERT_EQ(DecodeG1(c, &back), Decoded::kOk);
  EXPECT_EQ(back, g1);
  EncodeG1(g1.neg(), c);
  EXPECT_EQ(c[0] & 0xE0, 0xA0);  // the larger y
  ASSERT_EQ(DecodeG1(c, &back), Decoded::kOk);
  EXPECT_EQ(back, g1.neg());
  EncodeG1Uncompressed(g1, u);
  ASSERT_EQ(DecodeG1Uncompressed(u, &back), Decoded::kOk);
  EXPECT_EQ(back, g1);
  for (const G2& q : {G2Generator(), G2Generator().neg(), Dbl(G2Generator()), G2::Infinity()}) {
    EncodeG2(q, c2);
    G2 q2;
    ASSERT_EQ(DecodeG2(c2, &q2), Decoded::kOk);
    EXPECT_EQ(q2, q);
  }
}

// The hash-to-curve document's expand_message_xmd (SHA-256) and
// BLS12381G2_XMD:SHA-256_SSWU_RO_ vectors.
TEST_F(BlsLayers, HashToCurveVectors) {
  const Bytes expandDst = B(blsvectors::kExpandDst);
  for (const auto& v : blsvectors::kExpand) {
    uint8_t out[32];
    ASSERT_TRUE(ExpandMessageXmd(reinterpret_cast<const uint8_t*>(v.msg), std::strlen(v.msg), expandDst.data(),
                                 expandDst.size(), out, sizeof out));
    EXPECT_EQ(Hex(out, sizeof out), v.uniform32) << v.msg;
  }

  const Bytes dst = B(blsvectors::kHashDst);
  for (const auto& v : blsvectors::kHashToG2) {
    SCOPED_TRACE(v.msg);
    const G2 p = HashToG2(reinterpret_cast<const uint8_t*>(v.msg), std::strlen(v.msg), dst.data(), dst.size());
    Fp2 x, y;
    ASSERT_TRUE(p.toAffine(&x, &y));
    EXPECT_EQ(x, Fp2::FromHex(v.x0, v.x1));
    EXPECT_EQ(y, Fp2::FromHex(v.y0, v.y1));
    EXPECT_TRUE(InGroup(p));
  }
}

TEST_F(BlsLayers, MapLandsOnTheTwistAndClearingReachesG2) {
  for (uint64_t i = 0; i < 3; ++i) {
    const G2 m = MapToCurveG2(SomeFp2(i, i * 7 + 1));
    ASSERT_FALSE(m.isInfinity());
    // Before cofactor clearing; the psi test agrees with [r] P.
    EXPECT_FALSE(InGroup(m));
    EXPECT_FALSE(MulPublic(m, Order()).isInfinity());
    const G2 c = ClearCofactorG2(m);
    EXPECT_TRUE(InGroup(c));
    EXPECT_TRUE(MulPublic(c, Order()).isInfinity());
    EXPECT_FALSE(c.isInfinity());
  }
  // psi acts on G2 as multiplication by p (mod r): psi(2Q) = 2 psi(Q).
  const G2 q = G2Generator();
  EXPECT_EQ(Psi(Dbl(q)), Dbl(Psi(q)));
  EXPECT_TRUE(InGroup(Psi(q)));
}

TEST_F(BlsLayers, PairingIsBilinearAndNonDegenerate) {
  const G1 p = G1Generator();
  const G2 q = G2Generator();
  const Fp12 e = Pairing(p, q);
  EXPECT_FALSE(e.isOne());
  const Fp12 e2 = Sqr(e);
  EXPECT_EQ(Pairing(Dbl(p), q), e2);
  EXPECT_EQ(Pairing(p, Dbl(q)), e2);
  EXPECT_TRUE(Pairing(G1::Infinity(), q).isOne());
  const G1 negP = p.neg();
  const PairingInput cancel[] = {{&p, &q}, {&negP, &q}};
  EXPECT_TRUE(PairingProductIsOne(cancel, 2));
  const G2 q3 = Add(Dbl(q), q);
  const G1 p3 = Add(Dbl(p), p);
  const G1 negP3 = p3.neg();
  const PairingInput swap[] = {{&p, &q3}, {&negP3, &q}};
  EXPECT_TRUE(PairingProductIsOne(swap, 2));
  const PairingInput wrong[] = {{&p, &q3}, {&negP, &q}};
  EXPECT_FALSE(PairingProductIsOne(wrong, 2));
}

}  // namespace
