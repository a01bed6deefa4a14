// Result codes of the CommUtil_* utilities (crypto wrappers, data utilities,
// named locks) and the calling convention they share.
//
// Convention: inputs are pointer + length; an output is a buffer plus a
// u64 length passed by pointer (capacity in, bytes written out). A null
// output buffer asks for the length. A buffer that is too small gives
// COMMUTIL_RET_BUFFER_TOO_SMALL and, except for digests, HMACs, the hex
// conversions and RSA signing, the needed length as well.
#pragma once

#include <cstdint>

// Its own type so it cannot be mixed with transport or device codes without
// going through a converter.
enum CommUtilRet : uint32_t {
  COMMUTIL_RET_OK = 0,
  COMMUTIL_RET_UNKOWN = 0x80000001,
  COMMUTIL_RET_ARGUMENTBAD = 0x80000002,
  COMMUTIL_RET_MUTEX_INIT_FAIL = 0x80000003,
  COMMUTIL_RET_MUTEX_DESTROY_FAIL = 0x80000004,
  COMMUTIL_RET_MUTEX_UNLOCK_FAIL = 0x80000008,
  COMMUTIL_RET_NOT_SUPPORTED = 0x80000009,
  COMMUTIL_RET_HOST_MEMORY = 0x8000000A,
  COMMUTIL_RET_BUFFER_TOO_SMALL = 0x8000000B,
  COMMUTIL_RET_CRYPTO_INIT_FAIL = 0x8000000C,
  COMMUTIL_RET_CRYPTO_FINAL_FAIL = 0x8000000D,
  COMMUTIL_RET_CRYPTO_CALC_FAIL = 0x8000000E,
  COMMUTIL_RET_MUTEX_LOCK_FAIL = 0x80000012,
};

// Builds a utility code from a raw value (tests, converters).
constexpr CommUtilRet CommUtilRetFromRaw(uint32_t v) { return static_cast<CommUtilRet>(v); }

// Applies the output-capacity rule shared by every CommUtil_* function that
// hands back bytes. Returns COMMUTIL_RET_OK when the caller's buffer can take
// `needed` bytes (the caller then writes them and stores the length itself).
// A null `out` stores the needed length and asks the caller to stop with OK:
// `*done` is set. `reportOnShort` says whether a short buffer also gets the
// needed length.
inline CommUtilRet CommUtil_CheckCapacity(const void* out, uint64_t* outLen, uint64_t needed,
                                          bool reportOnShort, bool* done) {
  *done = false;
  if (outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (out == nullptr) {
    *outLen = needed;
    *done = true;
    return COMMUTIL_RET_OK;
  }
  if (*outLen < needed) {
    if (reportOnShort) *outLen = needed;
    *done = true;
    return COMMUTIL_RET_BUFFER_TOO_SMALL;
  }
  return COMMUTIL_RET_OK;
}
