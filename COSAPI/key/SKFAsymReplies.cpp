/*
 * Reads ECC and RSA replies by walking one cursor over the received bytes, field by field in wire
 * order. Variable parts come back as spans into those bytes; the RSA key pair alone is copied,
 * into the caller's blob. The signature and public-key readers fill `out` as they go, so a failed
 * call can leave `bits` set there, while the others assign their results only after the checks
 * pass.
 */
#include "COSAPI/key/SKFAsymReplies.h"

#include <cstring>

#include "COSAPI/key/SKFApdu.h"

namespace {

bool Take(SKFReplyReader* r, uint64_t n, SKFSpan* out) {
  const uint8_t* p = r->view(n);
  if (p == nullptr) return false;
  r->skip(n);
  *out = SKFSpan{p, n};
  return true;
}

}  // namespace

VeskRet SKF_ReadEccCipher(const uint8_t* data, uint64_t len, bool withHandle, SKFEccCipherReply* out) {
  SKFReplyReader r(data, len);
  SKFEccCipherReply got;
  uint32_t count = 0;
  // The order of the tests matters: `bits` must be read before it sizes the point, and `count`
  // before the body. With bits 256 and count 16 the parts are 4 + 64 + 32 + 4 + 16 = 120 bytes,
  // and cipherLen() gives 112.
  if (!r.be32(&got.bits) || !Take(&r, SKF_EccPointLen(got.bits), &got.point) ||
      !Take(&r, SKF_ECC_HASH_LEN, &got.hash) || !r.be32(&count) || !Take(&r, count, &got.body)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  if (withHandle && !r.be16(&got.handle)) return VESK_RET_RECEIVE_DATA_INVALID;
  *out = got;
  return VESK_RET_OK;
}

VeskRet SKF_ReadEccSignature(const uint8_t* data, uint64_t len, SKFEccSignatureReply* out) {
  SKFReplyReader r(data, len);
  if (!r.be32(&out->bits)) return VESK_RET_RECEIVE_DATA_INVALID;
  out->hasBits = true;
  return Take(&r, SKF_EccPointLen(out->bits), &out->signature) ? VESK_RET_OK : VESK_RET_RECEIVE_DATA_INVALID;
}

VeskRet SKF_ReadCounted(const uint8_t* data, uint64_t len, SKFSpan* out) {
  SKFReplyReader r(data, len);
  uint32_t count = 0;
  SKFSpan got;
  if (!r.be32(&count) || !Take(&r, count, &got)) return VESK_RET_RECEIVE_DATA_INVALID;
  *out = got;
  return VESK_RET_OK;
}

VeskRet SKF_ReadAgreement(const uint8_t* data, uint64_t len, SKFAgreementReply* out) {
  SKFReplyReader r(data, len);
  SKFAgreementReply got;
  if (!r.be32(&got.bits) || !Take(&r, SKF_EccPointLen(got.bits), &got.point) || !r.be32(&got.handleField)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  *out = got;
  return VESK_RET_OK;
}

VeskRet SKF_ReadPublicKey(const uint8_t* data, uint64_t len, SKFPublicKeyReply* out) {
  SKFReplyReader r(data, len);
  if (!r.be32(&out->bits)) return VESK_RET_RECEIVE_DATA_INVALID;
  out->hasBits = true;
  // The length left tells the two kinds apart: for bits 256 an ECC point is 64 bytes, for bits
  // 2048 an RSA key is 256 + 4 = 260. At bits 32 both sizes are 8, and the order of the tests
  // picks ECC.
  const uint64_t rest = r.remaining();
  // An ECC point first, then an RSA modulus and its 4-byte exponent.
  if (rest == SKF_EccPointLen(out->bits)) {
    out->flag = 1;
  } else if (rest == uint64_t{out->bits} / 8 + 4) {
    out->flag = 0;
  } else {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  Take(&r, rest, &out->key);
  return VESK_RET_OK;
}

VeskRet SKF_ReadRSAKeyPair(const uint8_t* data, uint64_t len, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob) {
  if (blob == nullptr || bits > SKF_RSA_MAX_BITS) return VESK_RET_ARGUMENTBAD;
  const uint64_t e = bits / 8, h = bits / 16;
  SKFReplyReader r(data, len);
  // One check covers all eight copies below, so a short reply leaves the blob untouched. For 2048
  // bits it asks for 512 + 4 + 640 = 1156 bytes.
  if (r.remaining() < 2 * e + 4 + 5 * h) return VESK_RET_RECEIVE_DATA_INVALID;
  // Wire order; the loop fills the fields in this sequence.
  uint8_t* crt[] = {blob->Prime1, blob->Prime2, blob->Prime1Exponent, blob->Prime2Exponent, blob->Coefficient};
  r.bytes(blob->Modulus, e);
  r.bytes(blob->PublicExponent, sizeof blob->PublicExponent);
  r.bytes(blob->PrivateExponent, e);
  for (uint8_t* field : crt) r.bytes(field, h);
  blob->AlgID = SKF_ALG_RSA;
  blob->BitLen = bits;
  return VESK_RET_OK;
}

VeskRet SKF_ReadRSAExport(const uint8_t* data, uint64_t len, uint16_t* handle, SKFSpan* key) {
  SKFReplyReader r(data, len);
  uint16_t got = 0;
  if (!r.be16(&got)) return VESK_RET_RECEIVE_DATA_INVALID;
  *handle = got;
  Take(&r, r.remaining(), key);
  return VESK_RET_OK;
}
