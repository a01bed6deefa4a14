// The peer's ECC (SM2) and RSA keys: key pairs per container (a signing
// and an encryption pair), signatures, SM2 encryption, session keys
// exported under a caller's public key, key agreement and the external-key
// operations. All on OpenSSL EVP, apart from the library's codecs.
//
// Key agreement here is the peer's own: both sides take the shared point
// (d + r)(P' + R') of their key d, temporary key r and the other side's
// public key P' and temporary point R', and the session key is the first
// 16 bytes of SM3(x | y | sponsor ID | responder ID).
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "skfpeer/SkfPeer.h"

namespace skfpeer {

namespace {

namespace asw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kNoKey = 0x6A88;
constexpr uint16_t kBadP1P2 = 0x6A86;
constexpr uint16_t kBadIns = 0x6D00;
}  // namespace asw

constexpr size_t kCoord = 32;
// X and Y without the leading 04 byte of OpenSSL's uncompressed form. ToPoint and Sm2Key put that
// byte back, PointBytes takes it off.
constexpr size_t kPoint = 64;
constexpr size_t kHash = 32;
constexpr uint32_t kEccBits = 256;
constexpr size_t kSessionKey = 16;

// Turns a C release function into a deleter type, so the OpenSSL objects below are released on
// each early return.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Free<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Free<EC_POINT, EC_POINT_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;

void PutBe16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void PutBe32(Bytes* b, uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}
void Append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

// A cursor over a command's data field; once a read fails, all fail.
struct Cursor {
  // Only a reference is kept, so the data field must outlive the cursor.
  const Bytes& b;
  size_t at = 0;
  bool ok = true;
  bool has(size_t n) {
    // at does not pass the end of the field, so the subtraction cannot wrap. A failed check stays
    // in ok, which lets a caller read several fields in a row and test once at the end.
    ok = ok && b.size() - at >= n;
    return ok;
  }
  uint32_t u32() {
    if (!has(4)) return 0;
    const uint32_t v = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    at += 4;
    return v;
  }
  uint16_t u16() {
    if (!has(2)) return 0;
    const uint16_t v = static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
    at += 2;
    return v;
  }
  Bytes take(size_t n) {
    if (!has(n)) return {};
    Bytes v(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    return v;
  }
  // Reads a four-byte length and then that many bytes: 00 00 00 02 41 42 gives 41 42. A length
  // beyond the field fails the cursor.
  Bytes counted() { return take(u32()); }
  // After a failure it asks for zero bytes, and has() still answers false, so the result is empty.
  Bytes rest() { return take(ok ? b.size() - at : 0); }
  // An ECC key field of a 256-bit key: bits, then bits/4 bytes.
  Bytes eccPublic() {
    // Another key size fails the cursor like a short field, so callers see it in their ok or
    // done() check.
    if (u32() != kEccBits) ok = false;
    return take(kPoint);
  }
  // Surplus bytes count as an error too, which is why commands with fixed fields test this and not
  // only ok.
  bool done() const { return ok && at == b.size(); }
};

// ---- SM2 ----------------------------------------------------------------------

Group Sm2Group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2)); }

// Pads with zeros on the left, so 5 in four bytes is 00 00 00 05. A number that needs more than n
// bytes gives an empty result.
Bytes BnBytes(const BIGNUM* bn, size_t n) {
  Bytes out(n);
  if (BN_bn2binpad(bn, out.data(), static_cast<int>(n)) < 0) return {};
  return out;
}

// X | Y of d*G, or of a point given as X | Y: empty when invalid.
Bytes PointBytes(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
  uint8_t buf[1 + kPoint];
  // Only a full 65-byte encoding is accepted. The point at infinity encodes to a single byte and
  // so comes back as empty.
  if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, ctx) != sizeof buf) return {};
  return Bytes(buf + 1, buf + sizeof buf);
}

Point ToPoint(const EC_GROUP* g, const Bytes& xy, BN_CTX* ctx) {
  if (xy.size() != kPoint) return nullptr;
  Bytes oct = {0x04};
  Append(&oct, xy);
  Point p(EC_POINT_new(g));
  // OpenSSL checks here that the coordinates lie on the curve; callers get null for a point that
  // does not.
  if (!p || EC_POINT_oct2point(g, p.get(), oct.data(), oct.size(), ctx) != 1) return nullptr;
  return p;
}

Bytes Sm2Public(const Bytes& priv) {
  Group g = Sm2Group();
  BnCtx ctx(BN_CTX_new());
  Bn d(BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr));
  Point p(EC_POINT_new(g.get()));
  // The scalar goes into the generator's place and no second point is given, so the result is d*G.
  // A zero or empty scalar lands on infinity and returns empty.
  if (!g || !ctx || !d || !p || EC_POINT_mul(g.get(), p.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return {};
  return PointBytes(g.get(), p.get(), ctx.get());
}

// A fresh scalar in [1, n-1].
Bytes Sm2NewPrivate() {
  Group g = Sm2Group();
  Bn d(BN_new());
  const BIGNUM* order = EC_GROUP_get0_order(g.get());
  // The range call draws from 0 to n-1, so zero has to be drawn again: it has no usable public
  // point.
  do {
    if (BN_priv_rand_range(d.get(), order) != 1) return {};
  } while (BN_is_zero(d.get()));
  return BnBytes(d.get(), kCoord);
}

// An EVP key of type SM2 from a private scalar and/or a public point.
Pkey Sm2Key(const Bytes& priv, const Bytes& pub) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  // The builder only borrows this number until OSSL_PARAM_BLD_to_param has copied it, so it has to
  // live at least that long.
  Bn d(priv.empty() ? nullptr : BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr));
  Bytes oct = {0x04};
  // With only a scalar given, the public point is computed from it. If that fails, oct holds just
  // the 04 byte and the size check below returns null.
  Append(&oct, pub.empty() ? Sm2Public(priv) : pub);
  if (!bld || oct.size() != 1 + kPoint) return nullptr;
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size());
  // Without a scalar the result is a public key, enough for verifying and encrypting.
  if (d) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get());
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

// DER ECDSA-Sig-Value <-> r | s.
Bytes SigToRaw(const Bytes& der) {
  // The parser moves the pointer it is given, so it gets one of its own.
  const uint8_t* p = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return {};
  // DER drops leading zero bytes of r and s, so each is padded back to 32 bytes; otherwise s would
  // not start at offset 32.
  Bytes out = BnBytes(ECDSA_SIG_get0_r(sig.get()), kCoord);
  Append(&out, BnBytes(ECDSA_SIG_get0_s(sig.get()), kCoord));
  // If either half did not convert, the length is off and the whole signature is dropped.
  return out.size() == kPoint ? out : Bytes();
}

Bytes SigToDer(const Bytes& raw) {
  if (raw.size() != kPoint) return {};
  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(raw.data(), kCoord, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + kCoord, kCoord, nullptr);
  // Once ECDSA_SIG_set0 succeeds the signature owns r and s. They are freed by hand only on
  // failure, where BN_free also takes null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  uint8_t* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Signs a 32-byte digest as it is.
Bytes Sm2SignDigest(const Bytes& priv, const Bytes& digest) {
  Pkey key = Sm2Key(priv, {});
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  size_t n = 0;
  // No ID and no message hash are involved here, so the input must already be a digest of 32
  // bytes. The first sign call only asks how much room the signature may need.
  if (!ctx || digest.size() != kHash || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, digest.data(), digest.size()) != 1) {
    return {};
  }
  Bytes der(n);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &n, digest.data(), digest.size()) != 1) return {};
  // The DER form varies in length with the values of r and s, so the buffer is cut to what was
  // really written.
  der.resize(n);
  return SigToRaw(der);
}

// Signs a message with SM3 over the signer's ID and key (Z) and the message.
Bytes Sm2SignWithId(const Bytes& priv, const Bytes& id, const Bytes& message) {
  Pkey key = Sm2Key(priv, {});
  // The digest context borrows the key context that carries the ID.
  PkeyCtx pctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  // Declared after pctx and so destroyed before it: the digest context does not outlive the key
  // context it borrows.
  MdCtx md(EVP_MD_CTX_new());
  // The ID has to be set before EVP_DigestSignInit, because the value Z made from it is hashed
  // ahead of the message.
  if (!pctx || !md || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) != 1) return {};
  EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  size_t n = 0;
  if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, message.data(), message.size()) != 1) {
    return {};
  }
  Bytes der(n);
  if (EVP_DigestSign(md.get(), der.data(), &n, message.data(), message.size()) != 1) return {};
  der.resize(n);
  return SigToRaw(der);
}

// A bad key, a signature that is not 64 bytes and a signature that does not match all give false;
// the caller cannot tell them apart.
bool Sm2VerifyDigest(const Bytes& pub, const Bytes& digest, const Bytes& raw) {
  Pkey key = Sm2Key({}, pub);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  const Bytes der = SigToDer(raw);
  return ctx && !der.empty() && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

// SM2 ciphertext: DER SEQUENCE {x, y, hash, body} <-> x | y | hash | body.
Bytes CipherToRaw(const Bytes& der) {
  const uint8_t* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (seq == nullptr) return {};
  Bytes out;
  if (sk_ASN1_TYPE_num(seq) == 4) {
    for (int i = 0; i < 4; ++i) {
      const ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
      // An element of an unexpected type is passed over, which leaves the output short. Callers of
      // Sm2Encrypt notice that by checking the total length.
      if (i < 2 && t->type == V_ASN1_INTEGER) {
        Bn bn(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
        if (bn) Append(&out, BnBytes(bn.get(), kCoord));
      } else if (i >= 2 && t->type == V_ASN1_OCTET_STRING) {
        const ASN1_OCTET_STRING* s = t->value.octet_string;
        out.insert(out.end(), ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
      }
    }
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

Bytes CipherToDer(const Bytes& raw) {
  // x, y and the hash take 64 + 32 = 96 bytes; whatever follows is the body, which may be empty.
  if (raw.size() < kPoint + kHash) return {};
  ASN1_SEQUENCE_ANY* seq = sk_ASN1_TYPE_new_null();
  // ASN1_TYPE_set takes over the value and the push hands the element to the sequence, so the
  // single pop_free below releases them all.
  auto add = [&](int type, void* value) {
    ASN1_TYPE* t = ASN1_TYPE_new();
    ASN1_TYPE_set(t, type, value);
    sk_ASN1_TYPE_push(seq, t);
  };
  // Offsets 0 and 32 are x and y. BN_to_ASN1_INTEGER makes a new object, so bn may go at the end
  // of each round.
  for (size_t at : {size_t{0}, kCoord}) {
    Bn bn(BN_bin2bn(raw.data() + at, kCoord, nullptr));
    add(V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn.get(), nullptr));
  }
  ASN1_OCTET_STRING* hash = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(hash, raw.data() + kPoint, kHash);
  add(V_ASN1_OCTET_STRING, hash);
  ASN1_OCTET_STRING* body = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(body, raw.data() + kPoint + kHash, static_cast<int>(raw.size() - kPoint - kHash));
  add(V_ASN1_OCTET_STRING, body);
  uint8_t* der = nullptr;
  const int n = i2d_ASN1_SEQUENCE_ANY(seq, &der);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes Sm2Crypt(const Pkey& key, const Bytes& in, bool encrypt) {
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  size_t n = 0;
  // Called twice: with null it only puts the room needed into n, with a buffer it does the work
  // and sets n to the real length.
  auto run = [&](uint8_t* out) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &n, in.data(), in.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, &n, in.data(), in.size());
  };
  // The order of the tests matters: run uses ctx, so it may be reached only once the context
  // exists and is initialised.
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 || run(nullptr) != 1) {
    return {};
  }
  Bytes out(n);
  if (run(out.data()) != 1) return {};
  out.resize(n);
  return out;
}

Bytes Sm2Encrypt(const Bytes& pub, const Bytes& plain) {
  return CipherToRaw(Sm2Crypt(Sm2Key({}, pub), plain, true));
}

Bytes Sm2Decrypt(const Bytes& priv, const Bytes& raw) {
  const Bytes der = CipherToDer(raw);
  // An empty result stands for a failure but also for an empty plain text; callers that care have
  // to compare lengths.
  return der.empty() ? Bytes() : Sm2Crypt(Sm2Key(priv, {}), der, false);
}

Bytes Sm3(const Bytes& in) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  if (EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sm3(), nullptr) != 1) return {};
  out.resize(n);
  return out;
}

// The agreed key: (d + r)(P' + R'), hashed with both IDs.
Bytes AgreedKey(const Bytes& d, const Bytes& r, const Bytes& otherPub, const Bytes& otherTemp, const Bytes& sponsorId,
                const Bytes& responderId) {
  // Both sides reach the same point, since (d + r)(P' + R') equals (d + r)(d' + r')G. With d = 2,
  // r = 3 here and d' = 4, r' = 1 there, each side computes 5 times 5G, that is 25G.
  Group g = Sm2Group();
  BnCtx ctx(BN_CTX_new());
  Point p = ToPoint(g.get(), otherPub, ctx.get());
  Point t = ToPoint(g.get(), otherTemp, ctx.get());
  Bn bd(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
  Bn br(BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr));
  Bn sum(BN_new());
  Point q(EC_POINT_new(g.get()));
  Point s(EC_POINT_new(g.get()));
  // ToPoint has returned null for a public key or temporary point that is off the curve, so such
  // input ends here with no key.
  if (!p || !t || !bd || !br || !sum || !q || !s ||
      BN_mod_add(sum.get(), bd.get(), br.get(), EC_GROUP_get0_order(g.get()), ctx.get()) != 1 ||
      EC_POINT_add(g.get(), q.get(), p.get(), t.get(), ctx.get()) != 1 ||
      EC_POINT_mul(g.get(), s.get(), nullptr, q.get(), sum.get(), ctx.get()) != 1) {
    return {};
  }
  Bytes input = PointBytes(g.get(), s.get(), ctx.get());
  // The sponsor's ID comes first on both sides, whoever computes. If each side put its own first,
  // the two keys would differ.
  Append(&input, sponsorId);
  Append(&input, responderId);
  Bytes key = Sm3(input);
  // SM3 gives 32 bytes, of which the first 16 become the SM4 key.
  key.resize(kSessionKey);
  return key;
}

// ---- RSA ------------------------------------------------------------------------

Pkey RsaFromDer(const Bytes& der) {
  const uint8_t* p = der.data();
  // Accepts PKCS#8 as well as the key type's own form. Bad DER gives a null key, which the RSA
  // helpers below turn into an empty or false result.
  return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

Bytes RsaToDer(const EVP_PKEY* key) {
  uint8_t* der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  // The buffer held a private key, so it is wiped before it is released.
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return out;
}

Bytes RsaParam(const EVP_PKEY* key, const char* name, size_t n) {
  BIGNUM* bn = nullptr;
  // Starting from null makes OpenSSL allocate the number, and owned releases it again.
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  Bn owned(bn);
  return BnBytes(bn, n);
}

int RsaBits(const EVP_PKEY* key) { return EVP_PKEY_get_bits(key); }

// The public key as this key passes it: modulus (bits/8) | exponent (4).
Bytes RsaPublicBytes(const EVP_PKEY* key) {
  // For 2048 bits that is 256 bytes of modulus and four of exponent, 260 in all; the exponent
  // 65537 is written as 00 01 00 01.
  const size_t e = static_cast<size_t>(RsaBits(key)) / 8;
  Bytes out = RsaParam(key, OSSL_PKEY_PARAM_RSA_N, e);
  Append(&out, RsaParam(key, OSSL_PKEY_PARAM_RSA_E, 4));
  return out;
}

// An RSA key from big-endian components; a public one with only n and e.
Pkey RsaFromParts(const std::vector<std::pair<const char*, Bytes>>& parts, bool isPrivate) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  // The builder keeps plain pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
  // all of them are held until the function ends.
  std::vector<Bn> keep;
  for (const auto& [name, value] : parts) {
    keep.emplace_back(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
    OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get());
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

Pkey RsaPublicFrom(uint32_t bits, const Bytes& pub) {
  const size_t e = bits / 8;
  // The length must agree with the bit count: 1024 bits ask for 128 + 4 = 132 bytes. Null makes
  // the operation that follows fail.
  if (bits == 0 || pub.size() != e + 4) return nullptr;
  return RsaFromParts({{OSSL_PKEY_PARAM_RSA_N, Bytes(pub.begin(), pub.begin() + static_cast<long>(e))},
                       {OSSL_PKEY_PARAM_RSA_E, Bytes(pub.begin() + static_cast<long>(e), pub.end())}},
                      false);
}

// The code comes from P2 of the command. Null marks an unknown one, which callers refuse before
// using a key.
const EVP_MD* RsaHash(uint8_t code) {
  switch (code) {
    case 1: return EVP_sm3();
    case 2: return EVP_sha1();
    case 3: return EVP_sha256();
    default: return nullptr;
  }
}

// Raw RSA (no padding): the public or the private operation.
Bytes RsaRaw(const Pkey& key, const Bytes& in, bool usePublic) {
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  // Encrypting stands for the public exponent and decrypting for the private one. Without padding
  // the public operation needs input exactly as long as the modulus.
  if (!ctx || (usePublic ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
    return {};
  }
  // A null key has no context and has already returned, so key may be used here.
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
  size_t n = out.size();
  const int ok = usePublic ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size())
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in.data(), in.size());
  if (ok != 1) return {};
  out.resize(n);
  return out;
}

// Unlike RsaRaw this adds or strips PKCS#1 v1.5 padding, which takes at least 11 bytes: a 2048-bit
// key can wrap up to 245.
Bytes RsaPkcs1(const Pkey& key, const Bytes& in, bool encrypt) {
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return {};
  }
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
  size_t n = out.size();
  const int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size())
                         : EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in.data(), in.size());
  if (ok != 1) return {};
  out.resize(n);
  return out;
}

// Takes the message, not a digest: OpenSSL hashes it with md and signs with PKCS#1 v1.5, its
// default padding for RSA.
Bytes RsaSign(const Pkey& key, const EVP_MD* md, const Bytes& data) {
  MdCtx ctx(EVP_MD_CTX_new());
  size_t n = 0;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1) {
    return {};
  }
  Bytes out(n);
  if (EVP_DigestSign(ctx.get(), out.data(), &n, data.data(), data.size()) != 1) return {};
  out.resize(n);
  return out;
}

bool RsaVerify(const Pkey& key, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
  MdCtx ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Command 52 writes the parts in this order and 62 reads them in the same order, each half as long
// as the modulus. Changing the order changes the format of both.
const char* const kRsaCrtNames[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                    OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                    OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

}  // namespace

// ---- commands -----------------------------------------------------------------------

uint16_t SkfPeer::AsymCommand(const Apdu& a, Bytes* data) {
  switch (a.ins) {
    case 0x70: case 0x72: case 0x74: case 0x78: case 0x80: case 0x88:
      return EccKeyCommand(a, data);
    case 0x76: case 0x7A: case 0x7C: case 0x7E:
      return EccExternalCommand(a, data);
    case 0x82: case 0x84: case 0x86:
      return AgreementCommand(a, data);
    default:
      return RsaCommand(a, data);
  }
}

// Searches only the named application's containers, so a handle from another one is not found.
// *keys is set on success alone, to a record that is created empty on first use. Entries of a
// std::map stay where they are, so the pointer holds while others are added.
SkfPeer::App* SkfPeer::AppOf(const Bytes& d, KeyPairs** keys) {
  if (d.size() < 4) return nullptr;
  App* app = AppByHandle(static_cast<uint16_t>((d[0] << 8) | d[1]));
  const uint16_t handle = static_cast<uint16_t>((d[2] << 8) | d[3]);
  if (app == nullptr) return nullptr;
  for (auto& [name, c] : app->containers) {
    if (c.handle == handle) {
      *keys = &keyPairs_[handle];
      return app;
    }
  }
  return nullptr;
}

// Stores 16 random bytes under the application's next key handle. The agreement commands call it
// for the handle and then put the agreed key in place of the random one.
uint16_t SkfPeer::NewSessionKey(App* app, uint32_t algId) {
  SessionKey key{algId, Bytes(kSessionKey)};
  RAND_bytes(key.key.data(), static_cast<int>(kSessionKey));
  const uint16_t handle = app->nextKeyHandle++;
  app->sessionKeys[handle] = key;
  return handle;
}

uint16_t SkfPeer::EccKeyCommand(const Apdu& a, Bytes* data) {
  KeyPairs* keys = nullptr;
  App* app = AppOf(a.data, &keys);
  if (app == nullptr) return asw::kNotFound;
  // AppOf has made sure of four bytes and read the two handles in them, so parsing goes on behind
  // those.
  Cursor in{a.data, 4};
  switch (a.ins) {
    case 0x70: {  // a new signing pair
      if (in.u32() != kEccBits || !in.done()) return asw::kBadData;
      if (!app->pins[1].verified) return 0x6982;
      // Replaces any earlier signing pair of the container. The scalar stays here and only the
      // public point is returned.
      keys->eccSign = Sm2NewPrivate();
      *data = Sm2Public(keys->eccSign);
      return asw::kOk;
    }
    case 0x72: {  // an encryption pair wrapped under the signing key
      // Two leading words are read only to move the cursor past them.
      in.u32(), in.u32();
      if (in.u32() != kEccBits) return asw::kBadData;
      // The wrapped key comes as x, y and hash, then a length and the body. Joined without the
      // length, the pieces have the layout that Sm2Decrypt takes.
      Bytes wrapped = in.take(kPoint + kHash);
      Append(&wrapped, in.counted());
      const Bytes pub = in.eccPublic();
      const Bytes sealed = in.counted();
      if (!in.done()) return asw::kWrongLength;
      if (keys->eccSign.empty()) return asw::kNoKey;
      // There are two layers: the signing key opens a 16-byte SM4 key, and that key opens the
      // private scalar.
      const Bytes symmetric = Sm2Decrypt(keys->eccSign, wrapped);
      if (symmetric.size() != kSessionKey) return asw::kBadData;
      const Bytes plain = Sm4Ecb(symmetric, sealed, false);
      if (plain.size() < kCoord) return asw::kBadData;
      // The scalar is right-aligned in its field: of a 64-byte plain text the last 32 bytes are
      // used.
      const Bytes priv(plain.end() - kCoord, plain.end());
      // Recomputing the public point shows whether the scalar belongs to the key sent along. On a
      // mismatch nothing is stored, and an earlier pair stays.
      if (Sm2Public(priv) != pub) return asw::kBadData;
      keys->eccEnc = priv;
      return asw::kOk;
    }
    case 0x74: {
      if (keys->eccSign.empty()) return asw::kNoKey;
      Bytes signature;
      // With P1 = 1 the data is an ID and a message to be hashed here, with P1 = 2 a finished
      // digest. A digest that is not 32 bytes gives an empty signature and so 6A80.
      if (a.p1 == 1) {
        const Bytes id = in.counted();
        const Bytes message = in.rest();
        if (!in.ok) return asw::kWrongLength;
        signature = Sm2SignWithId(keys->eccSign, id, message);
      } else if (a.p1 == 2) {
        signature = Sm2SignDigest(keys->eccSign, in.rest());
      } else {
        return asw::kBadP1P2;
      }
      if (signature.empty()) return asw::kBadData;
      PutBe32(data, kEccBits);
      Append(data, signature);
      return asw::kOk;
    }
    case 0x78:
    case 0x80: {  // a session key (new, or named) under the caller's public key
      // The two commands differ in layout: 80 names an existing key ahead of the public key, 78
      // gives the algorithm after it. The reads must keep this order.
      const uint16_t existing = a.ins == 0x80 ? in.u16() : 0;
      const Bytes pub = in.eccPublic();
      const uint32_t alg = a.ins == 0x78 ? in.u32() : 0;
      if (!in.done()) return asw::kWrongLength;
      uint16_t handle = existing;
      // Made only after the whole command has parsed, so a malformed one adds no session key.
      if (a.ins == 0x78) {
        handle = NewSessionKey(app, alg);
      } else if (app->sessionKeys.count(existing) == 0) {
        return asw::kNotFound;
      }
      const Bytes cipher = Sm2Encrypt(pub, app->sessionKeys[handle].key);
      // An SM2 body is as long as its plain text, so a wrapped 16-byte key takes 64 + 32 + 16 =
      // 112 bytes. Another size means the encryption failed, for example on a point off the curve.
      if (cipher.size() != kPoint + kHash + kSessionKey) return asw::kBadData;
      PutBe32(data, kEccBits);
      data->insert(data->end(), cipher.begin(), cipher.begin() + kPoint + kHash);
      PutBe32(data, kSessionKey);
      data->insert(data->end(), cipher.begin() + kPoint + kHash, cipher.end());
      if (a.ins == 0x78) PutBe16(data, handle);
      return asw::kOk;
    }
    case 0x88: {  // P1 1: the signing key, else the encryption key
      if (!in.done()) return asw::kWrongLength;
      const bool signing = a.p1 == 1;
      // The conditional makes a copy, and binding it to the reference keeps it alive to the end of
      // the block. For the encryption key it is empty, so that case goes straight on to ECC.
      const Bytes& rsa = signing ? keys->rsaSign : Bytes();
      if (!rsa.empty()) {
        Pkey key = RsaFromDer(rsa);
        PutBe32(data, static_cast<uint32_t>(RsaBits(key.get())));
        Append(data, RsaPublicBytes(key.get()));
        return asw::kOk;
      }
      // Reached for signing only when there is no RSA key: a container that has both answers with
      // the RSA one.
      const Bytes& ecc = signing ? keys->eccSign : keys->eccEnc;
      if (ecc.empty()) return asw::kNoKey;
      PutBe32(data, kEccBits);
      Append(data, Sm2Public(ecc));
      return asw::kOk;
    }
  }
  return asw::kBadIns;
}

// The keys come in the command itself, so no application, container or PIN is looked up, parsing
// starts at the first data byte and nothing is stored.
uint16_t SkfPeer::EccExternalCommand(const Apdu& a, Bytes* data) {
  Cursor in{a.data};
  switch (a.ins) {
    case 0x76: {  // verify a digest's signature under the given key
      const Bytes pub = in.eccPublic();
      const Bytes digest = in.counted();
      // All remaining bytes are taken as r and s. A length other than 64 is therefore answered
      // like a signature that does not match.
      const Bytes signature = in.rest();
      if (!in.ok) return asw::kWrongLength;
      return Sm2VerifyDigest(pub, digest, signature) ? asw::kOk : asw::kBadData;
    }
    case 0x7A: {
      const Bytes pub = in.eccPublic();
      const Bytes plain = in.counted();
      if (!in.done()) return asw::kWrongLength;
      const Bytes cipher = Sm2Encrypt(pub, plain);
      // The ciphertext is 96 bytes longer than the plain text. A bad public key leaves it empty
      // and ends here.
      if (cipher.size() != kPoint + kHash + plain.size()) return asw::kBadData;
      PutBe32(data, kEccBits);
      data->insert(data->end(), cipher.begin(), cipher.begin() + kPoint + kHash);
      PutBe32(data, static_cast<uint32_t>(plain.size()));
      data->insert(data->end(), cipher.begin() + kPoint + kHash, cipher.end());
      return asw::kOk;
    }
    case 0x7C:
    case 0x7E: {
      if (in.u32() != kEccBits) return asw::kBadData;
      // Both commands begin with the bit count and the private scalar; only what follows differs.
      const Bytes priv = in.take(kCoord);
      if (a.ins == 0x7E) {
        const Bytes digest = in.counted();
        if (!in.done()) return asw::kWrongLength;
        // This reply is the bare 64 bytes, whereas command 74 puts the bit count in front of its
        // signature.
        const Bytes signature = Sm2SignDigest(priv, digest);
        if (signature.empty()) return asw::kBadData;
        *data = signature;
        return asw::kOk;
      }
      Bytes cipher = in.take(kPoint + kHash);
      Append(&cipher, in.counted());
      if (!in.done()) return asw::kWrongLength;
      const Bytes plain = Sm2Decrypt(priv, cipher);
      // An empty plain text is taken as a failure unless the ciphertext had no body, which makes
      // it exactly 96 bytes.
      if (plain.empty() && cipher.size() != kPoint + kHash) return asw::kBadData;
      PutBe32(data, static_cast<uint32_t>(plain.size()));
      Append(data, plain);
      return asw::kOk;
    }
  }
  return asw::kBadIns;
}

// The sponsor's 82 makes a temporary key and keeps it under an agreement handle, the responder's
// 84 does its whole part at once, and the sponsor's 86 finishes with the kept key. All three need
// a container with an ECC pair.
uint16_t SkfPeer::AgreementCommand(const Apdu& a, Bytes* data) {
  KeyPairs* keys = nullptr;
  App* app = AppOf(a.data, &keys);
  if (app == nullptr) return asw::kNotFound;
  // The encryption pair is preferred and the signing pair stands in for it. The other side has to
  // be given the public key of the same pair, or the two results differ.
  const Bytes& own = keys->eccEnc.empty() ? keys->eccSign : keys->eccEnc;
  if (own.empty()) return asw::kNoKey;
  Cursor in{a.data, 4};
  if (a.ins == 0x82) {  // sponsor, first step
    Agreement ag;
    ag.app = app->handle;
    ag.container = static_cast<uint16_t>((a.data[2] << 8) | a.data[3]);
    ag.algId = in.u32();
    ag.id = in.counted();
    if (!in.done()) return asw::kWrongLength;
    // The private half stays in the stored agreement until 86 asks for it; the host receives the
    // public point and the handle.
    ag.tempPrivate = Sm2NewPrivate();
    const uint32_t handle = nextAgreement_++;
    agreements_[handle] = ag;
    PutBe32(data, kEccBits);
    Append(data, Sm2Public(ag.tempPrivate));
    PutBe32(data, handle);
    return asw::kOk;
  }
  if (a.ins == 0x84) {  // responder
    const uint32_t alg = in.u32();
    const Bytes sponsorPub = in.eccPublic(), sponsorTemp = in.eccPublic();
    const Bytes ownId = in.counted(), sponsorId = in.counted();
    if (!in.done()) return asw::kWrongLength;
    const Bytes temp = Sm2NewPrivate();
    // The responder's own ID goes last, matching the sponsor's call further down.
    const Bytes key = AgreedKey(own, temp, sponsorPub, sponsorTemp, sponsorId, ownId);
    if (key.empty()) return asw::kBadData;
    const uint16_t handle = NewSessionKey(app, alg);
    app->sessionKeys[handle].key = key;
    PutBe32(data, kEccBits);
    Append(data, Sm2Public(temp));
    // The handle fills four bytes in agreement replies, while 78 and 5A send it in two.
    PutBe32(data, handle);
    return asw::kOk;
  }
  // sponsor, last step
  const uint32_t agreement = in.u32();
  const Bytes responderPub = in.eccPublic(), responderTemp = in.eccPublic();
  const Bytes responderId = in.counted();
  if (!in.done()) return asw::kWrongLength;
  auto it = agreements_.find(agreement);
  // An agreement can be finished only from the application that began it.
  if (it == agreements_.end() || it->second.app != app->handle) return asw::kNotFound;
  // Copied, since the erase below destroys the entry.
  const Agreement ag = it->second;
  // Each agreement serves once: the temporary key is gone even if the computation after this
  // fails.
  agreements_.erase(it);
  const Bytes key = AgreedKey(own, ag.tempPrivate, responderPub, responderTemp, ag.id, responderId);
  if (key.empty()) return asw::kBadData;
  const uint16_t handle = NewSessionKey(app, ag.algId);
  app->sessionKeys[handle].key = key;
  PutBe32(data, handle);
  return asw::kOk;
}

// Commands that carry their key, or hand one out, are dealt with first, because their data begins
// with a bit count and not with handles. The rest go through AppOf.
uint16_t SkfPeer::RsaCommand(const Apdu& a, Bytes* data) {
  Cursor in{a.data};
  if (a.ins == 0x52 || a.ins == 0x60 || a.ins == 0x62 || a.ins == 0x5E) {
    switch (a.ins) {
      case 0x52: {  // a key pair handed out whole
        const uint16_t bits = in.u16();
        // The CRT parts are bits/16 bytes each, so the size must divide by 16. For 1024 bits the
        // modulus has 128 bytes and each part 64.
        if (!in.done() || bits < 512 || bits > 2048 || bits % 16 != 0) return asw::kBadData;
        Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits}));
        if (!key) return asw::kBadData;
        const size_t e = bits / 8, h = bits / 16;
        Append(data, RsaParam(key.get(), OSSL_PKEY_PARAM_RSA_N, e));
        Append(data, RsaParam(key.get(), OSSL_PKEY_PARAM_RSA_E, 4));
        Append(data, RsaParam(key.get(), OSSL_PKEY_PARAM_RSA_D, e));
        for (const char* name : kRsaCrtNames) Append(data, RsaParam(key.get(), name, h));
        return asw::kOk;
      }
      case 0x5E: {  // verify under the given key
        const uint32_t bits = in.u32();
        // The announced bits decide how much is taken, 132 bytes for 1024. A wrong count fails the
        // cursor or leaves bytes over, and done() catches both.
        const Bytes pub = in.take(bits / 8 + 4);
        const Bytes message = in.counted();
        const Bytes signature = in.take(in.u16());
        const EVP_MD* md = RsaHash(a.p2);
        if (!in.done() || md == nullptr) return asw::kWrongLength;
        return RsaVerify(RsaPublicFrom(bits, pub), md, message, signature) ? asw::kOk : asw::kBadData;
      }
      case 0x60: {
        const uint32_t bits = in.u32();
        const Bytes pub = in.take(bits / 8 + 4);
        const Bytes input = in.counted();
        if (!in.done()) return asw::kWrongLength;
        *data = RsaRaw(RsaPublicFrom(bits, pub), input, true);
        // RsaRaw reports each of its failures as an empty result, a null key from RsaPublicFrom
        // included.
        return data->empty() ? asw::kBadData : asw::kOk;
      }
      default: {  // 0x62: the private operation with a key in the command
        const uint32_t bits = in.u32();
        const size_t e = bits / 8, h = bits / 16;
        // Braced lists are evaluated from left to right, so modulus, exponent and private exponent
        // are taken in the order they arrive. Function arguments would not promise that.
        std::vector<std::pair<const char*, Bytes>> parts = {{OSSL_PKEY_PARAM_RSA_N, in.take(e)},
                                                            {OSSL_PKEY_PARAM_RSA_E, in.take(4)},
                                                            {OSSL_PKEY_PARAM_RSA_D, in.take(e)}};
        for (const char* name : kRsaCrtNames) parts.emplace_back(name, in.take(h));
        const Bytes input = in.counted();
        // Zero bits would make almost every part empty and still parse, so they are refused before
        // a key is built.
        if (!in.done() || bits == 0) return asw::kWrongLength;
        *data = RsaRaw(RsaFromParts(parts, true), input, false);
        return data->empty() ? asw::kBadData : asw::kOk;
      }
    }
  }
  KeyPairs* keys = nullptr;
  App* app = AppOf(a.data, &keys);
  if (app == nullptr) return asw::kNotFound;
  // Skips the two handles that AppOf has just read.
  in.at = 4;
  switch (a.ins) {
    case 0x54: {  // a new signing pair; its public key back
      const uint16_t bits = in.u16();
      if (!in.done() || bits < 512 || bits > 2048) return asw::kBadData;
      if (!app->pins[1].verified) return 0x6982;
      Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits}));
      if (!key) return asw::kBadData;
      // Kept as DER and parsed again by each command that uses it; a later 54 replaces it.
      keys->rsaSign = RsaToDer(key.get());
      *data = RsaPublicBytes(key.get());
      return asw::kOk;
    }
    case 0x56: {  // an encryption key pair sealed under a key wrapped for the signing key
      in.u32();
      const Bytes wrapped = in.take(in.u32());
      in.u32();
      const Bytes sealed = in.take(in.u32());
      if (!in.done()) return asw::kWrongLength;
      if (keys->rsaSign.empty()) return asw::kNoKey;
      // Works like 72 with RSA on the outside: the signing key opens a 16-byte SM4 key, which
      // opens the sealed pair.
      const Bytes symmetric = RsaPkcs1(RsaFromDer(keys->rsaSign), wrapped, false);
      if (symmetric.size() != kSessionKey) return asw::kBadData;
      const Bytes plain = Sm4Ecb(symmetric, sealed, false);
      if (plain.empty()) return asw::kBadData;
      keys->rsaEncBlob = plain;
      return asw::kOk;
    }
    case 0x58: {
      const EVP_MD* md = RsaHash(a.p2);
      // The parameters are checked before the key, so a bad hash code gives 6A86 even in a
      // container without a key.
      if (md == nullptr || (a.p1 != 1 && a.p1 != 2)) return asw::kBadP1P2;
      if (keys->rsaSign.empty()) return asw::kNoKey;
      *data = RsaSign(RsaFromDer(keys->rsaSign), md, in.rest());
      return data->empty() ? asw::kBadData : asw::kOk;
    }
    case 0x5A:
    case 0x5C: {
      // 5C starts with the handle of an existing key, 5A with the algorithm of a new one; from the
      // bit count on they are alike.
      const uint16_t existing = a.ins == 0x5C ? in.u16() : 0;
      const uint32_t alg = a.ins == 0x5A ? in.u32() : 0;
      const uint32_t bits = in.u32();
      const Bytes pub = in.take(bits / 8 + 4);
      if (!in.done()) return asw::kWrongLength;
      uint16_t handle = existing;
      if (a.ins == 0x5A) {
        // As with the ECC form, the key is made only once the command has parsed.
        handle = NewSessionKey(app, alg);
      } else if (app->sessionKeys.count(existing) == 0) {
        return asw::kNotFound;
      }
      const Bytes cipher = RsaPkcs1(RsaPublicFrom(bits, pub), app->sessionKeys[handle].key, true);
      if (cipher.empty()) return asw::kBadData;
      // The handle comes before the wrapped key here, whereas the ECC reply has it at the end.
      if (a.ins == 0x5A) PutBe16(data, handle);
      Append(data, cipher);
      return asw::kOk;
    }
  }
  return asw::kBadIns;
}

}  // namespace skfpeer
