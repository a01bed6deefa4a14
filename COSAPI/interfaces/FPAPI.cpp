/*
 * Supplies the default bodies of the fingerprint interface and the logic that compares fingerprint
 * records. The defaults for device operations ignore their arguments and answer
 * VESK_RET_NOT_SUPPORTED, so a family overrides just what its module can do. Comparison starts in
 * isFPRecordsIdentical, which isFPRecordsEqual forwards to and findDiff runs over two lists.
 * listInto calls the virtual getFPList and turns its answer into a record count that can be handed
 * to findDiff.
 */
#include "COSAPI/interfaces/FPAPI.h"

#include <cstring>

FPAPI::~FPAPI() = default;

VeskRet FPAPI::enrollFP(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_EnrollFPMessage*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getEnrollFPState(DeviceIo_Handle*, _cosDeviceContext*,
                                const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::verifyFP(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_VerifyFPMessage*) {
  return VESK_RET_NOT_SUPPORTED;
}

// The two verifyFP overloads are separate virtual slots. A derived class that declares one of them
// hides the other from calls made through the derived type, unless it adds a using declaration.
VeskRet FPAPI::verifyFP(DeviceIo_Handle*, _cosDeviceContext*, uint16_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getVerifyFPState(DeviceIo_Handle*, _cosDeviceContext*,
                                const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::abortFP(DeviceIo_Handle*, _cosDeviceContext*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet FPAPI::calibrateFP(DeviceIo_Handle*, _cosDeviceContext*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet FPAPI::getFPList(DeviceIo_Handle*, _cosDeviceContext*, _COSAPI_FPRecord*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getFPListBios(DeviceIo_Handle*, _cosDeviceContext*, _COSAPI_FPRecord*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::deleteFP(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_FPRecord*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getEnrollFPData(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getEnrollFPModule(DeviceIo_Handle*, _cosDeviceContext*, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::importFPData(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::importFPModule(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::enrollImage(DeviceIo_Handle*, _cosDeviceContext*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet FPAPI::getSensorImage(DeviceIo_Handle*, _cosDeviceContext*, uint8_t, uint8_t*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::writeFPName(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_FPRecord*,
                           const char*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::readFPName(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_FPRecord*, char*,
                          size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

// An override changes this call only: findDiff goes to the static comparison directly and does not
// see it.
VeskRet FPAPI::isFPRecordsEqual(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_FPRecord* a,
                                const _COSAPI_FPRecord* b) {
  return isFPRecordsIdentical(a, b);
}

VeskRet FPAPI::getFPVerifyState(DeviceIo_Handle*, _cosDeviceContext*, const _COSAPI_FPRecord*,
                                uint8_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::setFPSensorParam(DeviceIo_Handle*, _cosDeviceContext*,
                                const _COSAPI_FPSensorParam*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::getFPSensorParam(DeviceIo_Handle*, _cosDeviceContext*, _COSAPI_FPSensorParam*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
  // Different kinds give ARGUMENTBAD, not "differ", so a caller that wants a yes or no should test
  // for VESK_RET_OK.
  if (a == nullptr || b == nullptr || a->kind != b->kind) return VESK_RET_ARGUMENTBAD;
  switch (a->kind) {
    case COSAPI_FPRECORD_INDEX:
      return a->value.index == b->value.index ? VESK_RET_OK : VESK_RET_DEV_FP_COMMON_ERROR;
    case COSAPI_FPRECORD_DATA:
      // Sizes must agree before memcmp, because one length is then used to read both buffers.
      if (a->size != b->size) return VESK_RET_DEV_FP_COMMON_ERROR;
      // With size 0 the pointers are not looked at, so two empty records match even if one pointer
      // is null.
      if (a->size == 0 || a->value.data == b->value.data) return VESK_RET_OK;
      if (a->value.data == nullptr || b->value.data == nullptr) return VESK_RET_ARGUMENTBAD;
      return std::memcmp(a->value.data, b->value.data, static_cast<size_t>(a->size)) == 0
                 ? VESK_RET_OK
                 : VESK_RET_DEV_FP_COMMON_ERROR;
    default:
      return VESK_RET_ARGUMENTBAD;
  }
}

VeskRet FPAPI::listInto(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t capacity,
                        size_t* kept) {
  *kept = 0;
  // getFPList takes the room through this count and reports the number of records through the same
  // variable.
  size_t count = capacity;
  const VeskRet ret = getFPList(dev, ctx, list, &count);
  // A success whose count exceeds the room is not believed either: with capacity 10 and a listed
  // count of 12, *kept stays 0 while the result is still VESK_RET_OK.
  if (ret == VESK_RET_OK && count <= capacity) *kept = count;
  return ret;
}

// Compares each record of a with b until one matches, so the cost grows with countA times countB.
// With indexes 1, 2, 3 in a and 2 in b, out receives 1 and 3 and *count becomes 2; with room for
// one, out receives 1, *count is still 2 and the result is BUFFER_TOO_SMALL.
VeskRet FPAPI::findDiff(const _COSAPI_FPRecord* a, size_t countA, const _COSAPI_FPRecord* b,
                        size_t countB, _COSAPI_FPRecord* out, size_t* count) {
  // A null b is accepted when countB is 0, and then every record of a counts as missing; a null a
  // is refused even when countA is 0.
  if (count == nullptr || a == nullptr || (countB != 0 && b == nullptr)) {
    return VESK_RET_ARGUMENTBAD;
  }
  const size_t capacity = *count;
  size_t found = 0;
  for (size_t i = 0; i < countA; ++i) {
    bool matched = false;
    for (size_t j = 0; j < countB && !matched; ++j) {
      // Any result other than VESK_RET_OK means no match, so records of another kind are skipped
      // over and do not end the search.
      matched = isFPRecordsIdentical(&a[i], &b[j]) == VESK_RET_OK;
    }
    if (matched) continue;
    if (out != nullptr && found < capacity) {
      VeskRet ret = COSAPI_CopyFPRecord(&out[found], &a[i]);
      // An early return leaves *count at the capacity given on entry, though out may already hold
      // some copied records.
      if (ret != VESK_RET_OK) return ret;
    }
    // Counting goes on past the capacity so that the caller learns how much room a second call
    // needs.
    ++found;
  }
  *count = found;
  return out != nullptr && found > capacity ? VESK_RET_BUFFER_TOO_SMALL : VESK_RET_OK;
}
