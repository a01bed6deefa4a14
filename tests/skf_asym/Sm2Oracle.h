// The test side's own SM2 and RSA checks on OpenSSL EVP, apart from the
// peer's: signatures in r | s form are wrapped in DER here by hand, SM2
// ciphertexts x | y | hash | body likewise.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace sm2oracle {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release keys, so the early returns below need no cleanup for them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// DER: a length, an INTEGER from big-endian bytes, a constructed value.
inline void DerLength(Bytes* out, size_t n) {
  // Lengths below 128 take one byte; longer ones get a prefix giving the number of length bytes.
  // 200 becomes 81 C8 and 300 becomes 82 01 2C. Two length bytes are the widest form written, so n
  // must stay below 65536.
  if (n < 0x80) {
    out->push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out->insert(out->end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out->insert(out->end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
}
inline void DerTlv(Bytes* out, uint8_t tag, const Bytes& value) {
  out->push_back(tag);
  DerLength(out, value.size());
  out->insert(out->end(), value.begin(), value.end());
}
// DER wants the shortest form, so leading zeros are dropped, but one byte is kept so that zero
// encodes as 02 01 00. n must be at least 1.
inline Bytes DerInteger(const uint8_t* p, size_t n) {
  size_t skip = 0;
  while (skip + 1 < n && p[skip] == 0) ++skip;
  Bytes v;
  // A set top bit would make the INTEGER negative, so a zero goes in front: 00 8F is stripped to
  // 8F and written as 02 02 00 8F.
  if (p[skip] & 0x80) v.push_back(0);
  v.insert(v.end(), p + skip, p + n);
  Bytes out;
  DerTlv(&out, 0x02, v);
  return out;
}
// The items must already be complete DER elements; they are joined as they stand.
inline Bytes DerSequence(const std::vector<Bytes>& items) {
  Bytes body;
  for (const Bytes& i : items) body.insert(body.end(), i.begin(), i.end());
  Bytes out;
  DerTlv(&out, 0x30, body);
  return out;
}

// Takes ownership of bld and frees it whether or not the import works. A failure gives a null
// Pkey, which callers have to check.
inline Pkey FromData(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, selection, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

// An SM2 public key from X | Y.
inline Pkey Sm2Public(const Bytes& xy) {
  // 0x04 marks an uncompressed point, making 65 bytes out of X | Y. The builder refers to oct
  // without copying it until FromData converts the parameters, so oct has to outlive that call.
  Bytes oct = {0x04};
  oct.insert(oct.end(), xy.begin(), xy.end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size());
  return FromData("SM2", bld, EVP_PKEY_PUBLIC_KEY);
}

// Three views of one key pair. If generation fails, key is null and both byte strings stay empty.
struct Sm2Pair {
  Pkey key;
  Bytes priv;  // 32 bytes
  Bytes pub;   // X | Y
};

inline Sm2Pair Sm2Generate() {
  Sm2Pair p;
  p.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  if (!p.key) return p;
  uint8_t oct[65];
  size_t n = 0;
  // Only the uncompressed form 04 | X | Y has 65 bytes. The marker is skipped, and any other
  // result leaves pub empty.
  if (EVP_PKEY_get_octet_string_param(p.key.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &n) == 1 && n == 65) {
    p.pub.assign(oct + 1, oct + 65);
  }
  // Starting from null makes OpenSSL allocate the number, which this function must then free.
  // BN_clear_free also wipes the private scalar and accepts null.
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(p.key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
    p.priv.resize(32);
    // Left-pads with zeros, so a scalar with a small top byte still fills 32 bytes.
    BN_bn2binpad(d, p.priv.data(), 32);
  }
  BN_clear_free(d);
  return p;
}

// Reads 64 bytes unchecked; both callers test the size first.
inline Bytes SignatureDer(const Bytes& rs) {
  return DerSequence({DerInteger(rs.data(), 32), DerInteger(rs.data() + 32, 32)});
}

// r | s over SM3(Z(id, key) | message).
inline bool VerifyWithId(const Bytes& pub, const Bytes& id, const Bytes& message, const Bytes& rs) {
  Pkey key = Sm2Public(pub);
  EVP_PKEY_CTX* pctx = key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const Bytes der = rs.size() == 64 ? SignatureDer(rs) : Bytes();
  // The ID has to be set before verification starts, because Z is hashed ahead of the message.
  bool ok = pctx && md && !der.empty() && EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) == 1;
  if (ok) {
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
  }
  // Attaching pctx to md did not transfer ownership, so each context is freed separately.
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  return ok;
}

// r | s over a digest as it is.
inline bool VerifyDigest(const Bytes& pub, const Bytes& digest, const Bytes& rs) {
  Pkey key = Sm2Public(pub);
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr;
  const Bytes der = rs.size() == 64 ? SignatureDer(rs) : Bytes();
  // EVP_PKEY_verify does no hashing, so neither an ID nor Z is added here; a caller who needs Z
  // must have it in the digest already.
  const bool ok = ctx && !der.empty() && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Decrypts x | y | hash | body with the pair's private key.
inline Bytes Decrypt(const Sm2Pair& pair, const Bytes& cipher) {
  // x, y and hash take 32 bytes each. Anything shorter gives an empty result, the same value a
  // failed decryption returns.
  if (cipher.size() < 96) return {};
  Bytes hash(cipher.begin() + 64, cipher.begin() + 96), body(cipher.begin() + 96, cipher.end());
  Bytes h, b;
  DerTlv(&h, 0x04, hash);
  DerTlv(&b, 0x04, body);
  const Bytes der = DerSequence({DerInteger(cipher.data(), 32), DerInteger(cipher.data() + 32, 32), h, b});
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair.key.get(), nullptr);
  size_t n = 0;
  Bytes out;
  if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &n, der.data(), der.size()) == 1) {
    // The first call may report more than the plaintext needs. The second sets n to the true
    // length, hence the second resize.
    out.resize(n);
    if (EVP_PKEY_decrypt(ctx, out.data(), &n, der.data(), der.size()) == 1) {
      out.resize(n);
    } else {
      out.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// SM2 encryption to x | y | hash | body: the DER the provider writes, read back.
inline Bytes Encrypt(const Bytes& pub, const Bytes& plain) {
  Pkey key = Sm2Public(pub);
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr;
  size_t n = 0;
  Bytes der;
  if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size()) == 1) {
    der.resize(n);
    // If this call fails, der stays filled with zeros and the check for tag 0x30 below returns an
    // empty result.
    if (EVP_PKEY_encrypt(ctx, der.data(), &n, plain.data(), plain.size()) == 1) der.resize(n);
  }
  EVP_PKEY_CTX_free(ctx);
  // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING body }
  size_t at = 0;
  // Reads one element at the shared position and moves past it. In the long form the low seven
  // bits count the length bytes, so 81 90 means 144. An element running past the end gives an
  // empty value.
  auto read = [&](uint8_t* tag) -> Bytes {
    if (at + 2 > der.size()) return {};
    *tag = der[at++];
    size_t len = der[at++];
    if (len & 0x80) {
      const size_t k = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < k && at < der.size(); ++i) len = (len << 8) | der[at++];
    }
    if (at + len > der.size()) return {};
    Bytes v(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
    at += len;
    return v;
  };
  uint8_t tag = 0;
  if (der.size() < 2 || der[0] != 0x30) return {};
  // Steps over the outer tag and length: to offset 2 for a short length, to 3 for 30 81 xx.
  at = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
  Bytes out;
  for (int i = 0; i < 4; ++i) {
    Bytes v = read(&tag);
    if (i < 2) {
      while (v.size() > 32 && v[0] == 0) v.erase(v.begin());
      // DER integers vary in size, while the output needs 32 bytes per coordinate. A 33-byte value
      // has lost its sign zero above, and a 31-byte value gets one zero in front. Hash and body
      // are copied unchanged.
      v.insert(v.begin(), 32 - v.size(), 0);
    }
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// ---- RSA ----

// An RSA public key from modulus | exponent (4 bytes).
inline Pkey RsaPublic(const Bytes& pub) {
  // Four exponent bytes and at least one modulus byte are needed. A 2048-bit key comes as 256 + 4
  // = 260 bytes.
  if (pub.size() < 5) return nullptr;
  BIGNUM* n = BN_bin2bn(pub.data(), static_cast<int>(pub.size() - 4), nullptr);
  BIGNUM* e = BN_bin2bn(pub.data() + pub.size() - 4, 4, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  Pkey key = FromData("RSA", bld, EVP_PKEY_PUBLIC_KEY);
  // The builder holds references to n and e until FromData has converted them, so they can be
  // freed only now.
  BN_free(n);
  BN_free(e);
  return key;
}

// The signature is passed as raw bytes without DER wrapping. No padding mode is set, so OpenSSL's
// default for RSA keys, PKCS #1 v1.5, applies. A key that cannot be built yields false.
inline bool RsaVerify(const Bytes& pub, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
  Pkey key = RsaPublic(pub);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace sm2oracle
