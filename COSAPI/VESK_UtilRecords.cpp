/*
 * Translates between the records callers see and the internal ones, and holds the length checks
 * for names. Internal records built here carry an index and no name, so a name has to travel
 * beside them and is joined again when a public record is made. Converting a set allocates an
 * internal array that passes to the caller; the other conversions write only into the caller's
 * output.
 */
#include "COSAPI/VESK_UtilRecords.h"

#include <cstring>

namespace {

constexpr uint64_t kEnrollPressCount = 5;

}  // namespace

// The scan stops one character past the limit, which is enough to refuse a longer name without
// reading the rest of it.
bool VESK_Util_NameFits(const char* name) {
  return name != nullptr && strnlen(name, VESK_FINGERDEV_NAME_MAX + 1) <= VESK_FINGERDEV_NAME_MAX;
}

// A field without a terminator yields the full field size, which is refused because that size is
// larger than the name limit.
bool VESK_Util_NameFieldFits(const char (&field)[VESK_FINGERDEV_NAME_SIZE]) {
  return strnlen(field, VESK_FINGERDEV_NAME_SIZE) <= VESK_FINGERDEV_NAME_MAX;
}

VeskRet VESK_Util_ConvertFPRecord(const _COSAPI_FPRecord* in, const char* name,
                                  VESK_FingerDev_FPRecord* out) {
  if (in == nullptr || out == nullptr || name == nullptr) return VESK_RET_ARGUMENTBAD;
  if (in->kind != COSAPI_FPRECORD_EMPTY && in->kind != COSAPI_FPRECORD_INDEX) {
    return VESK_RET_ARGUMENTBAD;
  }
  // An empty internal record has no index to read, so it is reported as index 0.
  out->index = in->kind == COSAPI_FPRECORD_INDEX ? in->value.index : 0;
  // Clearing first supplies the terminator, since the copy below stops one byte short of the
  // field. For the same reason name must not point into out->name.
  std::memset(out->name, 0, sizeof(out->name));
  // A module may hold a name longer than the exported layer accepts; it is
  // handed back as far as the field holds it.
  std::memcpy(out->name, name, strnlen(name, sizeof(out->name) - 1));
  return VESK_RET_OK;
}

VeskRet VESK_Util_ReverseFPRecord(const VESK_FingerDev_FPRecord* in, _COSAPI_FPRecord* out) {
  if (in == nullptr || out == nullptr) return VESK_RET_ARGUMENTBAD;
  return COSAPI_InitFPRecord_Index(out, in->index);
}

VeskRet VESK_Util_ConvertEnrollMessage(const VESK_FingerDev_EnrollFPMessage* in,
                                       _COSAPI_EnrollFPMessage* out) {
  if (in == nullptr || out == nullptr) return VESK_RET_ARGUMENTBAD;
  COSAPI_InitFPRecord_Index(&out->target, in->index);
  out->pressCount = kEnrollPressCount;
  out->option1 = out->option2 = out->option3 = 0;
  return VESK_RET_OK;
}

VeskRet VESK_Util_ConvertVerifyMessage(const VESK_FingerDev_VerifyFPMessage* in,
                                       _COSAPI_VerifyFPMessage* out) {
  if (in == nullptr || out == nullptr) return VESK_RET_ARGUMENTBAD;
  switch (in->type) {
    case VESK_FINGERDEV_VERIFY_RANGE:
      out->mode = COSAPI_VERIFY_RANGE;
      COSAPI_InitFPRecord_Index(&out->u.range.first, in->u.first.index);
      out->u.range.count = in->rangeCount;
      return VESK_RET_OK;
    case VESK_FINGERDEV_VERIFY_SET: {
      if (in->u.set.records == nullptr || in->u.set.count == 0) return VESK_RET_ARGUMENTBAD;
      _COSAPI_FPRecord* records = nullptr;
      VeskRet ret = COSAPI_NewFPRecord(in->u.set.count, &records);
      if (ret != VESK_RET_OK) return ret;
      for (uint64_t i = 0; i < in->u.set.count; ++i) {
        COSAPI_InitFPRecord_Index(&records[i], in->u.set.records[i].index);
      }
      // The output is written only after the allocation has succeeded, so a failed set conversion
      // leaves it untouched.
      out->mode = COSAPI_VERIFY_SET;
      out->u.set.records = records;
      out->u.set.count = in->u.set.count;
      return VESK_RET_OK;
    }
    default:
      return VESK_RET_ARGUMENTBAD;
  }
}
