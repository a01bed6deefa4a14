// Curve id 4 through the curve utilities' interface: known answers, the
// round trips, the output convention and tables of bad input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsHashToCurve.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"
#include "bls/BlsVectors.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using cryptotest::B;
using cryptotest::Bytes;
using cryptotest::H;
using cryptotest::Hex;

constexpr uint32_t kBls = COMMUTIL_CURVE_BLS12_381;
using blsvectors::kG1Generator;
using blsvectors::kG1GeneratorXY;
using blsvectors::kG1Infinity;
using blsvectors::kOrderLe;

// Secret keys are 32-byte little-endian scalars, so setting byte 0 gives the key with that small
// value.
Bytes Key(uint8_t low) {
  Bytes k(32, 0);
  k[0] = low;
  return k;
}

// The length goes in as the buffer's size and comes back as the bytes written, 48 for a compressed
// G1 point. A failed expectation is recorded but does not stop the helper, which then returns
// whatever the buffer holds.
Bytes Public(const Bytes& sk) {
  Bytes pk(48);
  uint64_t len = pk.size();
  EXPECT_EQ(CommUtil_ec_private2public_ex(kBls, sk.data(), sk.size(), pk.data(), &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 48u);
  return pk;
}

// A signature is a compressed G2 point: 48 bytes of x.c1 with the flags in its first byte, then 48
// of x.c0.
Bytes Sign(const Bytes& sk, const Bytes& msg) {
  Bytes sig(96);
  uint64_t len = sig.size();
  EXPECT_EQ(CommUtil_ec_signature_ex(kBls, sk.data(), sk.size(), nullptr, 0, msg.data(), msg.size(), sig.data(), &len),
            COMMUTIL_RET_OK);
  EXPECT_EQ(len, 96u);
  return sig;
}

CommUtilRet Verify(const Bytes& pk, const Bytes& msg, const Bytes& sig) {
  return CommUtil_ec_verify_signature_ex(kBls, pk.data(), pk.size(), msg.data(), msg.size(), sig.data(), sig.size());
}

// The return code goes out through ret so that the sum can be compared directly. Check both, since
// the buffer is returned on failure too.
Bytes Sum(const Bytes& p, const Bytes& q, CommUtilRet* ret) {
  Bytes s(48);
  uint64_t len = s.size();
  *ret = CommUtil_ec_point_add_ex(kBls, p.data(), p.size(), q.data(), q.size(), s.data(), &len);
  return s;
}

TEST(BlsOps, KnownAnswers) {
  // The key 1 gives the generator.
  EXPECT_EQ(Hex(Public(Key(1))), kG1Generator);
  // With the key 1 the signature is the message's hash point itself, so this pins the hash to G2
  // and its ciphersuite string without any effect of the scalar.
  EXPECT_EQ(Hex(Sign(Key(1), B("abc"))), blsvectors::kSigAbcKey1);
  uint8_t xy[96];
  uint64_t len = sizeof xy;
  const Bytes g = H(kG1Generator);
  ASSERT_EQ(CommUtil_ec_compress2point_ex(kBls, g.data(), g.size(), xy, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 96u);
  EXPECT_EQ(Hex(xy, sizeof xy), kG1GeneratorXY);
  uint8_t comp[48];
  // The length still holds 96 from the call before and would overstate the 48-byte buffer.
  len = sizeof comp;
  ASSERT_EQ(CommUtil_ec_point2compress_ex(kBls, xy, sizeof xy, comp, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(comp, sizeof comp), kG1Generator);
}

TEST(BlsOps, SignVerifyAndPointArithmetic) {
  // The last byte is the most significant one: 0x0f is below the 0x73 at the top of the group
  // order, so the scalar is in range.
  const Bytes sk = H("b1c3a5d7e9f1030507090b0d0f11131517191b1d1f212325272927252321f10f");
  const Bytes pk = Public(sk);
  const Bytes msg = B("a message to sign");
  const Bytes sig = Sign(sk, msg);
  EXPECT_EQ(Sign(sk, msg), sig);  // deterministic
  EXPECT_EQ(Verify(pk, msg, sig), COMMUTIL_RET_OK);
  // COMMUTIL_RET_CRYPTO_FINAL_FAIL means that the inputs could be decoded but the signature does
  // not hold. Encodings that cannot be decoded give COMMUTIL_RET_CRYPTO_INIT_FAIL instead.
  EXPECT_EQ(Verify(pk, B("another message"), sig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  EXPECT_EQ(Verify(Public(Key(2)), msg, sig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  EXPECT_EQ(Verify(pk, msg, Sign(Key(2), msg)), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  // Neutral key or signature never verify.
  EXPECT_EQ(Verify(H(kG1Infinity), msg, sig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  Bytes infSig(96, 0);
  // 0xC0 is the compressed flag plus the infinity flag, and with zeros behind it a well-formed
  // neutral point, so the refusal comes from verification and not from decoding.
  infSig[0] = 0xC0;
  EXPECT_EQ(Verify(pk, msg, infSig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);

  // pk(1) + pk(2) = pk(3); P + (-P) is the neutral point.
  CommUtilRet ret;
  // Adding public keys matches adding their secret keys: 1·G + 2·G = 3·G.
  EXPECT_EQ(Sum(Public(Key(1)), Public(Key(2)), &ret), Public(Key(3)));
  EXPECT_EQ(ret, COMMUTIL_RET_OK);
  Bytes negG = H(kG1Generator);
  // Bit 0x20 picks the larger of the two y values for the same x, so flipping it negates the point
  // (0x97 becomes 0xb7).
  negG[0] ^= 0x20;
  EXPECT_EQ(Hex(Sum(H(kG1Generator), negG, &ret)), kG1Infinity);
  EXPECT_EQ(ret, COMMUTIL_RET_OK);
  EXPECT_EQ(Sum(H(kG1Infinity), pk, &ret), pk);
  // The answer shares the return type with the error codes: 0 for an ordinary point and 1 for the
  // neutral one. Do not read every nonzero result as "is infinity", because a bad encoding returns
  // an error code here.
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(kBls, pk.data(), 48), 0);
  const Bytes inf = H(kG1Infinity);
  EXPECT_EQ(static_cast<uint32_t>(CommUtil_ec_point_is_infinity_ex(kBls, inf.data(), 48)), 1u);

  // Uncompressed neutral point: the infinity flag alone.
  uint8_t out[96];
  uint64_t len = sizeof out;
  ASSERT_EQ(CommUtil_ec_compress2point_ex(kBls, inf.data(), 48, out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(out[0], 0x40);
  len = 48;
  // Input and output are the same buffer, so the call has to be done with the 96 input bytes
  // before it writes the 48 of the result.
  ASSERT_EQ(CommUtil_ec_point2compress_ex(kBls, out, 96, out, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Hex(out, 48), kG1Infinity);
}

// The operations with an output share one convention. A null output asks for the size, a buffer
// that is too small gets an error along with the needed size, and a null length is a bad argument.
TEST(BlsOps, OutputConvention) {
  const Bytes sk = Key(7), pk = Public(Key(7)), msg = B("m");
  const Bytes xy = H(kG1GeneratorXY);
  struct Op {
    const char* name;
    // Exact output size in bytes, which the call must report whether it writes, is asked for the
    // size or refuses.
    uint64_t size;
    std::function<CommUtilRet(uint8_t*, uint64_t*)> call;
  } ops[] = {
      {"public", 48, [&](uint8_t* o, uint64_t* l) { return CommUtil_ec_private2public_ex(kBls, sk.data(), 32, o, l); }},
      {"compress", 48,
       [&](uint8_t* o, uint64_t* l) { return CommUtil_ec_point2compress_ex(kBls, xy.data(), 96, o, l); }},
      {"decompress", 96,
       [&](uint8_t* o, uint64_t* l) { return CommUtil_ec_compress2point_ex(kBls, pk.data(), 48, o, l); }},
      {"add", 48,
       [&](uint8_t* o, uint64_t* l) { return CommUtil_ec_point_add_ex(kBls, pk.data(), 48, pk.data(), 48, o, l); }},
      {"sign", 96,
       [&](uint8_t* o, uint64_t* l) {
         return CommUtil_ec_signature_ex(kBls, sk.data(), 32, nullptr, 0, msg.data(), msg.size(), o, l);
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    uint64_t len = 0;
    EXPECT_EQ(op.call(nullptr, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, op.size);
    uint8_t buf[96];
    // One byte short is the tightest failing size.
    len = op.size - 1;
    EXPECT_EQ(op.call(buf, &len), COMMUTIL_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, op.size);
    EXPECT_EQ(op.call(buf, nullptr), COMMUTIL_RET_ARGUMENTBAD);
    // For the 48-byte results this is more room than needed, so the length must come back reduced
    // to the real size.
    len = sizeof buf;
    EXPECT_EQ(op.call(buf, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, op.size);
  }
  // What id 4 does not offer.
  uint8_t out[64];
  uint64_t len = sizeof out;
  EXPECT_EQ(CommUtil_ec_get_order_ex(kBls, out, &len), COMMUTIL_RET_NOT_SUPPORTED);
  const Bytes hash(32, 1), sig(64, 1);
  EXPECT_EQ(CommUtil_ec_recover_public_ex(kBls, 0, hash.data(), 32, sig.data(), 64, out, &len), COMMUTIL_RET_UNKOWN);
  // Only the low 8 bits of the identifier count.
  uint8_t pk2[48];
  len = sizeof pk2;
  // 0x104 has the low byte 4, so it selects the same curve and must give the same key.
  ASSERT_EQ(CommUtil_ec_private2public_ex(0x104, sk.data(), 32, pk2, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(pk2, pk2 + 48), pk);
}

TEST(BlsOps, BadKeysAndLengths) {
  const Bytes pk = Public(Key(5)), msg = B("m"), sig = Sign(Key(5), B("m"));
  uint8_t out[96];
  uint64_t len = sizeof out;
  // Scalars 0, r and above r are refused.
  Bytes above = H(kOrderLe);
  // The order's lowest byte is 01, so 02 here makes r + 1, the smallest value above the order.
  above[0] = 2;
  for (const Bytes& bad : {Bytes(32, 0), H(kOrderLe), above, Bytes(32, 0xFF)}) {
    SCOPED_TRACE(Hex(bad));
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_private2public_ex(kBls, bad.data(), 32, out, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_signature_ex(kBls, bad.data(), 32, nullptr, 0, msg.data(), 1, out, &len),
              COMMUTIL_RET_CRYPTO_INIT_FAIL);
  }
  Bytes rMinus1 = H(kOrderLe);
  // Clearing the same byte gives r - 1, the largest valid key.
  rMinus1[0] = 0;
  len = sizeof out;
  EXPECT_EQ(CommUtil_ec_private2public_ex(kBls, rMinus1.data(), 32, out, &len), COMMUTIL_RET_OK);
  // pk(r - 1) = -g
  Bytes negG = H(kG1Generator);
  negG[0] ^= 0x20;
  EXPECT_EQ(Bytes(out, out + 48), negG);

  const Bytes big(200, 0);
  // The calls run while the table is being built, one after the other, sharing one output buffer
  // and length. Only their return codes are kept, and these must be ARGUMENTBAD whatever the
  // length holds by then.
  const struct {
    const char* name;
    CommUtilRet got;
  } lengths[] = {
      {"public 31", CommUtil_ec_private2public_ex(kBls, big.data(), 31, out, &len)},
      {"public null", CommUtil_ec_private2public_ex(kBls, nullptr, 32, out, &len)},
      {"compress 48", CommUtil_ec_point2compress_ex(kBls, big.data(), 48, out, &len)},
      {"compress 64", CommUtil_ec_point2compress_ex(kBls, big.data(), 64, out, &len)},
      {"decompress 33", CommUtil_ec_compress2point_ex(kBls, big.data(), 33, out, &len)},
      {"decompress 96", CommUtil_ec_compress2point_ex(kBls, big.data(), 96, out, &len)},
      {"add 64", CommUtil_ec_point_add_ex(kBls, big.data(), 64, big.data(), 64, out, &len)},
      {"add 47", CommUtil_ec_point_add_ex(kBls, pk.data(), 48, pk.data(), 47, out, &len)},
      {"add null", CommUtil_ec_point_add_ex(kBls, pk.data(), 48, nullptr, 48, out, &len)},
      {"infinity 96", CommUtil_ec_point_is_infinity_ex(kBls, big.data(), 96)},
      {"infinity null", CommUtil_ec_point_is_infinity_ex(kBls, nullptr, 48)},
      {"sign empty", CommUtil_ec_signature_ex(kBls, pk.data(), 32, nullptr, 0, msg.data(), 0, out, &len)},
      {"sign null msg", CommUtil_ec_signature_ex(kBls, pk.data(), 32, nullptr, 0, nullptr, 1, out, &len)},
      {"verify key 96", CommUtil_ec_verify_signature_ex(kBls, big.data(), 96, msg.data(), 1, sig.data(), 96)},
      {"verify sig 48", CommUtil_ec_verify_signature_ex(kBls, pk.data(), 48, msg.data(), 1, sig.data(), 48)},
      {"verify sig 192", CommUtil_ec_verify_signature_ex(kBls, pk.data(), 48, msg.data(), 1, big.data(), 192)},
      {"verify empty", CommUtil_ec_verify_signature_ex(kBls, pk.data(), 48, msg.data(), 0, sig.data(), 96)},
      {"verify null", CommUtil_ec_verify_signature_ex(kBls, pk.data(), 48, nullptr, 1, sig.data(), 96)},
  };
  // The table covers wrong sizes, null pointers and empty messages. The point functions accept one
  // size per direction, so the compressed size is refused where the full one is due and the other
  // way round.
  for (const auto& l : lengths) EXPECT_EQ(l.got, COMMUTIL_RET_ARGUMENTBAD) << l.name;
}

// Returns `hex` with byte 0 replaced.
Bytes WithFirst(const std::string& hex, uint8_t first) {
  Bytes b = H(hex);
  b[0] = first;
  return b;
}

TEST(BlsOps, BadPointEncodings) {
  // These 94 digits are 47 zero bytes, so a two-digit first byte completes a 48-byte point.
  // Cutting two digits makes room for a last byte as well.
  const std::string zeros47(94, '0');
  const std::string pHex = blsvectors::kP;
  // Each row breaks one rule of the compressed form. For example, 0x17 is the generator's 0x97
  // without the compressed flag, and 0x9a is that flag on the 0x1a that starts p, which makes x
  // equal to p and so not a reduced coordinate.
  const struct {
    const char* name;
    Bytes comp;
  } g1[] = {
      {"no compression flag", WithFirst(kG1Generator, 0x17)},
      {"infinity with sign", H("e0" + zeros47)},
      {"infinity with bits", H("c0" + zeros47.substr(2) + "01")},
      {"infinity without compression", H("40" + zeros47)},
      {"x = p", WithFirst(pHex, 0x9a)},
      {"x all ones", Bytes(48, 0xFF)},
      // x = 1: 1 + 4 = 5 is not a square mod p.
      {"not on curve", H("80" + zeros47.substr(2) + "01")},
      // x = 0: (0, 2) has order 3.
      {"outside G1", H("80" + zeros47)},
  };
  uint8_t out[96];
  uint64_t len;
  const Bytes pk = Public(Key(9)), msg = B("m"), sig = Sign(Key(9), msg);
  for (const auto& c : g1) {
    SCOPED_TRACE(c.name);
    len = sizeof out;
    // Decompressing also checks the group, so the point of order 3 is refused with the same code
    // as a malformed one.
    EXPECT_EQ(CommUtil_ec_compress2point_ex(kBls, c.comp.data(), 48, out, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
    // Even the test for infinity decodes the point in full and does not just look at the flag.
    EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(kBls, c.comp.data(), 48), COMMUTIL_RET_CRYPTO_INIT_FAIL);
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_point_add_ex(kBls, pk.data(), 48, c.comp.data(), 48, out, &len),
              COMMUTIL_RET_CRYPTO_INIT_FAIL);
    // Verification treats a curve point outside G1 as a signature that does not hold, while the
    // other rows fail in decoding. The name is made a std::string so that the text is compared and
    // not the pointers.
    const CommUtilRet want =
        std::string(c.name) == "outside G1" ? COMMUTIL_RET_CRYPTO_FINAL_FAIL : COMMUTIL_RET_CRYPTO_INIT_FAIL;
    EXPECT_EQ(Verify(c.comp, msg, sig), want);
  }

  const Bytes xy = H(kG1GeneratorXY);
  Bytes offCurve = xy;
  // Byte 95 is the last byte of y. Changing it while x stays gives a pair that no longer satisfies
  // the curve equation.
  offCurve[95] ^= 1;
  // The uncompressed form of an ordinary point carries no flags: 0x97 adds the compressed flag to
  // 0x17 and 0x37 adds the sign flag. The last row is x = 0, y = 2, the point of order 3 written
  // out in full.
  const struct {
    const char* name;
    Bytes point;
  } full[] = {
      {"compression flag", WithFirst(kG1GeneratorXY, 0x97)},
      {"sign flag", WithFirst(kG1GeneratorXY, 0x37)},
      {"off curve", offCurve},
      {"infinity with bits", H("40" + std::string(188, '0') + "01")},
      {"outside G1", H(std::string(190, '0') + "02")},
  };
  for (const auto& c : full) {
    SCOPED_TRACE(c.name);
    len = sizeof out;
    EXPECT_EQ(CommUtil_ec_point2compress_ex(kBls, c.point.data(), 96, out, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
  }

  // Signatures: flags, a coordinate not below p, a point off the twist, and
  // a point on the twist outside G2.
  using namespace commutil::bls;
  Bytes outside(96);
  {
    BlsScope scope;
    // The mapped point lies on the twist, but its cofactor has not been cleared, so it is outside
    // G2.
    EncodeG2(MapToCurveG2(Fp2(Fp(3), Fp(5))), outside.data());
  }
  // The first x = k (k small) with no point on the twist.
  Bytes offTwist(96, 0);
  {
    // The twist is y^2 = x^3 + 4(1 + u). For x = k the right side is (k^3 + 4) + 4u, and the loop
    // passes over each k for which this is a square, because such an x does have a point.
    BlsScope scope;
    uint8_t k = 1;
    while ((Fp2(Fp(k) * Fp(k) * Fp(k) + Fp(4), Fp(4))).isSquare()) ++k;
    offTwist[0] = 0x80;
    // x.c1 is stored first, so the small k goes into the last byte, the low end of x.c0. Byte 0
    // carries just the compressed flag.
    offTwist[95] = k;
  }
  // The expected code separates two stages: a signature that cannot be decoded gives INIT_FAIL,
  // while one that decodes to a twist point outside G2 gives FINAL_FAIL.
  const struct {
    const char* name;
    Bytes sig;
    CommUtilRet want;
  } g2[] = {
      {"no compression flag", WithFirst(Hex(sig), sig[0] & 0x7F), COMMUTIL_RET_CRYPTO_INIT_FAIL},
      {"x1 = p", H("9a" + pHex.substr(2) + std::string(96, '0')), COMMUTIL_RET_CRYPTO_INIT_FAIL},
      {"infinity with sign", H("e0" + std::string(190, '0')), COMMUTIL_RET_CRYPTO_INIT_FAIL},
      {"outside G2", outside, COMMUTIL_RET_CRYPTO_FINAL_FAIL},
      {"off the twist", offTwist, COMMUTIL_RET_CRYPTO_INIT_FAIL},
  };
  for (const auto& c : g2) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(pk, msg, c.sig), c.want);
  }
}

// Calls on several threads at once give what they give alone: each call
// keeps its scratch to itself.
TEST(BlsOps, ConcurrentCallsAgree) {
  const Bytes msg = B("threads");
  // The expected signatures are made one at a time before any worker starts, and signing is
  // deterministic, so a difference can only come from the calls running together.
  const Bytes want[] = {Sign(Key(11), msg), Sign(Key(12), msg)};
  Bytes got[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the worker runs. The
    // workers write to different elements of got, so no lock is needed.
    workers[i] = std::thread([&, i] {
      Bytes sig(96);
      uint64_t len = sig.size();
      const Bytes sk = Key(static_cast<uint8_t>(11 + i));
      // A failed call leaves its slot empty, which the comparison after the join then reports.
      if (CommUtil_ec_signature_ex(kBls, sk.data(), 32, nullptr, 0, msg.data(), msg.size(), sig.data(), &len) ==
          COMMUTIL_RET_OK) {
        got[i] = sig;
      }
    });
  }
  // Both workers must be joined before got is read.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
}

}  // namespace
