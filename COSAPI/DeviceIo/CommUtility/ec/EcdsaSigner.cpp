/*
 * Produces and checks ECDSA signatures as fixed 64-byte r|s behind one interface, with two
 * implementations. One hands the work to OpenSSL's EVP layer and translates to and from DER; the
 * other computes the ECDSA equations directly on a group. The factory functions at the end create
 * a signer, run its init and hand it over only if that succeeded, so sign and verify can rely on
 * their contexts and key material being ready.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/EcdsaSigner.h"

#include <openssl/rand.h>

namespace commutil {
namespace ec {

namespace {

// Keeps two contexts on one key because an EVP context is initialised for a single operation; with
// separate ones, sign and verify can alternate without a new init. The contexts hold their own
// references to the key, so the local key in init may go out of scope.
class EvpSigner : public EcdsaSigner {
 public:
  CommUtilRet init(const char* groupName, const BIGNUM* d, const uint8_t* pub) {
    PkeyPtr key;
    CommUtilRet ret = BuildKey("EC", groupName, d, pub, &key);
    if (ret != COMMUTIL_RET_OK) return ret;
    sign_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    verify_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!sign_ || !verify_) return COMMUTIL_RET_HOST_MEMORY;
    if (EVP_PKEY_sign_init(sign_.get()) != 1 || EVP_PKEY_verify_init(verify_.get()) != 1) {
      return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    }
    return COMMUTIL_RET_OK;
  }

  CommUtilRet sign(const uint8_t* hash, size_t hashLen, uint8_t rs[2 * kScalarLen]) override {
    // Ample for a 256-bit order: each integer takes at most 2 + 33 bytes and the sequence header
    // 2, so 2 + 2 * 35 = 72 bytes.
    uint8_t der[160];
    size_t derLen = sizeof der;
    if (EVP_PKEY_sign(sign_.get(), der, &derLen, hash, hashLen) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    return DerToRs(der, derLen, rs) ? COMMUTIL_RET_OK : COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }

  bool verify(const uint8_t* hash, size_t hashLen, const uint8_t rs[2 * kScalarLen]) override {
    OsslBytesPtr der;
    size_t derLen = 0;
    return RsToDer(rs, 2 * kScalarLen, &der, &derLen) &&
           EVP_PKEY_verify(verify_.get(), der.get(), derLen, hash, hashLen) == 1;
  }

 private:
  PkeyCtxPtr sign_, verify_;
};

// Borrows the group and its order, so the caller's EC_GROUP must outlive the signer; the private
// scalar is duplicated and the public point decoded into the signer's own objects. The s from sign
// is returned as computed, without being folded into the lower half of the range.
class GroupSigner : public EcdsaSigner {
 public:
  CommUtilRet init(const EC_GROUP* group, const BIGNUM* d, const uint8_t* pub) {
    group_ = group;
    n_ = EC_GROUP_get0_order(group);
    bn_.reset(BN_CTX_secure_new());
    if (!bn_) return COMMUTIL_RET_HOST_MEMORY;
    d_.reset(BN_dup(d));
    if (!d_) return COMMUTIL_RET_HOST_MEMORY;
    // The constant-time flag is set on the copy itself, since BN_dup does not carry it over.
    BN_set_flags(d_.get(), BN_FLG_CONSTTIME);
    return DecodeXY(group, pub, &q_, bn_.get()) == COMMUTIL_RET_OK ? COMMUTIL_RET_OK : COMMUTIL_RET_CRYPTO_INIT_FAIL;
  }

  // s = k^-1 (e + r d) mod n with r = x(kG) mod n and a fresh secret k.
  CommUtilRet sign(const uint8_t* hash, size_t hashLen, uint8_t rs[2 * kScalarLen]) override {
    BnPtr e, k(BN_secure_new()), kInv(BN_secure_new()), r(BN_new()), s(BN_secure_new()), t(BN_secure_new()),
        x(BN_new()), nMinus2(BN_dup(n_));
    PointPtr R(EC_POINT_new(group_));
    if (!k || !kInv || !r || !s || !t || !x || !nMinus2 || !R) return COMMUTIL_RET_HOST_MEMORY;
    if (!Digest(hash, hashLen, &e)) return COMMUTIL_RET_HOST_MEMORY;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    if (BN_sub_word(nMinus2.get(), 2) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    // Zero k, r or s come with probability about 2^-256; a few retries suffice.
    bool found = false;
    for (int attempt = 0; attempt < 8 && !found; ++attempt) {
      if (BN_priv_rand_range_ex(k.get(), n_, 0, bn_.get()) != 1) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
      if (BN_is_zero(k.get())) continue;
      // The x coordinate is a field element and can be larger than the order, hence the reduction
      // mod n before it serves as r.
      if (EC_POINT_mul(group_, R.get(), k.get(), nullptr, nullptr, bn_.get()) != 1 ||
          EC_POINT_get_affine_coordinates(group_, R.get(), x.get(), nullptr, bn_.get()) != 1 ||
          BN_nnmod(r.get(), x.get(), n_, bn_.get()) != 1) {
        return COMMUTIL_RET_CRYPTO_CALC_FAIL;
      }
      if (BN_is_zero(r.get())) continue;
      // n is prime: k^-1 = k^(n-2), computed in constant time.
      if (BN_mod_exp_mont_consttime(kInv.get(), k.get(), nMinus2.get(), n_, bn_.get(), nullptr) != 1 ||
          BN_mod_mul(t.get(), r.get(), d_.get(), n_, bn_.get()) != 1 ||
          BN_mod_add(t.get(), t.get(), e.get(), n_, bn_.get()) != 1 ||
          BN_mod_mul(s.get(), kInv.get(), t.get(), n_, bn_.get()) != 1) {
        return COMMUTIL_RET_CRYPTO_CALC_FAIL;
      }
      found = !BN_is_zero(s.get());
    }
    if (!found) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
    return BN_bn2binpad(r.get(), rs, kScalarLen) == static_cast<int>(kScalarLen) &&
                   BN_bn2binpad(s.get(), rs + kScalarLen, kScalarLen) == static_cast<int>(kScalarLen)
               ? COMMUTIL_RET_OK
               : COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }

  // x(e s^-1 G + r s^-1 Q) mod n == r
  bool verify(const uint8_t* hash, size_t hashLen, const uint8_t rs[2 * kScalarLen]) override {
    BnPtr e, r(BN_bin2bn(rs, kScalarLen, nullptr)), s(BN_bin2bn(rs + kScalarLen, kScalarLen, nullptr)), w(BN_new()),
        u1(BN_new()), u2(BN_new()), x(BN_new());
    PointPtr X(EC_POINT_new(group_));
    if (!Digest(hash, hashLen, &e) || !r || !s || !w || !u1 || !u2 || !x || !X) return false;
    // Both values must lie in [1, n-1]: zero s has no inverse, and without the upper bound r + n
    // or s + n would pass as a second form of the same signature.
    if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), n_) >= 0 || BN_cmp(s.get(), n_) >= 0) {
      return false;
    }
    // The chain stops at the first failing step, and infinity is ruled out before the affine
    // coordinates are read, because it has none.
    return BN_mod_inverse(w.get(), s.get(), n_, bn_.get()) != nullptr &&
           BN_mod_mul(u1.get(), e.get(), w.get(), n_, bn_.get()) == 1 &&
           BN_mod_mul(u2.get(), r.get(), w.get(), n_, bn_.get()) == 1 &&
           EC_POINT_mul(group_, X.get(), u1.get(), q_.get(), u2.get(), bn_.get()) == 1 &&
           EC_POINT_is_at_infinity(group_, X.get()) == 0 &&
           EC_POINT_get_affine_coordinates(group_, X.get(), x.get(), nullptr, bn_.get()) == 1 &&
           BN_nnmod(x.get(), x.get(), n_, bn_.get()) == 1 && BN_cmp(x.get(), r.get()) == 0;
  }

 private:
  // The leftmost bits of the hash, as many as the order has.
  bool Digest(const uint8_t* hash, size_t hashLen, BnPtr* e) {
    // With a 256-bit order a 64-byte hash is cut to 32 bytes and needs no shift, while a 20-byte
    // hash is used whole. With a 255-bit order, 32 bytes would be taken and shifted right by 1.
    // The result may still be n or more; the modular steps in sign and verify reduce it.
    const int orderBits = BN_num_bits(n_);
    const size_t take = hashLen * 8 > static_cast<size_t>(orderBits) ? (orderBits + 7) / 8 : hashLen;
    e->reset(BN_bin2bn(hash, static_cast<int>(take), nullptr));
    if (!*e) return false;
    if (take * 8 > static_cast<size_t>(orderBits)) return BN_rshift(e->get(), e->get(), take * 8 - orderBits) == 1;
    return true;
  }

  const EC_GROUP* group_ = nullptr;
  const BIGNUM* n_ = nullptr;
  BnCtxPtr bn_;
  BnPtr d_;
  PointPtr q_;
};

// Leaves *signer untouched on failure; the half-initialised object is destroyed on return. The
// arguments are passed on by value, so only pointers are copied here.
template <typename Signer, typename... Args>
CommUtilRet Make(std::unique_ptr<EcdsaSigner>* signer, Args... args) {
  std::unique_ptr<Signer> s(new (std::nothrow) Signer);
  if (!s) return COMMUTIL_RET_HOST_MEMORY;
  const CommUtilRet ret = s->init(args...);
  if (ret == COMMUTIL_RET_OK) *signer = std::move(s);
  return ret;
}

}  // namespace

CommUtilRet NewEvpSigner(const char* groupName, const BIGNUM* d, const uint8_t* pub,
                         std::unique_ptr<EcdsaSigner>* signer) {
  return Make<EvpSigner>(signer, groupName, d, pub);
}

CommUtilRet NewGroupSigner(const EC_GROUP* group, const BIGNUM* d, const uint8_t* pub,
                           std::unique_ptr<EcdsaSigner>* signer) {
  return Make<GroupSigner>(signer, group, d, pub);
}

}  // namespace ec
}  // namespace commutil
