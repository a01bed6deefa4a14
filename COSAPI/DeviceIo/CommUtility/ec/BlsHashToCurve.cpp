/*
 * Hashes a message to a point of G2. The message and a domain tag are stretched with SHA-256 to
 * 256 bytes, which become two Fp2 elements; each is mapped to the twist, and the sum is multiplied
 * into the subgroup of order r. The field work needs an open BlsScope, and the map's constants are
 * built once, on its first use.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/BlsHashToCurve.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace commutil {
namespace bls {

namespace {

constexpr size_t kHashLen = 32;     // SHA-256 output
constexpr size_t kBlockLen = 64;    // SHA-256 input block
constexpr size_t kElementLen = 64;  // bytes per field element: ceil((381 + 128) / 8)
struct MapConsts {
  Fp2 a, b, z;           // the isogenous curve y^2 = x^3 + A x + B and the SWU Z
  Fp2 xNum[4], xDen[3];  // isogeny coefficients, lowest degree first
  Fp2 yNum[4], yDen[4];
};

Fp2 C(const char* re, const char* im) { return Fp2::FromHex(re, im); }

// Writes small negative numbers as residues by replacing the last two bytes of p, which are aaab:
// the tail aa63 stands for -72 and aa9f for -12.
#define P_MINUS(tail) \
  "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffff" tail

// FromHex converts to Montgomery form, so the first call must come inside a BlsScope. The
// constants then stay allocated after that scope closes.
const MapConsts& Map() {
  static const MapConsts k = [] {
    MapConsts c;
    // In decimal, A = 240u, B = 1012(1 + u) and Z = -(2 + u).
    c.a = C("0", "f0");
    c.b = C("3f4", "3f4");
    c.z = -C("2", "1");
    const char* k10 = "5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97d6";
    c.xNum[0] = C(k10, k10);
    c.xNum[1] =
        C("0", "11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71a");
    c.xNum[2] = C("11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71e",
                  "8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38d");
    c.xNum[3] =
        C("171d6541fa38ccfaed6dea691f5fb614cb14b4e7f4e810aa22d6108f142b85757098e38d0f671c7188e2aaaaaaaa5ed1", "0");
    // Together these three are x^2 + (12 - 12u)x - 72u.
    c.xDen[0] = C("0", P_MINUS("aa63"));
    c.xDen[1] = C("c", P_MINUS("aa9f"));
    c.xDen[2] = C("1", "0");
    const char* k30 =
        "1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6812cfc71c71c6d706";
    c.yNum[0] = C(k30, k30);
    c.yNum[1] =
        C("0", "5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97be");
    c.yNum[2] = C("11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71c",
                  "8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38f");
    c.yNum[3] =
        C("124c9ad43b6cf79bfbf7043de3811ad0761b0f37a1e26286b0e977c69aa274524e79097a56dc4bd9e1b371c71c718b10", "0");
    c.yDen[0] = C(P_MINUS("a8fb"), P_MINUS("a8fb"));
    c.yDen[1] = C("0", P_MINUS("a9d3"));
    c.yDen[2] = C("12", P_MINUS("aa99"));
    c.yDen[3] = C("1", "0");
    return c;
  }();
  return k;
}

#undef P_MINUS

// Evaluates from the highest coefficient down: for n = 3 it forms k2, then k2 x + k1, then (k2 x +
// k1)x + k0. n must be at least 1.
Fp2 Horner(const Fp2* k, int n, const Fp2& x) {
  Fp2 r = k[n - 1];
  for (int i = n - 2; i >= 0; --i) r = r * x + k[i];
  return r;
}

}  // namespace

bool ExpandMessageXmd(const uint8_t* msg, size_t msgLen, const uint8_t* dst, size_t dstLen, uint8_t* out,
                      size_t outLen) {
  // Rounds up to whole digests, so 256 bytes take 8 rounds. The round number and the tag length
  // are hashed as one byte each and outLen as two, which sets the limits below; outLen = 0 is
  // refused too.
  const size_t ell = (outLen + kHashLen - 1) / kHashLen;
  if (ell == 0 || ell > 255 || outLen > 65535 || dstLen > 255) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return false;
  const uint8_t zPad[kBlockLen] = {};
  const uint8_t lenStr[2] = {static_cast<uint8_t>(outLen >> 8), static_cast<uint8_t>(outLen)};
  const uint8_t dstLenByte = static_cast<uint8_t>(dstLen);
  uint8_t b0[kHashLen], bi[kHashLen];
  // Every digest ends with the tag and its length byte, so this closing step is shared.
  auto finishWithDst = [&](uint8_t* digest) {
    return EVP_DigestUpdate(ctx.get(), dst, dstLen) == 1 && EVP_DigestUpdate(ctx.get(), &dstLenByte, 1) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest, nullptr) == 1;
  };
  const uint8_t zero = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx.get(), zPad, sizeof zPad) != 1 ||
      EVP_DigestUpdate(ctx.get(), msg, msgLen) != 1 || EVP_DigestUpdate(ctx.get(), lenStr, 2) != 1 ||
      EVP_DigestUpdate(ctx.get(), &zero, 1) != 1 || !finishWithDst(b0)) {
    return false;
  }
  // The first round's XOR reads bi before any digest is in it.
  std::memset(bi, 0, sizeof bi);
  for (size_t i = 1; i <= ell; ++i) {
    uint8_t in[kHashLen];
    for (size_t j = 0; j < kHashLen; ++j) in[j] = static_cast<uint8_t>(b0[j] ^ bi[j]);
    const uint8_t idx = static_cast<uint8_t>(i);
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), i == 1 ? b0 : in, kHashLen) != 1 || EVP_DigestUpdate(ctx.get(), &idx, 1) != 1 ||
        !finishWithDst(bi)) {
      return false;
    }
    const size_t off = (i - 1) * kHashLen;
    // The last block may be cut: for outLen = 48 the second round copies 16 bytes.
    std::memcpy(out + off, bi, outLen - off < kHashLen ? outLen - off : kHashLen);
  }
  return true;
}

// Simplified SWU on the isogenous curve, then the 3-isogeny to the twist.
G2 MapToCurveG2(const Fp2& u) {
  const MapConsts& k = Map();
  const Fp2 zu2 = k.z * Sqr(u);
  const Fp2 tv1 = Sqr(zu2) + zu2;
  // tv1 is zero for u = 0, for example, where its inverse does not exist; x1 is then B / (Z A).
  Fp2 x1 = tv1.isZero() ? k.b * (k.z * k.a).inv() : (-k.b) * k.a.inv() * (Fp2(Fp(1), Fp()) + tv1.inv());
  const Fp2 gx1 = (Sqr(x1) + k.a) * x1 + k.b;
  Fp2 x, y;
  // sqrt doubles as the test for a square. It writes y even when it fails, and the other branch
  // then overwrites it.
  if (gx1.sqrt(&y)) {
    x = std::move(x1);
  } else {
    x = zu2 * x1;
    const Fp2 gx2 = (Sqr(x) + k.a) * x + k.b;
    if (!gx2.sqrt(&y)) throw BlsError();  // one of gx1, gx2 is always square
  }
  // sqrt may return either root; matching the sign to u makes the result depend on u alone.
  if (u.sgn0() != y.sgn0()) y = -y;

  const Fp2 xNum = Horner(k.xNum, 4, x);
  const Fp2 xDen = Horner(k.xDen, 3, x);
  const Fp2 yNum = Horner(k.yNum, 4, x);
  const Fp2 yDen = Horner(k.yDen, 4, x);
  // The affine result is xNum / xDen and y yNum / yDen; the common denominator xDen yDen saves
  // both inversions.
  G2 p{xNum * yDen, y * yNum * xDen, xDen * yDen};
  // A zero denominator means the isogeny sends the point to the neutral element, which needs its
  // proper form (0 : 1 : 0).
  if (p.z.isZero()) return G2::Infinity();
  return p;
}

// h_eff P = [x^2 - x - 1] P + [x - 1] psi(P) + psi^2(2P).
G2 ClearCofactorG2(const G2& p) {
  const G2 t1 = MulPublic(p, AbsX()).neg();  // [x] P
  G2 t2 = Psi(p);
  G2 t3 = Psi(Psi(Dbl(p)));
  t3 = Add(t3, t2.neg());
  // Gives [x^2]P + [x]psi(P) in one multiplication, negated because x is negative. The remaining
  // steps subtract [x]P and P.
  t2 = MulPublic(Add(t1, t2), AbsX()).neg();
  t3 = Add(t3, t2);
  t3 = Add(t3, t1.neg());
  return Add(t3, p.neg());
}

G2 HashToG2(const uint8_t* msg, size_t msgLen, const uint8_t* dst, size_t dstLen) {
  uint8_t bytes[4 * kElementLen];
  // A tag longer than 255 bytes fails here and throws.
  if (!ExpandMessageXmd(msg, msgLen, dst, dstLen, bytes, sizeof bytes)) throw BlsError();
  // Bytes 0-63 give the real part of u0 and 64-127 its imaginary part; u1 takes the other 128 in
  // the same order.
  const Fp2 u0(Fp::FromWide(bytes, kElementLen), Fp::FromWide(bytes + kElementLen, kElementLen));
  const Fp2 u1(Fp::FromWide(bytes + 2 * kElementLen, kElementLen), Fp::FromWide(bytes + 3 * kElementLen, kElementLen));
  // Clearing the cofactor respects addition, so doing it once on the sum is enough.
  return ClearCofactorG2(Add(MapToCurveG2(u0), MapToCurveG2(u1)));
}

}  // namespace bls
}  // namespace commutil
