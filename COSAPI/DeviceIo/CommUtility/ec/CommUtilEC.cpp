/*
 * Routes the exported curve calls to one of a few constant Curve objects, chosen by the low byte
 * of the curve id, and passes the arguments on unchanged. An id without an object gives
 * COMMUTIL_RET_ARGUMENTBAD, while an operation that a family does not override falls back to the
 * base class's answer. The Weierstrass and Ed25519 classes work through OpenSSL, and the BLS class
 * forwards to its own layer. Operations with output check their arguments, let SizeOnly answer,
 * compute into a local buffer and finish with PutOutput. The objects have no mutable members, so
 * calls share no scratch state through them.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"

#include <openssl/obj_mac.h>

#include <initializer_list>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsSignature.h"
#include "COSAPI/DeviceIo/CommUtility/ec/EcKey.h"
#include "COSAPI/DeviceIo/CommUtility/ec/EcdsaSigner.h"

namespace {

using namespace commutil;
using namespace commutil::ec;

// Bound of the canonical re-sign loop. About half of all fresh signatures
// pass, so reaching it means the signer itself is broken.
constexpr int kMaxSignAttempts = 64;

// One curve family. Each operation answers "not supported" unless the
// family offers it; recovery answers COMMUTIL_RET_UNKOWN.
class Curve {
 public:
  // The defaults below ignore their arguments, so even null pointers get the same answer from a
  // family without the operation.
  virtual ~Curve() = default;
  virtual CommUtilRet privateToPublic(const uint8_t*, uint64_t, uint8_t*, uint64_t*) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet compress(const uint8_t*, uint64_t, uint8_t*, uint64_t*) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet decompress(const uint8_t*, uint64_t, uint8_t*, uint64_t*) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet add(const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet isInfinity(const uint8_t*, uint64_t) const { return COMMUTIL_RET_NOT_SUPPORTED; }
  virtual CommUtilRet order(uint8_t*, uint64_t*) const { return COMMUTIL_RET_NOT_SUPPORTED; }
  virtual CommUtilRet sign(const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*,
                           uint64_t*) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet verify(const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) const {
    return COMMUTIL_RET_NOT_SUPPORTED;
  }
  virtual CommUtilRet recover(uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*,
                              uint64_t*) const {
    return COMMUTIL_RET_UNKOWN;
  }
};

// Short Weierstrass curves through OpenSSL: secp256k1, P-256, SM2 curve.
class WeierstrassCurve : public Curve {
 public:
  // Stores the name as a bare pointer, so the string must outlive the object; the instances below
  // pass literals. Both flags follow from isSm2Curve but steer different things: one closes verify
  // and recover, the other picks the signer in sign.
  WeierstrassCurve(int nid, const char* groupName, bool isSm2Curve)
      : nid_(nid), groupName_(groupName), ecdsaVerify_(!isSm2Curve), evpEcdsa_(!isSm2Curve) {}

  CommUtilRet privateToPublic(const uint8_t* priv, uint64_t privLen, uint8_t* out, uint64_t* outLen) const override {
    if (priv == nullptr || privLen != kScalarLen || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilRet ret;
    // Comes before the key is parsed, so a call that ends here does not vouch for the key.
    if (SizeOnly(out, outLen, kPointLen, &ret)) return ret;
    GroupPtr group;
    BnPtr d;
    if ((ret = NewGroup(nid_, &group)) != COMMUTIL_RET_OK) return ret;
    // From here on the first failing step decides the result code, which is passed to the caller
    // as it is.
    if ((ret = LoadPrivate(group.get(), priv, &d)) != COMMUTIL_RET_OK) return ret;
    uint8_t xy[kPointLen];
    if ((ret = PublicFromPrivate(group.get(), d.get(), xy)) != COMMUTIL_RET_OK) return ret;
    return PutOutput(out, outLen, xy, kPointLen);
  }

  CommUtilRet compress(const uint8_t* point, uint64_t pointLen, uint8_t* out, uint64_t* outLen) const override {
    if (point == nullptr || pointLen != kPointLen || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kCompressedLen, &ret)) return ret;
    Work w;
    PointPtr p;
    if ((ret = w.init(nid_)) != COMMUTIL_RET_OK) return ret;
    if ((ret = DecodeXY(w.group.get(), point, &p, w.bn.get())) != COMMUTIL_RET_OK) return ret;
    uint8_t comp[kCompressedLen];
    // point2oct returns the number of bytes written, or 0 on error. The point at infinity encodes
    // to a single byte, so the comparison with the full length refuses that as well.
    if (EC_POINT_point2oct(w.group.get(), p.get(), POINT_CONVERSION_COMPRESSED, comp, sizeof comp, w.bn.get()) !=
        sizeof comp) {
      return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    }
    return PutOutput(out, outLen, comp, sizeof comp);
  }

  CommUtilRet decompress(const uint8_t* comp, uint64_t compLen, uint8_t* out, uint64_t* outLen) const override {
    if (comp == nullptr || compLen != kCompressedLen || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kPointLen, &ret)) return ret;
    Work w;
    if ((ret = w.init(nid_)) != COMMUTIL_RET_OK) return ret;
    PointPtr p(EC_POINT_new(w.group.get()));
    if (!p) return COMMUTIL_RET_HOST_MEMORY;
    // Solves the curve equation for y and picks the root by the parity in the first byte. It fails
    // when x belongs to no point on the curve or the prefix is wrong; recover depends on this to
    // reject an unusable r.
    if (EC_POINT_oct2point(w.group.get(), p.get(), comp, kCompressedLen, w.bn.get()) != 1) {
      return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    }
    return PutPoint(w, p.get(), out, outLen);
  }

  CommUtilRet add(const uint8_t* p, uint64_t pLen, const uint8_t* q, uint64_t qLen, uint8_t* out,
                  uint64_t* outLen) const override {
    if (p == nullptr || q == nullptr || pLen != kPointLen || qLen != kPointLen || outLen == nullptr) {
      return COMMUTIL_RET_ARGUMENTBAD;
    }
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kPointLen, &ret)) return ret;
    Work w;
    PointPtr a, b;
    if ((ret = w.init(nid_)) != COMMUTIL_RET_OK) return ret;
    // Both points are decoded against the same group object that does the addition, and they share
    // one BN_CTX, which is fine as the calls run one after the other.
    if ((ret = DecodeXY(w.group.get(), p, &a, w.bn.get())) != COMMUTIL_RET_OK) return ret;
    if ((ret = DecodeXY(w.group.get(), q, &b, w.bn.get())) != COMMUTIL_RET_OK) return ret;
    PointPtr sum(EC_POINT_new(w.group.get()));
    if (!sum) return COMMUTIL_RET_HOST_MEMORY;
    // OpenSSL's addition also covers equal points and opposite ones. P + (-P) gives the point at
    // infinity, which then goes through PutPoint like any other sum.
    if (EC_POINT_add(w.group.get(), sum.get(), a.get(), b.get(), w.bn.get()) != 1) {
      return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    }
    return PutPoint(w, sum.get(), out, outLen);
  }

  CommUtilRet isInfinity(const uint8_t* point, uint64_t pointLen) const override {
    if (point == nullptr || pointLen != kPointLen) return COMMUTIL_RET_ARGUMENTBAD;
    Work w;
    PointPtr p;
    CommUtilRet ret;
    if ((ret = w.init(nid_)) != COMMUTIL_RET_OK) return ret;
    if ((ret = DecodeXY(w.group.get(), point, &p, w.bn.get())) != COMMUTIL_RET_OK) return ret;
    // The answer is a raw 1 or 0 in the result code's type. Input that DecodeXY refuses has
    // already returned its error code, so 0 means a decoded point that is not at infinity.
    return CommUtilRetFromRaw(EC_POINT_is_at_infinity(w.group.get(), p.get()) == 1 ? 1 : 0);
  }

  CommUtilRet order(uint8_t* out, uint64_t* outLen) const override {
    if (outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kScalarLen, &ret)) return ret;
    GroupPtr group;
    if ((ret = NewGroup(nid_, &group)) != COMMUTIL_RET_OK) return ret;
    uint8_t n[kScalarLen];
    // Writes big-endian, padded with zeros on the left to the fixed width. It returns -1 if the
    // number does not fit, and that fails the comparison too. The order itself belongs to the
    // group and must not be freed here.
    if (BN_bn2binpad(EC_GROUP_get0_order(group.get()), n, sizeof n) != sizeof n) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    return PutOutput(out, outLen, n, sizeof n);
  }

  CommUtilRet sign(const uint8_t* priv, uint64_t privLen, const uint8_t* pub, uint64_t pubLen, const uint8_t* hash,
                   uint64_t hashLen, uint8_t* out, uint64_t* outLen) const override;
  CommUtilRet verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* hash, uint64_t hashLen, const uint8_t* sig,
                     uint64_t sigLen) const override;
  CommUtilRet recover(uint32_t recid, const uint8_t* hash, uint64_t hashLen, const uint8_t* sig, uint64_t sigLen,
                      uint8_t* out, uint64_t* outLen) const override;

 private:
  // The group and scratch context of one call. Each call makes its own, because a BN_CTX must not
  // be used by two threads at once and the curve objects are shared.
  struct Work {
    GroupPtr group;
    BnCtxPtr bn;
    // Must have returned COMMUTIL_RET_OK before either member is used: on failure one or both may
    // still be empty.
    CommUtilRet init(int nid) {
      bn.reset(BN_CTX_new());
      if (!bn) return COMMUTIL_RET_HOST_MEMORY;
      return NewGroup(nid, &group);
    }
  };

  // Passes on the length that EncodeXY reports instead of assuming kPointLen. The caller's `w`
  // must have been initialised, as both its group and its context are used.
  static CommUtilRet PutPoint(const Work& w, const EC_POINT* p, uint8_t* out, uint64_t* outLen) {
    uint8_t xy[kPointLen];
    size_t n = 0;
    const CommUtilRet ret = EncodeXY(w.group.get(), p, xy, &n, w.bn.get());
    if (ret != COMMUTIL_RET_OK) return ret;
    return PutOutput(out, outLen, xy, n);
  }

  int nid_;
  // Not owned; given to OpenSSL by name when a key or an EVP signer is built.
  const char* groupName_;
  bool ecdsaVerify_;  // the SM2 curve offers neither verification nor recovery
  bool evpEcdsa_;     // OpenSSL runs ECDSA on this curve's "EC" keys
};

// DER minimal form of both halves: no high bit in the first byte, and no
// leading zero that the next byte would not need.
bool IsCanonical(const uint8_t* rs) {
  // Looks at the first two bytes of r, then of s. A half starting 80 is refused, as DER would need
  // an extra 00 before it; 00 7F is refused, as its 00 is redundant; 00 80 passes, as that 00
  // keeps the number positive. A half of zeros is refused too.
  for (const uint8_t* h : {rs, rs + kScalarLen}) {
    if (h[0] >= 0x80 || (h[0] == 0 && h[1] < 0x80)) return false;
  }
  return true;
}

CommUtilRet WeierstrassCurve::sign(const uint8_t* priv, uint64_t privLen, const uint8_t* pub, uint64_t pubLen,
                                   const uint8_t* hash, uint64_t hashLen, uint8_t* out, uint64_t* outLen) const {
  if (priv == nullptr || privLen != kScalarLen || hash == nullptr || hashLen == 0 || outLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  // pubLen == 0 means that no public key is given, and `pub` is then ignored. Any other length
  // must be a full point.
  if (pubLen != 0 && (pub == nullptr || pubLen != kPointLen)) return COMMUTIL_RET_ARGUMENTBAD;
  if (hashLen > kMaxInputLen) return COMMUTIL_RET_ARGUMENTBAD;
  CommUtilRet ret;
  if (SizeOnly(out, outLen, 2 * kScalarLen, &ret)) return ret;

  GroupPtr group;
  BnPtr d;
  // Derived from the private key on every call: the signer needs it, and a public key from the
  // caller is compared with it.
  uint8_t derived[kPointLen];
  if ((ret = NewGroup(nid_, &group)) != COMMUTIL_RET_OK) return ret;
  if ((ret = LoadPrivate(group.get(), priv, &d)) != COMMUTIL_RET_OK) return ret;
  if ((ret = PublicFromPrivate(group.get(), d.get(), derived)) != COMMUTIL_RET_OK) return ret;
  const bool checkPub = pubLen != 0;
  // A key pair that does not match is refused before anything is signed. CRYPTO_memcmp takes the
  // same time wherever the bytes differ.
  if (checkPub && CRYPTO_memcmp(derived, pub, kPointLen) != 0) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  std::unique_ptr<EcdsaSigner> signer;
  // Both factories fill the same interface, so the loop below does not depend on the route. The
  // SM2 curve takes the group signer because its flag says that OpenSSL does not run ECDSA on its
  // keys through EVP.
  ret = evpEcdsa_ ? NewEvpSigner(groupName_, d.get(), derived, &signer)
                  : NewGroupSigner(group.get(), d.get(), derived, &signer);
  if (ret != COMMUTIL_RET_OK) return ret;
  // Borrowed from `group`, which therefore has to stay alive through the loop.
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  // halfN is n / 2 rounded down. As n is odd, s > halfN holds exactly when s > n - s. With n = 7,
  // halfN is 3: s = 4 becomes 3, and s = 3 stays.
  BnPtr s(BN_new()), halfN(BN_dup(n));
  if (!s || !halfN || BN_rshift1(halfN.get(), halfN.get()) != 1) return COMMUTIL_RET_HOST_MEMORY;

  uint8_t rs[2 * kScalarLen];
  for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
    // Each attempt asks for a new signature over the same hash. Repeating helps because a fresh
    // nonce gives a different r and s, and an r with its high bit set cannot be repaired
    // afterwards the way s can.
    if ((ret = signer->sign(hash, static_cast<size_t>(hashLen), rs)) != COMMUTIL_RET_OK) return ret;
    // Checks the signature as the signer made it, before s is changed, and only when the caller
    // supplied a public key. A failure here ends the call instead of starting another attempt.
    if (checkPub && !signer->verify(hash, static_cast<size_t>(hashLen), rs)) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    // Low-S form: s and n - s both verify; keep the smaller.
    if (BN_bin2bn(rs + kScalarLen, kScalarLen, s.get()) == nullptr) return COMMUTIL_RET_HOST_MEMORY;
    if (BN_cmp(s.get(), halfN.get()) > 0) {
      // Written back at full width, because the smaller s may need fewer bytes and a short write
      // would leave old bytes or shift the value.
      if (BN_sub(s.get(), n, s.get()) != 1 || BN_bn2binpad(s.get(), rs + kScalarLen, kScalarLen) != kScalarLen) {
        return COMMUTIL_RET_CRYPTO_CALC_FAIL;
      }
    }
    // Has to come after the low-S step: that brings s to at most n / 2, which clears its high bit,
    // so s can then fail only through a redundant leading zero.
    if (IsCanonical(rs)) return PutOutput(out, outLen, rs, sizeof rs);
  }
  return COMMUTIL_RET_CRYPTO_CALC_FAIL;
}

CommUtilRet WeierstrassCurve::verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* hash, uint64_t hashLen,
                                     const uint8_t* sig, uint64_t sigLen) const {
  // The SM2 curve answers with a bad-argument code here, not with the base class's "not
  // supported", and does so before looking at the arguments.
  if (!ecdsaVerify_) return COMMUTIL_RET_ARGUMENTBAD;
  if (pub == nullptr || hash == nullptr || sig == nullptr || pubLen != kPointLen || hashLen != 32 ||
      sigLen != 2 * kScalarLen) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  PkeyPtr key;
  // The null private part makes a key that can verify but not sign.
  CommUtilRet ret = BuildKey("EC", groupName_, nullptr, pub, &key);
  if (ret != COMMUTIL_RET_OK) return ret;
  OsslBytesPtr der;
  size_t derLen = 0;
  // EVP_PKEY_verify expects an ECDSA signature as a DER sequence, while callers pass r and s as
  // two fixed-width halves. The DER length varies with the values, so it is carried along in
  // derLen.
  if (!RsToDer(sig, sigLen, &der, &derLen)) return COMMUTIL_RET_HOST_MEMORY;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx) return COMMUTIL_RET_HOST_MEMORY;
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  // OpenSSL returns 0 for a signature that does not match and a negative value for other failures.
  // Testing against 1 turns both into the same code. The hash is used as given; no digest is
  // applied here.
  if (EVP_PKEY_verify(ctx.get(), der.get(), derLen, hash, hashLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return COMMUTIL_RET_OK;
}

// SEC 1, 4.1.6 with x = r: Q = r^-1 (s R - e G).
CommUtilRet WeierstrassCurve::recover(uint32_t recid, const uint8_t* hash, uint64_t hashLen, const uint8_t* sig,
                                      uint64_t sigLen, uint8_t* out, uint64_t* outLen) const {
  if (!ecdsaVerify_) return COMMUTIL_RET_ARGUMENTBAD;
  // recid carries just the parity of R's y coordinate. Values 2 and 3, which commonly stand for x
  // = r + n, are refused, in line with taking x = r.
  if (recid > 1 || hash == nullptr || sig == nullptr || outLen == nullptr || hashLen != 32 ||
      sigLen != 2 * kScalarLen) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  CommUtilRet ret;
  if (SizeOnly(out, outLen, kPointLen, &ret)) return ret;

  uint8_t comp[kCompressedLen];
  // Builds a compressed point from the signature: recid 0 gives prefix 02 (even y), recid 1 gives
  // 03 (odd y), and r follows as the x coordinate.
  comp[0] = static_cast<uint8_t>(0x02 + recid);
  std::memcpy(comp + 1, sig, kScalarLen);
  uint8_t rxy[kPointLen];
  // Holds the buffer's capacity going into decompress.
  uint64_t rxyLen = sizeof rxy;
  // Fails when r is not the x coordinate of a point. Whatever code decompress gave, the caller
  // sees COMMUTIL_RET_CRYPTO_INIT_FAIL.
  if (decompress(comp, sizeof comp, rxy, &rxyLen) != COMMUTIL_RET_OK) return COMMUTIL_RET_CRYPTO_INIT_FAIL;

  Work w;
  PointPtr R;
  if ((ret = w.init(nid_)) != COMMUTIL_RET_OK) return ret;
  // decompress works in a group of its own and returns bytes, so R is decoded again in the group
  // used for the multiplications.
  if ((ret = DecodeXY(w.group.get(), rxy, &R, w.bn.get())) != COMMUTIL_RET_OK) return ret;
  const BIGNUM* n = EC_GROUP_get0_order(w.group.get());
  BnPtr r(BN_bin2bn(sig, kScalarLen, nullptr));
  BnPtr s(BN_bin2bn(sig + kScalarLen, kScalarLen, nullptr));
  BnPtr e(BN_bin2bn(hash, 32, nullptr));
  BnPtr negE(BN_new()), rInv(BN_new());
  // t will hold s R - e G and q the key. For a signature by d with nonce k, s k = e + r d, so s R
  // = e G + r d G; thus t = r d G, and multiplying by r^-1 leaves d G.
  PointPtr t(EC_POINT_new(w.group.get())), q(EC_POINT_new(w.group.get()));
  // One test covers the allocations above, since the smart pointers release whatever did succeed.
  if (!r || !s || !e || !negE || !rInv || !t || !q) return COMMUTIL_RET_HOST_MEMORY;
  // Both halves must lie in [1, n - 1]. A zero r would have no inverse for the last step.
  if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), n) >= 0 || BN_cmp(s.get(), n) >= 0) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  // A 32-byte hash can exceed n, so e is reduced first; the outer modulus then turns n - 0 into 0.
  // With n = 7 and e = 10, e becomes 3 and negE 4. The order counts: the first EC_POINT_mul
  // computes negE G + s R into t, and the second, with no generator scalar, multiplies t by rInv.
  // The || chain stops at the first failure, so no step runs on an unfinished input.
  if (BN_nnmod(e.get(), e.get(), n, w.bn.get()) != 1 || BN_mod_sub(negE.get(), n, e.get(), n, w.bn.get()) != 1 ||
      BN_mod_inverse(rInv.get(), r.get(), n, w.bn.get()) == nullptr ||
      EC_POINT_mul(w.group.get(), t.get(), negE.get(), R.get(), s.get(), w.bn.get()) != 1 ||
      EC_POINT_mul(w.group.get(), q.get(), nullptr, t.get(), rInv.get(), w.bn.get()) != 1) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  uint8_t xy[kPointLen];
  size_t len = 0;
  if ((ret = EncodeXY(w.group.get(), q.get(), xy, &len, w.bn.get())) != COMMUTIL_RET_OK) return ret;
  // Refuses a result that EncodeXY did not write as a full point, so a successful recovery yields
  // kPointLen bytes.
  if (len != kPointLen) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  return PutOutput(out, outLen, xy, len);
}

// Ed25519 through OpenSSL's raw-key interface.
class Ed25519Curve : public Curve {
 public:
  // The length of the private seed and of the public key alike.
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kSigLen = 64;

  CommUtilRet privateToPublic(const uint8_t* priv, uint64_t privLen, uint8_t* out, uint64_t* outLen) const override {
    if (priv == nullptr || privLen != kKeyLen || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kKeyLen, &ret)) return ret;
    // The 32 bytes are the seed, from which OpenSSL derives the signing scalar and the public key.
    // The key is parsed after SizeOnly, as in the other families.
    PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, priv, kKeyLen));
    if (!key) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t pub[kKeyLen];
    // Capacity going in, bytes written coming out; hence the comparison after the call.
    size_t n = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &n) != 1 || n != kKeyLen) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    return PutOutput(out, outLen, pub, n);
  }

  // The public key parameters are unnamed because they are ignored: OpenSSL derives the public
  // half from the seed, so a public key that does not match goes unnoticed here.
  CommUtilRet sign(const uint8_t* priv, uint64_t privLen, const uint8_t*, uint64_t, const uint8_t* msg,
                   uint64_t msgLen, uint8_t* out, uint64_t* outLen) const override {
    if (priv == nullptr || privLen != kKeyLen || msg == nullptr || msgLen == 0 || outLen == nullptr) {
      return COMMUTIL_RET_ARGUMENTBAD;
    }
    CommUtilRet ret;
    if (SizeOnly(out, outLen, kSigLen, &ret)) return ret;
    PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, priv, kKeyLen));
    if (!key) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) return COMMUTIL_RET_HOST_MEMORY;
    // The digest stays null because Ed25519 does its own hashing and OpenSSL rejects a separate
    // one.
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1) {
      return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    }
    uint8_t sig[kSigLen];
    size_t n = sizeof sig;
    // Ed25519 goes through the message twice, so OpenSSL offers it in this one-shot form only, not
    // through update and final calls.
    if (EVP_DigestSign(ctx.get(), sig, &n, msg, msgLen) != 1 || n != kSigLen) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    return PutOutput(out, outLen, sig, n);
  }

  CommUtilRet verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* msg, uint64_t msgLen, const uint8_t* sig,
                     uint64_t sigLen) const override {
    if (pub == nullptr || msg == nullptr || sig == nullptr || pubLen != kKeyLen || msgLen != 32 ||
        sigLen != kSigLen) {
      return COMMUTIL_RET_ARGUMENTBAD;
    }
    PkeyPtr key(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, pub, kKeyLen));
    if (!key) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) return COMMUTIL_RET_HOST_MEMORY;
    if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1) {
      return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    }
    // A mismatch (0) and an internal error (negative) both end as COMMUTIL_RET_CRYPTO_CALC_FAIL.
    return EVP_DigestVerify(ctx.get(), sig, sigLen, msg, msgLen) == 1 ? COMMUTIL_RET_OK
                                                                       : COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
};

// BLS12-381 keys and signatures (our own layer over BIGNUM); no group order
// and no recovery, like the base class says.
class Bls12381Curve : public Curve {
 public:
  CommUtilRet privateToPublic(const uint8_t* priv, uint64_t privLen, uint8_t* out, uint64_t* outLen) const override {
    return bls::PrivateToPublic(priv, privLen, out, outLen);
  }
  CommUtilRet compress(const uint8_t* point, uint64_t pointLen, uint8_t* out, uint64_t* outLen) const override {
    return bls::Compress(point, pointLen, out, outLen);
  }
  CommUtilRet decompress(const uint8_t* comp, uint64_t compLen, uint8_t* out, uint64_t* outLen) const override {
    return bls::Decompress(comp, compLen, out, outLen);
  }
  // Takes compressed points, so a caller switching from a Weierstrass curve has to change the
  // input format as well as the id.
  CommUtilRet add(const uint8_t* p, uint64_t pLen, const uint8_t* q, uint64_t qLen, uint8_t* out,
                  uint64_t* outLen) const override {
    return bls::AddPoints(p, pLen, q, qLen, out, outLen);
  }
  CommUtilRet isInfinity(const uint8_t* point, uint64_t pointLen) const override {
    return bls::IsInfinity(point, pointLen);
  }
  // The public key is dropped without a check. The data is the message itself, which the BLS layer
  // hashes to the curve.
  CommUtilRet sign(const uint8_t* priv, uint64_t privLen, const uint8_t*, uint64_t, const uint8_t* msg,
                   uint64_t msgLen, uint8_t* out, uint64_t* outLen) const override {
    return bls::Sign(priv, privLen, msg, msgLen, out, outLen);
  }
  CommUtilRet verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* msg, uint64_t msgLen, const uint8_t* sig,
                     uint64_t sigLen) const override {
    return bls::Verify(pub, pubLen, msg, msgLen, sig, sigLen);
  }
};

// The empty id 5: "not supported" everywhere (recovery: COMMUTIL_RET_UNKOWN).
class UnavailableCurve : public Curve {};

const WeierstrassCurve kSecp256k1(NID_secp256k1, "secp256k1", false);
const WeierstrassCurve kP256(NID_X9_62_prime256v1, "prime256v1", false);
const WeierstrassCurve kSm2Curve(NID_sm2, "SM2", true);
const Ed25519Curve kEd25519;
const Bls12381Curve kBls12381;
// Gives its id a valid object, so calls with it reach the base class's answers instead of the
// bad-argument code for unknown ids.
const UnavailableCurve kUnavailable;

// Bits above the low byte are ignored, so 0x104 selects the same curve as 4, BLS12-381. The
// returned object has static lifetime and must not be deleted; null means an unknown id, and every
// caller below tests for it.
const Curve* FindCurve(uint32_t id) {
  switch (id & 0xFF) {
    case COMMUTIL_CURVE_SECP256K1: return &kSecp256k1;
    case COMMUTIL_CURVE_P256: return &kP256;
    case COMMUTIL_CURVE_ED25519: return &kEd25519;
    case COMMUTIL_CURVE_SM2: return &kSm2Curve;
    case COMMUTIL_CURVE_BLS12_381: return &kBls12381;
    case COMMUTIL_CURVE_NONE: return &kUnavailable;
    default: return nullptr;
  }
}

}  // namespace

// The output format depends on the family: a full point for the Weierstrass curves, 32 bytes for
// Ed25519 and a compressed G1 point for BLS.
CommUtilRet CommUtil_ec_private2public_ex(uint32_t curve, const uint8_t* priv, uint64_t privLen, uint8_t* out,
                                          uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->privateToPublic(priv, privLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// Ed25519 does not override this or the reverse conversion, so its id gives
// COMMUTIL_RET_NOT_SUPPORTED for both.
CommUtilRet CommUtil_ec_point2compress_ex(uint32_t curve, const uint8_t* point, uint64_t pointLen, uint8_t* out,
                                          uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->compress(point, pointLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

CommUtilRet CommUtil_ec_compress2point_ex(uint32_t curve, const uint8_t* comp, uint64_t compLen, uint8_t* out,
                                          uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->decompress(comp, compLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// Weierstrass curves expect uncompressed points and BLS compressed ones; a length of the other
// form is a bad argument.
CommUtilRet CommUtil_ec_point_add_ex(uint32_t curve, const uint8_t* p, uint64_t pLen, const uint8_t* q,
                                     uint64_t qLen, uint8_t* out, uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->add(p, pLen, q, qLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// Success is a raw 1 or 0 in the result type, so the value has to be compared with those and not
// with COMMUTIL_RET_OK.
CommUtilRet CommUtil_ec_point_is_infinity_ex(uint32_t curve, const uint8_t* point, uint64_t pointLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->isInfinity(point, pointLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// Of the families here, just the Weierstrass curves implement this, the SM2 curve included.
CommUtilRet CommUtil_ec_get_order_ex(uint32_t curve, uint8_t* out, uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->order(out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// `pub` matters to the Weierstrass curves alone, where a non-empty key must match the private one
// and also turns on a check of the new signature. `data` is a hash for them, but the message
// itself for Ed25519 and BLS.
CommUtilRet CommUtil_ec_signature_ex(uint32_t curve, const uint8_t* priv, uint64_t privLen, const uint8_t* pub,
                                     uint64_t pubLen, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                     uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->sign(priv, privLen, pub, pubLen, data, dataLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// The code for a signature that does not match depends on the family:
// COMMUTIL_RET_CRYPTO_CALC_FAIL from the OpenSSL curves, COMMUTIL_RET_CRYPTO_FINAL_FAIL from BLS.
// Callers should test for COMMUTIL_RET_OK instead of for one particular failure.
CommUtilRet CommUtil_ec_verify_signature_ex(uint32_t curve, const uint8_t* pub, uint64_t pubLen,
                                            const uint8_t* data, uint64_t dataLen, const uint8_t* sig,
                                            uint64_t sigLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->verify(pub, pubLen, data, dataLen, sig, sigLen) : COMMUTIL_RET_ARGUMENTBAD;
}

// Works for secp256k1 and P-256. The SM2 curve answers COMMUTIL_RET_ARGUMENTBAD, and the families
// without an override answer COMMUTIL_RET_UNKOWN.
CommUtilRet CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recid, const uint8_t* hash, uint64_t hashLen,
                                          const uint8_t* sig, uint64_t sigLen, uint8_t* out, uint64_t* outLen) {
  const Curve* c = FindCurve(curve);
  return c ? c->recover(recid, hash, hashLen, sig, sigLen, out, outLen) : COMMUTIL_RET_ARGUMENTBAD;
}
