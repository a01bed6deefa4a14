// Internal helpers of the crypto wrappers: owning handles for OpenSSL
// objects, a wiping scratch buffer and the output step of the calling
// convention. Not part of the library's interface.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

namespace commutil {

template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

using CipherCtxPtr = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdPtr = Owned<EVP_MD, EVP_MD_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using MacPtr = Owned<EVP_MAC, EVP_MAC_free>;
using MacCtxPtr = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BnPtr = Owned<BIGNUM, BN_clear_free>;
using BnCtxPtr = Owned<BN_CTX, BN_CTX_free>;
using GroupPtr = Owned<EC_GROUP, EC_GROUP_free>;
using PointPtr = Owned<EC_POINT, EC_POINT_clear_free>;
using EcdsaSigPtr = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using ParamBldPtr = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = Owned<OSSL_PARAM, OSSL_PARAM_free>;

// Bytes that OpenSSL allocated (i2d output).
struct OsslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OsslBytesPtr = std::unique_ptr<unsigned char, OsslFree>;

// DER encoding through one of OpenSSL's i2d functions.
template <typename T>
bool EncodeDer(int (*i2d)(const T*, unsigned char**), const T* obj, OsslBytesPtr* der, size_t* derLen) {
  unsigned char* p = nullptr;
  const int n = i2d(obj, &p);
  der->reset(p);
  if (n <= 0) return false;
  *derLen = static_cast<size_t>(n);
  return true;
}

// Heap scratch space that is wiped before it is released: it may hold
// plaintext or key bytes. Allocation failure leaves ok() false.
class Scratch {
 public:
  explicit Scratch(size_t n) : data_(new (std::nothrow) uint8_t[n == 0 ? 1 : n]), size_(n) {}
  ~Scratch() {
    if (data_) OPENSSL_cleanse(data_.get(), size_ == 0 ? 1 : size_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return data_ != nullptr; }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

// Hands `n` bytes from `src` to the caller under the capacity rule.
inline CommUtilRet PutOutput(uint8_t* out, uint64_t* outLen, const uint8_t* src, uint64_t n,
                             bool reportOnShort = true) {
  bool done = false;
  const CommUtilRet ret = CommUtil_CheckCapacity(out, outLen, n, reportOnShort, &done);
  if (done) return ret;
  if (n != 0) std::memcpy(out, src, n);
  *outLen = n;
  return COMMUTIL_RET_OK;
}

// The size step before any work: stores the needed size (null output) or
// reports a short buffer; true when the caller should return `*ret` at once.
inline bool SizeOnly(uint8_t* out, uint64_t* outLen, uint64_t needed, CommUtilRet* ret) {
  bool done = false;
  *ret = CommUtil_CheckCapacity(out, outLen, needed, true, &done);
  return done;
}

// Lengths handed to OpenSSL's int-sized interfaces.
constexpr uint64_t kMaxInputLen = 0x7FFFFF00u;

}  // namespace commutil
