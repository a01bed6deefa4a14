/*
 * Converts between raw bytes and Base64 text with OpenSSL's EVP encoder. Both directions work into
 * a commutil::Scratch buffer sized from the input length, and PutOutput then hands the result and
 * its length to the caller.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilBase64.h"

#include <openssl/evp.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilOssl.h"

namespace {
struct EncodeCtxFree {
  void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};
}  // namespace

CommUtilRet CommUtil_EncodeBase64(const uint8_t* data, uint64_t dataLen, char* out, uint64_t* outLen) {
  if (data == nullptr || outLen == nullptr || dataLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  // Three bytes become four characters, so this bound keeps the text, without its NUL, within
  // kMaxInputLen.
  if (dataLen > commutil::kMaxInputLen / 4 * 3) return COMMUTIL_RET_ARGUMENTBAD;
  // The block encoder writes no line breaks and ends with a NUL.
  commutil::Scratch text(static_cast<size_t>((dataLen + 2) / 3 * 4 + 1));
  if (!text.ok()) return COMMUTIL_RET_HOST_MEMORY;
  const int n = EVP_EncodeBlock(text.data(), data, static_cast<int>(dataLen));
  if (n < 0) return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  // The NUL is counted: 5 input bytes give n = 8 and a length of 9.
  return commutil::PutOutput(reinterpret_cast<uint8_t*>(out), outLen, text.data(), static_cast<uint64_t>(n) + 1);
}

CommUtilRet CommUtil_DecodeBase64(const char* text, uint64_t textLen, uint8_t* out, uint64_t* outLen) {
  if (text == nullptr || outLen == nullptr || textLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  if (textLen > commutil::kMaxInputLen) return COMMUTIL_RET_ARGUMENTBAD;
  commutil::Scratch bytes(static_cast<size_t>(textLen) + 3);
  if (!bytes.ok()) return COMMUTIL_RET_HOST_MEMORY;
  std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return COMMUTIL_RET_CRYPTO_INIT_FAIL;
  EVP_DecodeInit(ctx.get());
  int n1 = 0, n2 = 0;
  // EVP_DecodeUpdate returns 1 or 0 on success, 0 once the end of the data was seen, so only a
  // negative value is an error. EVP_DecodeFinal then rejects text that stops inside a group of
  // four.
  if (EVP_DecodeUpdate(ctx.get(), bytes.data(), &n1, reinterpret_cast<const unsigned char*>(text),
                       static_cast<int>(textLen)) < 0 ||
      EVP_DecodeFinal(ctx.get(), bytes.data() + n1, &n2) != 1) {
    return COMMUTIL_RET_CRYPTO_CALC_FAIL;
  }
  return commutil::PutOutput(out, outLen, bytes.data(), static_cast<uint64_t>(n1) + static_cast<uint64_t>(n2));
}
