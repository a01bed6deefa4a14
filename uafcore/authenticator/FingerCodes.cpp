/*
 * Translates the integer codes of the device library and the bridge in two independent ways: into
 * the finger state reported to callers, and into a name for log lines. Both are plain lookups in
 * constant tables without shared state, so they can be called from any thread. A code may be known
 * to one lookup and not to the other, so a new code has to be considered for both.
 */
#include "uafcore/authenticator/FingerCodes.h"

#include <cstddef>

using namespace fpcode;

FingerStatusCode FingerStatusOf(int c) {
  struct Row {
    int code;
    FingerStatusCode status;
  };
  // Several codes may share one state, but each code stands here once. The progress codes
  // 0x80000070 to 0x80000073 become 5112 to 5115, and kGoodFinger counts as the first capture.
  static constexpr Row kTable[] = {
      {kOk, FP_STATUS_OK},
      {kUserCancel, FP_STATUS_CANCELED},
      {kNoMatch, FP_STATUS_NO_MATCH},
      {kBadImage, FP_STATUS_BAD_IMAGE},
      {kWaiting, FP_STATUS_WAITING},
      {kNoFinger, FP_STATUS_WAITING},
      {kWaitFingerOff, FP_STATUS_WAITING},
      {kMultiFinger, FP_STATUS_WAITING},
      {kNameExisted, FP_STATUS_NAME_EXISTED},
      {kDataExisted, FP_STATUS_DATA_EXISTED},
      {kDevTimeout, FP_STATUS_TIMEOUT},
      {kEnrollTimeout, FP_STATUS_TIMEOUT},
      {kStarted, FP_STATUS_STARTED},
      {kGoodFinger, FP_STATUS_CAPTURE_1},
      {kProgressFirst, FP_STATUS_CAPTURE_1},
      {Code(0x80000071), FP_STATUS_CAPTURE_2},
      {Code(0x80000072), FP_STATUS_CAPTURE_3},
      {kProgressLast, FP_STATUS_CAPTURE_4},
      {kMaxCount, FP_STATUS_MAXCOUNT},
      {kNotFullFinger, FP_STATUS_PARTIAL},
      {kRedundant, FP_STATUS_PARTIAL},
      {kNotFullFingerAccept, FP_STATUS_PARTIAL},
      {kSimilar, FP_STATUS_PARTIAL},
  };
  for (const Row& r : kTable) {
    if (r.code == c) return r.status;
  }
  // Unlisted codes end here, among them kNoDevice and kDevOpCancel; only kUserCancel reads as
  // cancelled.
  return FP_STATUS_FAILED;
}

namespace {

// Device library names of 0x80000001.. in order.
constexpr const char* kDeviceNames[] = {
    "UNKOWN", "ARGUMENTBAD", "COMMUNICATE_FAIL", "PERMISSION_INVALID", "FILE_NOT_FOUND",
    "3RD_LIB_LOAD_FAIL", "3RD_LIB_INIT_FAIL", "BUFFER_TOO_SMALL", "HOST_MEMORY", "CONNECT_FAIL",
    "MUTEX_ERROR", "NOT_SUPPORTED", "COMMAND_INVALID", "IN_DATA_INVALID", "RECEIVE_DATA_INVALID",
    "REGISTER_FAIL", "ENUM_FAIL", "DEVNAME_TOO_LONG", "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID",
    "DEVDATA_BUFFER_TOO_SMALL", "COSTYPE_UNSUPPORT", "DISK_FORMAT_FAIL", "FUNC_NOT_IMPLEMENT",
    "CRYPTO_FAIL", "DEV_TIMEOUT", "DEV_WAITING", "DEV_BUSY", "DEV_FUNC_INVALID",
    "DEV_FP_COMMON_ERROR", "DEV_FP_NO_FINGER", "DEV_FP_NOT_FULL_FINGER", "DEV_FP_NO_FINGER_FEATURE",
    "DEV_FP_BAD_IMAGE", "DEV_FP_REDUNDANT", "DEV_FP_GOOG_FINGER", "DEV_STORAGE_FULL",
    "DEV_SENSOR_ERROR", "DEV_STORAGE_ERROR", "DEV_PIN_VERIFY_FAIL", "DEV_OP_CANCEL", "DEV_NEED_PIN",
    "DEV_PIN_LOCKED", "DEV_STATE_INVALID", "DEV_RUN_COMMAND_FAIL", "DEV_AUTH_FAIL",
    "DEV_PIN_CONFIRM_FAIL", "DEV_CHECKDATA_FAIL", "DEV_DEV_OPERATING", "DEV_PIN_UNINIT",
    "DEV_ALREADY_AVAILABLE", "DEV_DATA_NOT_FOUND", "DATA_LEN_ERROR", "BASEAPI_INVALID",
    "DEV_TYPE_UNSUPPORT", "CMD_COMPOSER_INVALID", "DEV_STRUCT_INVALID", "DEV_P1P2_INVALID",
    "DEV_LE_INVALID",
};
// The position in the list is the code, so a name left out or added in between would shift all
// names after it. This catches a changed count, not a changed order.
static_assert(sizeof kDeviceNames / sizeof kDeviceNames[0] == 0x3B, "names of 0x80000001..0x8000003B");

}  // namespace

const char* getReturnString(int code) {
  // The codes have the top bit set and are negative as int; unsigned values make the range test
  // and the index below work.
  const uint32_t c = static_cast<uint32_t>(code);
  if (c == 0) return "OK";
  // For example 0x8000001E gives index 29, "DEV_FP_COMMON_ERROR".
  if (c >= 0x80000001u && c <= 0x8000003Bu) return kDeviceNames[c - 0x80000001u];
  // Codes above the contiguous range are named singly; the progress codes, for instance, have no
  // name and get the default.
  switch (c) {
    case 0x80000055u: return "DEV_FP_WAIT_FINGEROFF";
    case 0x8000005Eu: return "DEV_FP_NOT_FULL_FINGER_ACCEPT";
    case 0x8000005Fu: return "DEV_FP_SIMILAR";
    case 0x80001001u: return "DEV_FP_NAME_EXISTED";
    case 0x80001002u: return "DEV_FP_DATA_EXISTED";
    case 0x80001003u: return "DEV_FP_MAXCOUNT";
    case 0x80001004u: return "DEV_FP_USER_CANCEL";
    case 0x80001007u: return "DEV_ENROLL_TIMEOUT";
    default: return "unknown error type";
  }
}
