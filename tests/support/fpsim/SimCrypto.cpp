/*
 * Gives the simulator a bitwise CRC and its SM2, SM3 and SM4 operations, the latter through
 * OpenSSL's EVP layer. Keys, points and signatures cross the interface as raw fixed-width bytes,
 * while OpenSSL wants DER, so small encoders and one parser here translate before a decryption and
 * after a signature. Decryption and both signing functions build their key through LoadPrivate,
 * which derives the public point from the private key. The functions keep no state between calls,
 * and those that return bool write their result only on success.
 */
#include "support/fpsim/SimCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

namespace fpsim {
namespace {

// The free function is a template argument, so the smart pointers below carry no function pointer,
// and each early return in this file releases what was built so far.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Shared by both directions. An IV longer than 16 bytes passes, since the cipher reads just its
// first block; the key must fit exactly. Padding stays at OpenSSL's default, which is PKCS#7.
bool Sm4Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes* out) {
  if (key.size() != 16 || iv.size() < 16) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0) != 1) {
    return false;
  }
  // Room for one extra block, because padding grows a plaintext that is already whole blocks: 32
  // bytes in give 48 out.
  Bytes buf(in.size() + 16);
  int n = 0;
  int tail = 0;
  // The final call writes behind the n bytes already there. When decrypting, it also checks the
  // padding, so a wrong key usually shows up here.
  if (EVP_CipherUpdate(ctx.get(), buf.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), buf.data() + n, &tail) != 1) {
    return false;
  }
  // Cuts the buffer to what was written: 20 plain bytes make n 16 and tail 16, so 32 of the 36
  // bytes stay.
  buf.resize(static_cast<size_t>(n + tail));
  *out = std::move(buf);
  return true;
}

// Private key (and its public point) as an EVP key of the SM2 type.
PkeyPtr LoadPrivate(const Bytes& privateKey) {
  Bytes pub;
  if (privateKey.size() != 32 || !Sm2PublicKey(privateKey, &pub)) return nullptr;
  // 0x04 marks an uncompressed point, making 65 bytes with the 64 of X||Y.
  Bytes point(1, 0x04);
  point.insert(point.end(), pub.begin(), pub.end());
  BnPtr d(BN_bin2bn(privateKey.data(), 32, nullptr));
  BldPtr bld(OSSL_PARAM_BLD_new());
  // The builder refers to d and point without copying them, so both must live until
  // OSSL_PARAM_BLD_to_param has run.
  if (!d || !bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return nullptr;
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return PkeyPtr(key);
}

// DER length: below 128 one byte, then 0x81 or 0x82 with one or two length bytes. 200 becomes 81
// C8 and 300 becomes 82 01 2C. Lengths above 65535 do not fit this form.
void DerLength(size_t n, Bytes* out) {
  if (n < 0x80) {
    out->push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out->push_back(0x81);
    out->push_back(static_cast<uint8_t>(n));
  } else {
    out->push_back(0x82);
    out->push_back(static_cast<uint8_t>(n >> 8));
    out->push_back(static_cast<uint8_t>(n));
  }
}

// DER wants the shortest positive form: leading zeros go, but one byte stays for the value zero,
// and a set top bit needs a zero in front or the number would read as negative. A single byte 0x80
// becomes 02 02 00 80. Needs n of at least 1.
void DerInteger(const uint8_t* p, size_t n, Bytes* out) {
  while (n > 1 && *p == 0) {
    ++p;
    --n;
  }
  const bool pad = (*p & 0x80) != 0;
  out->push_back(0x02);
  DerLength(n + (pad ? 1 : 0), out);
  if (pad) out->push_back(0);
  out->insert(out->end(), p, p + n);
}

void DerOctets(const uint8_t* p, size_t n, Bytes* out) {
  out->push_back(0x04);
  DerLength(n, out);
  out->insert(out->end(), p, p + n);
}

// DER SEQUENCE { r INTEGER, s INTEGER } to r||s, each right-aligned.
bool DerToRs(const Bytes& der, Bytes* rs) {
  const uint8_t* p = der.data();
  const uint8_t* end = der.data() + der.size();
  // Knows the one-byte length forms, which is enough: two integers of at most 33 bytes with their
  // headers take 70 bytes.
  auto readLen = [&](size_t* len) {
    if (p >= end) return false;
    uint8_t b = *p++;
    if (b < 0x80) {
      *len = b;
      return true;
    }
    if (b != 0x81 || p >= end) return false;
    *len = *p++;
    return true;
  };
  size_t len = 0;
  if (p >= end || *p++ != 0x30 || !readLen(&len)) return false;
  Bytes out(64, 0);
  for (int i = 0; i < 2; ++i) {
    if (p >= end || *p++ != 0x02 || !readLen(&len) || len > static_cast<size_t>(end - p)) {
      return false;
    }
    const uint8_t* v = p;
    size_t vl = len;
    // A 256-bit value with its top bit set arrives as 33 bytes with a zero in front; that zero is
    // dropped here.
    while (vl > 32 && *v == 0) {
      ++v;
      --vl;
    }
    if (vl > 32) return false;
    // Right-aligned in its half: a 31-byte r fills out[1] to out[31] and leaves out[0] zero, and s
    // starts from offset 32.
    std::copy(v, v + vl, out.begin() + 32 * i + (32 - vl));
    p += len;
  }
  *rs = std::move(out);
  return true;
}

}  // namespace

// Works from the low bit up, so the polynomial is the mirrored 0x8408. The single byte 0x01 gives
// 0x1189, and empty input gives 0.
uint16_t Crc16Kermit(const uint8_t* data, size_t len) {
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

bool Sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, Bytes* out) {
  return Sm4Cbc(true, key, iv, plain, out);
}

bool Sm4CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher, Bytes* out) {
  // Padded ciphertext has at least one block, so an empty input is refused along with partial
  // blocks.
  if (cipher.empty() || cipher.size() % 16 != 0) return false;
  return Sm4Cbc(false, key, iv, cipher, out);
}

bool Sm2PublicKey(const Bytes& privateKey, Bytes* publicKey) {
  if (privateKey.size() != 32) return false;
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  BnPtr d(BN_bin2bn(privateKey.data(), 32, nullptr));
  if (!group || !d) return false;
  PointPtr q(EC_POINT_new(group.get()));
  Bytes buf(65);
  // The first scalar multiplies the curve's generator, so q is d times G. The 65 bytes are the
  // 0x04 marker and both coordinates; the marker is dropped below.
  if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, buf.data(),
                         buf.size(), nullptr) != buf.size()) {
    return false;
  }
  publicKey->assign(buf.begin() + 1, buf.end());
  return true;
}

bool Sm2Decrypt(const Bytes& privateKey, const Bytes& raw, Bytes* plain) {
  if (raw.size() < 96) return false;
  // The EVP layer reads the DER form: SEQUENCE { x INTEGER, y INTEGER,
  // C3 OCTET STRING, C2 OCTET STRING }.
  Bytes inner;
  // The raw input is x at 0, y at 32, C3 at 64 and C2 from 96 on. The coordinates are integers in
  // DER and may change length, so the outer length is written after the inner part is complete.
  DerInteger(raw.data(), 32, &inner);
  DerInteger(raw.data() + 32, 32, &inner);
  DerOctets(raw.data() + 64, 32, &inner);
  DerOctets(raw.data() + 96, raw.size() - 96, &inner);
  Bytes der(1, 0x30);
  DerLength(inner.size(), &der);
  der.insert(der.end(), inner.begin(), inner.end());

  PkeyPtr key = LoadPrivate(privateKey);
  if (!key) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t n = 0;
  // The call without an output buffer asks for the size. That may be an upper bound, so the second
  // call's n sets the final length.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) != 1) {
    return false;
  }
  Bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, der.data(), der.size()) != 1) return false;
  out.resize(n);
  *plain = std::move(out);
  return true;
}

// Hashes nothing and adds no Z; the caller supplies the finished digest. SM2 draws a random nonce,
// so signing the same value twice gives different bytes.
bool Sm2SignDigest(const Bytes& privateKey, const Bytes& e, Bytes* rs) {
  if (e.size() != 32) return false;
  PkeyPtr key = LoadPrivate(privateKey);
  if (!key) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, e.data(), e.size()) != 1) {
    return false;
  }
  Bytes der(n);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &n, e.data(), e.size()) != 1) return false;
  der.resize(n);
  return DerToRs(der, rs);
}

bool Sm2GenerateKey(Bytes* privateKey, Bytes* publicKey) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    return false;
  }
  PkeyPtr key(raw);
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return false;
  // The getter allocated d for the caller; the owner wipes it on release.
  BnPtr owned(d);
  Bytes priv(32);
  // Pads on the left, so a key with leading zero bytes still fills the 32 bytes that the other
  // functions demand.
  if (BN_bn2binpad(d, priv.data(), 32) != 32 || !Sm2PublicKey(priv, publicKey)) return false;
  *privateKey = std::move(priv);
  return true;
}

bool Sm2SignMessage(const Bytes& privateKey, const Bytes& message, Bytes* rs) {
  PkeyPtr key = LoadPrivate(privateKey);
  if (!key) return false;
  using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
  MdCtxPtr md(EVP_MD_CTX_new());
  static const char kUserId[] = "1234567812345678";
  EVP_PKEY_CTX* pctx = nullptr;  // owned by `md`
  size_t n = 0;
  // The user ID goes in before the first data, which starts the digest of Z.
  if (!md ||
      EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key.get(), nullptr) != 1 ||
      EVP_PKEY_CTX_set1_id(pctx, kUserId, sizeof(kUserId) - 1) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, message.data(), message.size()) != 1) {
    return false;
  }
  Bytes der(n);
  if (EVP_DigestSign(md.get(), der.data(), &n, message.data(), message.size()) != 1) return false;
  der.resize(n);
  return DerToRs(der, rs);
}

bool Sm4Ecb(bool encrypt, const Bytes& key, const Bytes& in, Bytes* out) {
  if (key.size() != 16 || in.size() % 16 != 0) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // With padding off the output is as long as the input.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return false;
  }
  Bytes buf(in.size() + 16);
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), buf.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), buf.data() + n, &tail) != 1) {
    return false;
  }
  buf.resize(static_cast<size_t>(n + tail));
  *out = std::move(buf);
  return true;
}

// Returns an empty vector on failure, which Sm2SignDigest then refuses by its length check.
Bytes Sm3(const Bytes& data) {
  Bytes out(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr) != 1) out.clear();
  return out;
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) out.assign(n, 0);
  return out;
}

}  // namespace fpsim
