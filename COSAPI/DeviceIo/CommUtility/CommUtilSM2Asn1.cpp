/*
 * Converts SM2 ciphertexts between the raw layout C1x|C1y|C3|C2 and the ASN.1 DER sequence OpenSSL
 * uses. A template generates the encoder and decoder; RawToDer serves decryption and DerToRaw
 * serves encryption.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2Asn1.h"

#include <openssl/asn1t.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

// The entry order is the order on the wire. The coordinates are encoded as INTEGERs, so leading
// zeros are lost in DER.
ASN1_SEQUENCE(SM2_Inner_Ciphertext) = {
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

namespace commutil {
namespace sm2 {

namespace {
using CiphertextPtr = Owned<SM2_Inner_Ciphertext, SM2_Inner_Ciphertext_free>;
}  // namespace

bool RawToDer(const uint8_t* raw, size_t rawLen, OsslBytesPtr* der, size_t* derLen) {
  if (rawLen < kCipherOverhead || rawLen > kMaxInputLen) return false;
  CiphertextPtr ct(SM2_Inner_Ciphertext_new());
  if (!ct) return false;
  // For 196 raw bytes: C1x at 0, C1y at 32, C3 at 64 and 100 bytes of C2 at 96.
  if (BN_bin2bn(raw, 32, ct->C1x) == nullptr || BN_bin2bn(raw + 32, 32, ct->C1y) == nullptr ||
      ASN1_OCTET_STRING_set(ct->C3, raw + 64, 32) != 1 ||
      ASN1_OCTET_STRING_set(ct->C2, raw + kCipherOverhead, static_cast<int>(rawLen - kCipherOverhead)) != 1) {
    return false;
  }
  return EncodeDer(i2d_SM2_Inner_Ciphertext, ct.get(), der, derLen);
}

CommUtilRet DerToRaw(const unsigned char* der, size_t derLen, uint8_t* raw, uint64_t* rawLen) {
  // d2i advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der;
  CiphertextPtr ct(d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLen)));
  if (!ct) return COMMUTIL_RET_HOST_MEMORY;
  if (BN_num_bytes(ct->C1x) > 32 || BN_num_bytes(ct->C1y) > 32) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  const uint64_t c3Len = static_cast<uint64_t>(ASN1_STRING_length(ct->C3));
  const uint64_t c2Len = static_cast<uint64_t>(ASN1_STRING_length(ct->C2));
  bool done = false;
  const CommUtilRet ret = CommUtil_CheckCapacity(raw, rawLen, 64 + c3Len + c2Len, true, &done);
  if (done) return ret;
  // Pads each coordinate back to 32 bytes; otherwise a short one would shift everything after it.
  if (BN_bn2binpad(ct->C1x, raw, 32) != 32 || BN_bn2binpad(ct->C1y, raw + 32, 32) != 32) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  std::memcpy(raw + 64, ASN1_STRING_get0_data(ct->C3), c3Len);
  std::memcpy(raw + 64 + c3Len, ASN1_STRING_get0_data(ct->C2), c2Len);
  *rawLen = 64 + c3Len + c2Len;
  return COMMUTIL_RET_OK;
}

}  // namespace sm2
}  // namespace commutil
