// Conversions between the public records and the internal ones, used by
// the exported layer (not exported).
#pragma once

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/VESK_FingerDev.h"

struct _cosDeviceContext;
struct _COSAPIContext;

// The connection handle behind the public opaque type.
struct VESK_FingerDev_Handle {
  _COSAPIContext* ctx;
  char fingerName[VESK_FINGERDEV_NAME_SIZE];  // for the enrolment under way
};

// Widths of the module fields the exported operations fill: the vendor
// commands name a template by one byte, the fingerprint commands take
// 16-bit indexes and counts.
constexpr uint64_t VESK_UTIL_NAMED_INDEX_MAX = 0xFF;
constexpr uint64_t VESK_UTIL_INDEX16_MAX = 0xFFFF;

// A NUL-terminated name of at most VESK_FINGERDEV_NAME_MAX characters.
bool VESK_Util_NameFits(const char* name);
// The same for a name field of a public record, read no further than the
// field.
bool VESK_Util_NameFieldFits(const char (&field)[VESK_FINGERDEV_NAME_SIZE]);

// Public record from an internal one (kind 0 or 1; kind 2 holds bytes,
// not an index) and a name; the name field is cleared first and takes at
// most VESK_FINGERDEV_NAME_SIZE - 1 characters of the name.
VeskRet VESK_Util_ConvertFPRecord(const _COSAPI_FPRecord* in, const char* name,
                                  VESK_FingerDev_FPRecord* out);
// Kind-1 internal record from a public one; the name is not carried.
VeskRet VESK_Util_ReverseFPRecord(const VESK_FingerDev_FPRecord* in, _COSAPI_FPRecord* out);
// Target index, press count 5, options 0; the name stays with the caller.
VeskRet VESK_Util_ConvertEnrollMessage(const VESK_FingerDev_EnrollFPMessage* in,
                                       _COSAPI_EnrollFPMessage* out);
// Type 1 becomes a range, type 2 a set over a new internal array of index
// records (COSAPI_NewFPRecord) that the caller releases with
// COSAPI_DeleteFPRecord(out->u.set.records, out->u.set.count). The self
// data is not converted.
VeskRet VESK_Util_ConvertVerifyMessage(const VESK_FingerDev_VerifyFPMessage* in,
                                       _COSAPI_VerifyFPMessage* out);
// Reads the matched template's name from the module; defined with the
// connection layer.
VeskRet VESK_Util_ConvertVerifyResult(VESK_FingerDev_Handle* handle, _cosDeviceContext* context,
                                      const _COSAPI_VerifyFPResult* in,
                                      VESK_FingerDev_VerifyFPResult* out);
