/*
 * Hands reply bytes to a caller's buffer, copying only when COS_CheckCapacity lets it proceed and
 * otherwise returning that check's result.
 */
#include "COSAPI/key/KeyExchange.h"

#include <cstring>

VeskRet Key_CopyOut(const uint8_t* data, uint64_t len, uint8_t* out, size_t* outLen) {
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, outLen, len, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  if (len != 0) std::memcpy(out, data, len);
  *outLen = len;
  return VESK_RET_OK;
}
