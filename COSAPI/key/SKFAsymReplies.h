// Readers of the replies of the ECC and RSA commands. Each reads through
// the checked cursor: a field that runs past the received bytes makes the
// whole reply invalid (0x8000000F) and nothing is handed back. The results
// point into the reply; they live as long as it does.
//
// Layouts (big-endian; P = bits/4, the ECC point's size):
//   ECC cipher      bits(4) | point(P) | hash(32) | N(4) | N bytes [| handle(2)]
//   signature       bits(4) | signature(P) [| ignored]
//   plain text      N(4) | N bytes
//   agreement data  bits(4) | point(P) | handle field(4)
//   public key      bits(4) | ECC point (P bytes) or RSA key (bits/8 + 4)
//   RSA key pair    n(e) | exponent(4) | d(e) | p, q, dp, dq, qinv (h each),
//                   e = bits/8, h = bits/16
//   RSA export      handle(2) | encrypted key
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/key/SKFRecords.h"

struct SKFSpan {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

constexpr uint64_t SKF_ECC_HASH_LEN = 32;
constexpr uint32_t SKF_RSA_MAX_BITS = 2048;
constexpr uint32_t SKF_ALG_RSA = 0x00010000;

// The size of an ECC point (and of a signature) for a key of `bits`.
inline uint64_t SKF_EccPointLen(uint64_t bits) { return bits / 4; }

// An ECC cipher reply; `withHandle` for the one that ends in a session-key
// handle. The cipher handed out is point | hash | body, without the count.
struct SKFEccCipherReply {
  uint32_t bits = 0;
  SKFSpan point, hash, body;
  uint16_t handle = 0;
  uint64_t cipherLen() const { return point.size + hash.size + body.size; }
};
VeskRet SKF_ReadEccCipher(const uint8_t* data, uint64_t len, bool withHandle, SKFEccCipherReply* out);

// A signature reply. `bits` is read (and `hasBits` set) as soon as four
// bytes are there, also when the signature then proves short.
struct SKFEccSignatureReply {
  bool hasBits = false;
  uint32_t bits = 0;
  SKFSpan signature;
};
VeskRet SKF_ReadEccSignature(const uint8_t* data, uint64_t len, SKFEccSignatureReply* out);

// A counted plain text: N(4) then N bytes.
VeskRet SKF_ReadCounted(const uint8_t* data, uint64_t len, SKFSpan* out);

// Agreement data: the temporary point and the 32-bit handle field after it.
struct SKFAgreementReply {
  uint32_t bits = 0;
  SKFSpan point;
  uint32_t handleField = 0;
};
VeskRet SKF_ReadAgreement(const uint8_t* data, uint64_t len, SKFAgreementReply* out);

// A container's public key: flag 1 for an ECC point, 0 for an RSA key.
struct SKFPublicKeyReply {
  bool hasBits = false;
  uint32_t bits = 0;
  uint8_t flag = 0;
  SKFSpan key;
};
VeskRet SKF_ReadPublicKey(const uint8_t* data, uint64_t len, SKFPublicKeyReply* out);

// A generated RSA key pair of `bits` (at most 2048) into `blob`; the blob is
// written only when the reply holds every part.
VeskRet SKF_ReadRSAKeyPair(const uint8_t* data, uint64_t len, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob);

// An exported RSA session key: its handle, then the encrypted key.
VeskRet SKF_ReadRSAExport(const uint8_t* data, uint64_t len, uint16_t* handle, SKFSpan* key);
