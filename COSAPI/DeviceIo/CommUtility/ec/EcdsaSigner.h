// One ECDSA signature at a time over a hash, as r|s (32 bytes each), plus
// the check of a fresh signature against the key's public point.
#pragma once

#include <memory>

#include "COSAPI/DeviceIo/CommUtility/ec/EcKey.h"

namespace commutil {
namespace ec {

class EcdsaSigner {
 public:
  virtual ~EcdsaSigner() = default;
  virtual CommUtilRet sign(const uint8_t* hash, size_t hashLen, uint8_t rs[2 * kScalarLen]) = 0;
  virtual bool verify(const uint8_t* hash, size_t hashLen, const uint8_t rs[2 * kScalarLen]) = 0;
};

// Through OpenSSL's ECDSA on an "EC" key (secp256k1, P-256).
CommUtilRet NewEvpSigner(const char* groupName, const BIGNUM* d, const uint8_t* pub,
                         std::unique_ptr<EcdsaSigner>* signer);

// Plain ECDSA with the group arithmetic, for the SM2 curve: OpenSSL 3.0
// builds SM2-curve keys only as SM2 keys, whose signatures are SM2's, and
// offers no other way to run ECDSA on them without its retired EC_KEY calls.
CommUtilRet NewGroupSigner(const EC_GROUP* group, const BIGNUM* d, const uint8_t* pub,
                           std::unique_ptr<EcdsaSigner>* signer);

}  // namespace ec
}  // namespace commutil
