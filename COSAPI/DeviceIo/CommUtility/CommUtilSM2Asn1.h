// The SM2 ciphertext structure of GB/T 35276, the DER form that OpenSSL's
// SM2 encryption reads and writes:
//   SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING, C2 OCTET STRING }
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

struct SM2_Inner_Ciphertext_st {
  BIGNUM* C1x;
  BIGNUM* C1y;
  ASN1_OCTET_STRING* C3;
  ASN1_OCTET_STRING* C2;
};
typedef struct SM2_Inner_Ciphertext_st SM2_Inner_Ciphertext;

DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

namespace commutil {
namespace sm2 {

constexpr size_t kCipherOverhead = 96;  // C1x, C1y, C3

// Raw C1x|C1y|C3|C2 (at least 96 bytes) to DER. Returns false on failure.
bool RawToDer(const uint8_t* raw, size_t rawLen, OsslBytesPtr* der, size_t* derLen);
// DER to raw C1x|C1y|C3|C2 under the output convention (the size is
// 64 + |C3| + |C2|); a structure that does not decode gives HOST_MEMORY.
CommUtilRet DerToRaw(const unsigned char* der, size_t derLen, uint8_t* raw, uint64_t* rawLen);

}  // namespace sm2
}  // namespace commutil
