/*
 * Wraps raw SM2 public keys and signatures supplied by the caller into two DER structures, a
 * signed message and a certificate request. Getpk7Data fills a SignedData with the content, the
 * certificate and one signer, encodes it, and embeds that encoding in an outer content info;
 * GetCertReq fills a request object field by field. Both turn r || s into DER through signatureDer
 * and end in writeDer, which checks the caller's capacity before writing. No signature is computed
 * or verified here. Objects handed to OpenSSL's set0 and push calls change owner only on success,
 * so the failure paths free what was not handed over.
 */
#include "utils/SM2Cert.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "utils/Log.h"

namespace {

// Identifiers are encoded as written, whatever names the crypto library has
// for them.
constexpr const char* kOidSM3 = "1.2.156.10197.1.401";
constexpr const char* kOidSM2Sign = "1.2.156.10197.1.301.1";
constexpr const char* kOidSM2Curve = "1.2.156.10197.1.301";
constexpr const char* kOidEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kOidSM2WithSM3 = "1.2.156.10197.1.501";
constexpr const char* kOidSignedData = "1.2.156.10197.6.1.4.2.2";
constexpr const char* kOidData = "1.2.156.10197.6.1.4.2.1";

// Bytes in one big-endian half of a raw pair: X or Y of a key, r or s of a signature. A pair is 64
// bytes, an encoded point 1 + 2 * 32 = 65.
constexpr int kCoordinateSize = 32;

// The free function is a template argument, so each pointer type below is tied to its OpenSSL free
// function and needs no deleter passed at construction.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using SignedPtr = std::unique_ptr<PKCS7_SIGNED, Deleter<PKCS7_SIGNED, PKCS7_SIGNED_free>>;
using P7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using SignerPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using AlgPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using TypePtr = std::unique_ptr<ASN1_TYPE, Deleter<ASN1_TYPE, ASN1_TYPE_free>>;
using StringPtr = std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING, ASN1_STRING_free>>;

// The 1 admits dotted numbers only, not library names. Null on failure; the caller owns the object
// until a set0 call takes it.
ASN1_OBJECT* oid(const char* text) { return OBJ_txt2obj(text, 1); }

// An algorithm identifier without parameters.
bool setAlgorithm(X509_ALGOR* alg, const char* text) {
  ASN1_OBJECT* o = oid(text);
  if (o == nullptr) return false;
  // V_ASN1_UNDEF leaves the parameters field out, where V_ASN1_NULL would encode an explicit NULL.
  // On success alg owns o, so it is freed only in the failure branch.
  if (X509_ALGOR_set0(alg, o, V_ASN1_UNDEF, nullptr) != 1) {
    ASN1_OBJECT_free(o);
    return false;
  }
  return true;
}

// r || s as DER SEQUENCE { INTEGER r, INTEGER s }, minimal INTEGERs.
std::string signatureDer(const unsigned char* rs) {
  SigPtr sig(ECDSA_SIG_new());
  if (!sig) return {};
  // Leading zero bytes disappear in the BIGNUM, and the encoder puts a 00 in front when the top
  // bit is set. An r starting with 0x80 thus takes 33 content bytes, and the whole sequence is at
  // most 2 + 2 * 35 = 72 bytes.
  BIGNUM* r = BN_bin2bn(rs, kCoordinateSize, nullptr);
  BIGNUM* s = BN_bin2bn(rs + kCoordinateSize, kCoordinateSize, nullptr);
  // After a successful set0 the signature object frees r and s; before that they are still ours.
  // BN_free accepts null, so one branch serves all three failures.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// A content info of a type the PKCS #7 code does not know: the object
// identifier and, in [0] EXPLICIT, any value.
bool setOtherContent(PKCS7* p7, const char* typeOid, int valueType, const unsigned char* der, int derLen) {
  // The content info must not hold content yet, because the previous d.other is overwritten
  // without being freed. Both callers pass a newly created one.
  ASN1_OBJECT* type = oid(typeOid);
  if (type == nullptr) return false;
  StringPtr value(ASN1_STRING_type_new(valueType));
  TypePtr any(ASN1_TYPE_new());
  // ASN1_STRING_set copies the bytes, so the caller may free der as soon as this returns.
  if (!value || !any || ASN1_STRING_set(value.get(), der, derLen) != 1) {
    ASN1_OBJECT_free(type);
    return false;
  }
  // The value type decides what the string must hold. For V_ASN1_OCTET_STRING it is the bare
  // content and the encoder adds tag and length; for V_ASN1_SEQUENCE it is a complete encoding,
  // header included, which is written unchanged.
  ASN1_TYPE_set(any.get(), valueType, value.release());
  ASN1_OBJECT_free(p7->type);
  p7->type = type;
  p7->d.other = any.release();
  return true;
}

bool setSM2Point(X509_PUBKEY* pk, const unsigned char* x, const unsigned char* y) {
  // Allocated with OPENSSL_malloc because the key object takes the buffer over and later releases
  // it with OPENSSL_free.
  unsigned char* point = static_cast<unsigned char*>(OPENSSL_malloc(1 + 2 * kCoordinateSize));
  ASN1_OBJECT* alg = oid(kOidEcPublicKey);
  ASN1_OBJECT* curve = oid(kOidSM2Curve);
  if (point == nullptr || alg == nullptr || curve == nullptr) {
    OPENSSL_free(point);
    ASN1_OBJECT_free(alg);
    ASN1_OBJECT_free(curve);
    return false;
  }
  point[0] = 0x04;  // uncompressed
  std::memcpy(point + 1, x, kCoordinateSize);
  std::memcpy(point + 1 + kCoordinateSize, y, kCoordinateSize);
  // The curve identifier goes in as the algorithm's parameter, unlike in setAlgorithm, which
  // leaves parameters out. On success pk owns alg, curve and point; on failure all three are still
  // ours.
  if (X509_PUBKEY_set0_param(pk, alg, V_ASN1_OBJECT, curve, point, 1 + 2 * kCoordinateSize) != 1) {
    OPENSSL_free(point);
    ASN1_OBJECT_free(alg);
    ASN1_OBJECT_free(curve);
    return false;
  }
  return true;
}

// A leading slash selects the KEY=value form, other text becomes the CN, and null or empty text
// gives an empty name. "/CN=alice/O=vesk" splits at index 9 into "CN=alice" and "O=vesk". A part
// without '=' or with nothing before it, such as the empty one in "//", fails the whole subject;
// one trailing slash is accepted.
bool setSubject(X509_REQ* req, const char* subject) {
  X509_NAME* name = X509_NAME_new();
  if (name == nullptr) return false;
  std::string text = subject != nullptr ? subject : "";
  bool ok = true;
  if (!text.empty() && text[0] == '/') {
    size_t at = 1;
    while (ok && at < text.size()) {
      size_t end = text.find('/', at);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(at, end - at);
      const size_t eq = part.find('=');
      // Only the first '=' splits, so a value may contain more of them, but not a slash. Length -1
      // reads up to the terminating zero, location -1 appends, and set 0 starts a new name
      // component, which keeps the order as written.
      ok = eq != std::string::npos && eq > 0 &&
           X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(part.c_str() + eq + 1), -1, -1, 0) == 1;
      at = end + 1;
    }
  } else if (!text.empty()) {
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.c_str()),
                                    -1, -1, 0) == 1;
  }
  // The request stores its own copy, so name is freed here whatever the outcome.
  ok = ok && X509_REQ_set_subject_name(req, name) == 1;
  X509_NAME_free(name);
  return ok;
}

// Copies the encoding out when it fits the capacity in *outLen.
template <typename T>
bool writeDer(T* object, int (*encode)(T*, unsigned char**), unsigned char* out, int* outLen, const char* what) {
  // With a null output the encoder only measures, so an encoding that is too large is refused
  // before out is touched and *outLen still holds the capacity.
  int len = encode(object, nullptr);
  if (len <= 0) {
    WriteLog("%s der is err ", what);
    return false;
  }
  if (len > *outLen) {
    WriteLog("%s is too long: %d > %d ", what, len, *outLen);
    return false;
  }
  // The encoder advances the pointer it is given; p takes that change.
  unsigned char* p = out;
  if (encode(object, &p) != len) {
    WriteLog("%s der is err ", what);
    return false;
  }
  *outLen = len;
  return true;
}

// These wrappers fix the parameter as a plain pointer. writeDer deduces T from both the object and
// the encoder, and the two must agree however the library declares constness.
int encodeP7(PKCS7* p7, unsigned char** out) { return i2d_PKCS7(p7, out); }
int encodeReq(X509_REQ* req, unsigned char** out) { return i2d_X509_REQ(req, out); }

}  // namespace

// All six fields must parse, else -1. "20240131120000" gives tm_year 124 and tm_mon 0, since
// struct tm counts years from 1900 and months from 0. Fields beyond their range are carried over
// by mktime: 30 February 2024 becomes 1 March.
long FormatTime2(char* text) {
  struct tm t {};
  if (text == nullptr ||
      std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return static_cast<long>(mktime(&t));
}

int PKCS7_SIGNER_INFO_set_ex(PKCS7_SIGNER_INFO* si, X509* x509, char* signTime) {
  if (si == nullptr || x509 == nullptr) return -1;
  if (ASN1_INTEGER_set(si->version, 2) != 1) {
    WriteLog("ASN1_INTEGER_set is err ");
    return -1;
  }
  // Copies the name, so the signer info does not depend on x509 staying alive.
  if (X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(x509)) != 1) {
    WriteLog("X509_NAME_set is err ");
    return -1;
  }
  // Duplicated before the old serial is freed, so a failed copy leaves the signer info with a
  // valid one.
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x509));
  if (serial == nullptr) {
    WriteLog("SIGNER_INF-serial is err ");
    return -1;
  }
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = serial;
  if (signTime != nullptr) {
    ASN1_UTCTIME* when = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(FormatTime2(signTime)));
    // The attribute owns the time object once added; until then it must be freed here.
    if (when == nullptr || PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, when) != 1) {
      ASN1_UTCTIME_free(when);
      WriteLog("set -sign_time is err ");
      return -1;
    }
  }
  if (!setAlgorithm(si->digest_alg, kOidSM3) || !setAlgorithm(si->digest_enc_alg, kOidSM2Sign)) return -1;
  return 0;
}

// On 1 the signed data owns si and the caller must give it up; on 0 the caller still owns it. The
// digest list gets a copy of the algorithm, and only if no entry has the same identifier, so
// several SM3 signers share one entry.
int PKCS7_add_signer_ex(PKCS7_SIGNED* signedData, PKCS7_SIGNER_INFO* si) {
  if (signedData == nullptr || si == nullptr) return 0;
  const ASN1_OBJECT* digest = nullptr;
  X509_ALGOR_get0(&digest, nullptr, nullptr, si->digest_alg);
  bool present = false;
  for (int i = 0; i < sk_X509_ALGOR_num(signedData->md_algs); ++i) {
    const ASN1_OBJECT* have = nullptr;
    X509_ALGOR_get0(&have, nullptr, nullptr, sk_X509_ALGOR_value(signedData->md_algs, i));
    if (OBJ_cmp(have, digest) == 0) present = true;
  }
  if (!present) {
    AlgPtr alg(X509_ALGOR_dup(si->digest_alg));
    // Released only after the push has succeeded, so a failed push frees the copy.
    if (!alg || sk_X509_ALGOR_push(signedData->md_algs, alg.get()) <= 0) return 0;
    alg.release();
  }
  return sk_PKCS7_SIGNER_INFO_push(signedData->signer_info, si) > 0 ? 1 : 0;
}

// Steps run from the inside out: content, signer, certificate, then the outer wrapper. Each object
// stays in its smart pointer until its new owner has accepted it, so any early return frees
// everything. sign must point to 64 bytes.
int Getpk7Data(unsigned char* cert, int certLen, unsigned char* content, int contentLen, unsigned char* sign,
               int /*signLen*/, unsigned char* out, int* outLen) {
  if (cert == nullptr || certLen <= 0 || (content == nullptr && contentLen != 0) || contentLen < 0 ||
      sign == nullptr || out == nullptr || outLen == nullptr) {
    WriteLog("p7 parameter is err ");
    return -1;
  }
  SignedPtr sd(PKCS7_SIGNED_new());
  if (!sd || ASN1_INTEGER_set(sd->version, 1) != 1 ||
      !setOtherContent(sd->contents, kOidData, V_ASN1_OCTET_STRING, content, contentLen)) {
    WriteLog("p7 new is err ");
    return -1;
  }

  BioPtr bio(BIO_new_mem_buf(cert, certLen));
  if (!bio) {
    WriteLog("bio new is err ");
    return -1;
  }
  X509Ptr x509(d2i_X509_bio(bio.get(), nullptr));
  if (!x509) {
    WriteLog("x509 der is err ");
    return -1;
  }

  SignerPtr si(PKCS7_SIGNER_INFO_new());
  // No signing time is passed, so the signer has no signed attributes. With them, PKCS #7 makes
  // the signature cover the attributes instead of the content, and the signature given here could
  // not match.
  if (!si || PKCS7_SIGNER_INFO_set_ex(si.get(), x509.get(), nullptr) != 0) return -1;
  const std::string sig = signatureDer(sign);
  if (sig.empty() || ASN1_OCTET_STRING_set(si->enc_digest, reinterpret_cast<const unsigned char*>(sig.data()),
                                           static_cast<int>(sig.size())) != 1) {
    WriteLog("setSIGN_INFO-enc_digest is err ");
    return -1;
  }
  if (PKCS7_add_signer_ex(sd.get(), si.get()) != 1) {
    WriteLog("setSIGN_INFO is err ");
    return -1;
  }
  // The signer list frees the signer now; keeping it in si as well would free it twice.
  si.release();

  // The certificate list is optional in SignedData, so a new object may have none.
  if (sd->cert == nullptr) sd->cert = sk_X509_new_null();
  if (sd->cert == nullptr || sk_X509_push(sd->cert, x509.get()) <= 0) {
    WriteLog("p7 add cert is err ");
    return -1;
  }
  x509.release();

  // The SM2 type is unknown to the PKCS #7 code, so SignedData is encoded on its own first and
  // then embedded as a ready-made SEQUENCE. The wrapper copies it, and inner can go on either
  // path.
  unsigned char* inner = nullptr;
  const int innerLen = i2d_PKCS7_SIGNED(sd.get(), &inner);
  P7Ptr p7(PKCS7_new());
  const bool wrapped = innerLen > 0 && p7 && setOtherContent(p7.get(), kOidSignedData, V_ASN1_SEQUENCE, inner, innerLen);
  OPENSSL_free(inner);
  if (!wrapped) {
    WriteLog("p7 new is err ");
    return -1;
  }
  return writeDer(p7.get(), encodeP7, out, outLen, "p7") ? 0 : -1;
}

// The chain of conditions stops at the first failing step and every path reaches the single
// cleanup at the end, which frees bits unless the request has taken it.
long GetCertReq(char* subject, unsigned char* pubKey, unsigned char* signData, unsigned char* out, int* outLen) {
  WriteLog("GetCertReq is start ");
  long rc = -1;
  ReqPtr req(X509_REQ_new());
  AlgPtr alg(X509_ALGOR_new());
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  std::string sig;
  if (pubKey == nullptr || signData == nullptr || out == nullptr || outLen == nullptr || !req || !alg ||
      bits == nullptr) {
    WriteLog("GetCertReq parameter is err ");
  } else if (X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1 || !setSubject(req.get(), subject) ||
             !setSM2Point(X509_REQ_get_X509_PUBKEY(req.get()), pubKey, pubKey + kCoordinateSize)) {
    WriteLog("GetCertReq info is err ");
  } else if ((sig = signatureDer(signData)).empty() || !setAlgorithm(alg.get(), kOidSM2WithSM3) ||
             X509_REQ_set1_signature_algo(req.get(), alg.get()) != 1 ||
             ASN1_BIT_STRING_set(bits, reinterpret_cast<unsigned char*>(sig.data()), static_cast<int>(sig.size())) != 1) {
    WriteLog("GetCertReq sign is err ");
  } else {
    // Whole bytes: no unused bits in the last one.
    bits->flags &= ~0x07L;
    // With this flag the encoder takes the unused-bit count from the low three flag bits, cleared
    // above. Without it, trailing zero bits are counted as unused: a signature ending in 0x50
    // would be marked with 4.
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    // The request owns bits from here; clearing the variable keeps the cleanup below from freeing
    // it again.
    X509_REQ_set0_signature(req.get(), bits);
    bits = nullptr;
    if (writeDer(req.get(), encodeReq, out, outLen, "GetCertReq")) rc = 0;
  }
  ASN1_BIT_STRING_free(bits);
  WriteLog("GetCertReq is over ");
  return rc;
}

void pk10_SetSM2PublicKey(X509_PUBKEY** out, unsigned char* x, unsigned char* y) {
  if (out == nullptr) return;
  *out = nullptr;
  if (x == nullptr || y == nullptr) return;
  X509_PUBKEY* pk = X509_PUBKEY_new();
  if (pk != nullptr && !setSM2Point(pk, x, y)) {
    X509_PUBKEY_free(pk);
    pk = nullptr;
  }
  *out = pk;
}
