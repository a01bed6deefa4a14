/*
 * Turns byte buffers into BLS12-381 points and scalars and back to offer key derivation, point
 * conversion, signing and verification. An entry point checks pointers and lengths first, lets
 * SizeOnly answer where there is output, and then does its curve work inside Guarded, which holds
 * the arithmetic scope and maps exceptions to result codes. Encoded results are built in a local
 * array and handed to PutOutput last, so a failed decode or computation returns before that call.
 * Sign and Verify share HashMessage, which keeps both on the same domain tag.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/BlsSignature.h"

#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsHashToCurve.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsPairing.h"

namespace commutil {
namespace bls {

namespace {

// sizeof also counts the literal's terminating NUL, which is not part of the domain tag: 44 - 1 =
// 43 bytes.
constexpr size_t kCiphersuiteLen = sizeof kCiphersuite - 1;

// Runs `body` inside one arithmetic scope; no exception leaves.
template <class Body>
CommUtilRet Guarded(Body body) {
  try {
    // Opened inside the try, so that a throw while it is set up is mapped too. It outlives the
    // locals of `body`, which are destroyed before the scope closes.
    BlsScope scope;
    return body();
  } catch (const std::bad_alloc&) {
    // Kept apart from the catch-all below, so that callers can tell lack of memory from a failed
    // computation.
    return COMMUTIL_RET_HOST_MEMORY;
  } catch (...) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
}

// The secret key as a scalar in [1, r-1], copied so that it can be wiped.
class SecretKey {
 public:
  // Copies kScalarBytes bytes unchecked; the callers have tested pointer and length before.
  explicit SecretKey(const uint8_t* priv) { std::memcpy(k_, priv, kScalarBytes); }
  // A plain memset just before the object dies could be optimised away. The destructor also runs
  // on early returns and exceptions.
  ~SecretKey() { OPENSSL_cleanse(k_, sizeof k_); }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  // The constructor accepts any bytes, so this must be asked before bytes() goes into a
  // multiplication.
  bool valid() const { return ScalarIsValid(k_); }
  const uint8_t* bytes() const { return k_; }

 private:
  uint8_t k_[kScalarBytes];
};

G2 HashMessage(const uint8_t* msg, uint64_t msgLen) {
  return HashToG2(msg, static_cast<size_t>(msgLen), reinterpret_cast<const uint8_t*>(kCiphersuite), kCiphersuiteLen);
}

}  // namespace

CommUtilRet PrivateToPublic(const uint8_t* priv, uint64_t privLen, uint8_t* out, uint64_t* outLen) {
  if (priv == nullptr || privLen != kScalarBytes || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  CommUtilRet ret;
  // A call that ends here has not looked at the key, so its result says nothing about the key's
  // validity.
  if (SizeOnly(out, outLen, kG1Compressed, &ret)) return ret;
  return Guarded([&] {
    SecretKey sk(priv);
    if (!sk.valid()) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t pk[kG1Compressed];
    EncodeG1(MulSecret(G1Generator(), sk.bytes()), pk);
    return PutOutput(out, outLen, pk, sizeof pk);
  });
}

CommUtilRet Compress(const uint8_t* point, uint64_t pointLen, uint8_t* out, uint64_t* outLen) {
  if (point == nullptr || pointLen != kG1Uncompressed || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  CommUtilRet ret;
  if (SizeOnly(out, outLen, kG1Compressed, &ret)) return ret;
  return Guarded([&] {
    G1 p;
    // A point of the wrong form and one outside the group give the same code here, whereas Verify
    // tells them apart.
    if (DecodeG1Uncompressed(point, &p) != Decoded::kOk) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t comp[kG1Compressed];
    EncodeG1(p, comp);
    return PutOutput(out, outLen, comp, sizeof comp);
  });
}

CommUtilRet Decompress(const uint8_t* comp, uint64_t compLen, uint8_t* out, uint64_t* outLen) {
  if (comp == nullptr || compLen != kG1Compressed || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  CommUtilRet ret;
  if (SizeOnly(out, outLen, kG1Uncompressed, &ret)) return ret;
  return Guarded([&] {
    G1 p;
    if (DecodeG1(comp, &p) != Decoded::kOk) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t full[kG1Uncompressed];
    EncodeG1Uncompressed(p, full);
    return PutOutput(out, outLen, full, sizeof full);
  });
}

// Both inputs and the sum are in the 48-byte compressed form, unlike the Weierstrass curves, whose
// add takes uncompressed points.
CommUtilRet AddPoints(const uint8_t* p, uint64_t pLen, const uint8_t* q, uint64_t qLen, uint8_t* out,
                      uint64_t* outLen) {
  if (p == nullptr || q == nullptr || pLen != kG1Compressed || qLen != kG1Compressed || outLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  CommUtilRet ret;
  if (SizeOnly(out, outLen, kG1Compressed, &ret)) return ret;
  return Guarded([&] {
    G1 a, b;
    if (DecodeG1(p, &a) != Decoded::kOk || DecodeG1(q, &b) != Decoded::kOk) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t sum[kG1Compressed];
    EncodeG1(Add(a, b), sum);
    return PutOutput(out, outLen, sum, sizeof sum);
  });
}

CommUtilRet IsInfinity(const uint8_t* point, uint64_t pointLen) {
  if (point == nullptr || pointLen != kG1Compressed) return COMMUTIL_RET_ARGUMENTBAD;
  return Guarded([&] {
    G1 p;
    if (DecodeG1(point, &p) != Decoded::kOk) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // The answer shares the return value with the error codes, so callers must compare it with 1
    // and 0 rather than test for COMMUTIL_RET_OK.
    return CommUtilRetFromRaw(p.isInfinity() ? 1 : 0);
  });
}

CommUtilRet Sign(const uint8_t* priv, uint64_t privLen, const uint8_t* msg, uint64_t msgLen, uint8_t* out,
                 uint64_t* outLen) {
  if (priv == nullptr || privLen != kScalarBytes || msg == nullptr || msgLen == 0 || msgLen > kMaxInputLen ||
      outLen == nullptr) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  CommUtilRet ret;
  if (SizeOnly(out, outLen, kG2Compressed, &ret)) return ret;
  return Guarded([&] {
    SecretKey sk(priv);
    if (!sk.valid()) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t sig[kG2Compressed];
    // The signature is sk * H(m), a point in G2; the message is hashed here, so callers pass the
    // message itself.
    EncodeG2(MulSecret(HashMessage(msg, msgLen), sk.bytes()), sig);
    return PutOutput(out, outLen, sig, sizeof sig);
  });
}

// Core verification: e(pk, H(m)) == e(g1, sig), checked as
// e(pk, H(m)) * e(-g1, sig) == 1 with one final exponentiation.
CommUtilRet Verify(const uint8_t* pub, uint64_t pubLen, const uint8_t* msg, uint64_t msgLen, const uint8_t* sig,
                   uint64_t sigLen) {
  if (pub == nullptr || msg == nullptr || sig == nullptr || pubLen != kG1Compressed || msgLen == 0 ||
      msgLen > kMaxInputLen || sigLen != kG2Compressed) {
    return COMMUTIL_RET_ARGUMENTBAD;
  }
  return Guarded([&] {
    G1 pk;
    G2 s;
    // Both inputs are decoded before either is judged, so a malformed signature is reported as
    // such even when the key is merely outside its group.
    const Decoded pkRead = DecodeG1(pub, &pk);
    const Decoded sigRead = DecodeG2(sig, &s);
    if (pkRead == Decoded::kMalformed || sigRead == Decoded::kMalformed) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // A point outside its group, or the neutral key, never verifies.
    if (pkRead != Decoded::kOk || sigRead != Decoded::kOk || pk.isInfinity()) return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    const G2 h = HashMessage(msg, msgLen);
    // With pk = sk * g1 and sig = sk * h, the product is e(g1, h)^sk * e(g1, h)^-sk = 1. The pairs
    // below hold addresses, so these points must stay alive until the check returns.
    const G1 negG = G1Generator().neg();
    const PairingInput pairs[] = {{&pk, &h}, {&negG, &s}};
    return PairingProductIsOne(pairs, 2) ? COMMUTIL_RET_OK : COMMUTIL_RET_CRYPTO_FINAL_FAIL;
  });
}

}  // namespace bls
}  // namespace commutil
