// The boundary of the exported C functions: no exception crosses it, and
// every failure leaves through the result filter.
#pragma once

#include <new>

#include "COSAPI/COSCommon.h"

// Runs body (returning VeskRet) and hands its code to the C caller.
template <class Body>
long VESK_Export_Call(Body&& body) noexcept {
  VeskRet ret;
  try {
    ret = body();
  } catch (const std::bad_alloc&) {
    ret = VESK_RET_HOST_MEMORY;
  } catch (...) {
    ret = VESK_RET_UNKOWN;
  }
  if (ret == VESK_RET_OK) return 0;
  return static_cast<long>(static_cast<uint32_t>(VESK_Util_ConvertCOSRet(static_cast<int>(ret))));
}
