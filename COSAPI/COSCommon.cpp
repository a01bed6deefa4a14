/*
 * Turns result codes into name texts and translates transport and utility codes into device result
 * codes. The three code spaces reuse the same numbers for different meanings, so a code has to
 * pass through its own converter before it is returned or named as a device result. Both name
 * lookups share one fallback text, and both converters end in VESK_RET_UNKOWN for values they do
 * not list. The functions keep no state; the two trace helpers only print.
 */
#include "COSAPI/COSCommon.h"

#include <cstdio>

namespace {

// A static string like the table texts, so callers must not free what the lookups return.
constexpr const char* kUnknown = "unknown error type";

struct NamedCode {
  uint32_t value;
  const char* text;
};

// Searched by value instead of indexed, because the codes jump from 0x8000003B to 0x80000055. A
// code without a row, such as 0x80000057, gets the fallback text.
constexpr NamedCode kCOSNames[] = {
    {0, "OK"},
    {0x80000001, "UNKOWN"},
    {0x80000002, "ARGUMENTBAD"},
    {0x80000003, "COMMUNICATE_FAIL"},
    {0x80000004, "PERMISSION_INVALID"},
    {0x80000005, "FILE_NOT_FOUND"},
    {0x80000006, "3RD_LIB_LOAD_FAIL"},
    {0x80000007, "3RD_LIB_INIT_FAIL"},
    {0x80000008, "BUFFER_TOO_SMALL"},
    {0x80000009, "HOST_MEMORY"},
    {0x8000000A, "CONNECT_FAIL"},
    {0x8000000B, "MUTEX_ERROR"},
    {0x8000000C, "NOT_SUPPORTED"},
    {0x8000000D, "COMMAND_INVALID"},
    {0x8000000E, "IN_DATA_INVALID"},
    {0x8000000F, "RECEIVE_DATA_INVALID"},
    {0x80000010, "REGISTER_FAIL"},
    {0x80000011, "ENUM_FAIL"},
    {0x80000012, "DEVNAME_TOO_LONG"},
    {0x80000013, "DEVNAME_PARSE_FAIL"},
    {0x80000014, "DEVTYPE_INVALID"},
    {0x80000015, "DEVDATA_BUFFER_TOO_SMALL"},
    {0x80000016, "COSTYPE_UNSUPPORT"},
    {0x80000017, "DISK_FORMAT_FAIL"},
    {0x80000018, "FUNC_NOT_IMPLEMENT"},
    {0x80000019, "CRYPTO_FAIL"},
    {0x8000001A, "DEV_TIMEOUT"},
    {0x8000001B, "DEV_WAITING"},
    {0x8000001C, "DEV_BUSY"},
    {0x8000001D, "DEV_FUNC_INVALID"},
    {0x8000001E, "DEV_FP_COMMON_ERROR"},
    {0x8000001F, "DEV_FP_NO_FINGER"},
    {0x80000020, "DEV_FP_NOT_FULL_FINGER"},
    {0x80000021, "DEV_FP_NO_FINGER_FEATURE"},
    {0x80000022, "DEV_FP_BAD_IMAGE"},
    {0x80000023, "DEV_FP_REDUNDANT"},
    {0x80000024, "DEV_FP_GOOD_FINGER"},
    {0x80000025, "DEV_STORAGE_FULL"},
    {0x80000026, "DEV_SENSOR_ERROR"},
    {0x80000027, "DEV_STORAGE_ERROR"},
    {0x80000028, "DEV_PIN_VERIFY_FAIL"},
    {0x80000029, "DEV_OP_CANCEL"},
    {0x8000002A, "DEV_NEED_PIN"},
    {0x8000002B, "DEV_PIN_LOCKED"},
    {0x8000002C, "DEV_STATE_INVALID"},
    {0x8000002D, "DEV_RUN_COMMAND_FAIL"},
    {0x8000002E, "DEV_AUTH_FAIL"},
    {0x8000002F, "DEV_PIN_CONFIRM_FAIL"},
    {0x80000030, "DEV_CHECKDATA_FAIL"},
    {0x80000031, "DEV_DEV_OPERATING"},
    {0x80000032, "DEV_PIN_UNINIT"},
    {0x80000033, "DEV_ALREADY_AVAILABLE"},
    {0x80000034, "DEV_DATA_NOT_FOUND"},
    {0x80000035, "DATA_LEN_ERROR"},
    {0x80000036, "BASEAPI_INVALID"},
    {0x80000037, "DEV_TYPE_UNSUPPORT"},
    {0x80000038, "CMD_COMPOSER_INVALID"},
    {0x80000039, "DEV_STRUCT_INVALID"},
    {0x8000003A, "DEV_P1P2_INVALID"},
    {0x8000003B, "DEV_LE_INVALID"},
    {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
    {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
    {0x8000005F, "DEV_FP_SIMILAR"},
    {0x80000060, "DEV_FP_MULTI_FINGER"},
};

// Position is meaning here: entry i names code 0x80000000 + i, and entry 0 names plain 0.
// Inserting a text in the middle would rename every code after it.
constexpr const char* kDeviceNames[] = {
    "OK", "UNKOWN", "ARGUMENTBAD", "COMMUNICATE_FAIL", "3RD_LIB_LOAD_FAIL", "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL", "HOST_MEMORY", "CONNECT_FAIL", "MUTEX_ERROR", "CALL_NOT_SUPPORTED",
    "COMMAND_INVALID", "RECEIVE_DATA_INVALID", "REGISTER_FAIL", "ENUM_FAIL", "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID", "CRYPTO_FAIL", "TIMEOUT", "DEV_WAITING", "DEV_BUSY",
    "PERMISSION_INVALID", "DEV_FUNC_INVALID", "DEV_COMMAND_FAIL", "DEV_COMMUNICATE_INTER",
    "CANCELLED",
};

const char* LookupCOSName(uint32_t v) {
  for (const NamedCode& n : kCOSNames) {
    if (n.value == v) return n.text;
  }
  return kUnknown;
}

}  // namespace

const char* COSCommon_GetCOSReturnString(VeskRet code) { return LookupCOSName(code); }

// Failure codes have the top bit set and arrive as negative ints; the cast restores the unsigned
// value the table holds.
const char* VESK_Util_GetCOSReturnString(int code) { return LookupCOSName(static_cast<uint32_t>(code)); }

const char* COSCommon_GetDeviceReturnString(DevRet code) {
  const uint32_t v = code;
  if (v == 0) return kDeviceNames[0];
  // Follows the table's length: 27 texts make the last named code 0x8000001A. Codes above it must
  // not reach the array index.
  const uint32_t last = 0x80000000u + (sizeof(kDeviceNames) / sizeof(kDeviceNames[0])) - 1;
  if (v >= 0x80000001u && v <= last) return kDeviceNames[v - 0x80000000u];
  return kUnknown;
}

// Maps by meaning, not by number. The spaces agree at 0x80000002 and 0x80000003, then drift apart
// because the device space has extra codes in between, hence the growing offsets. For example,
// transport 0x80000004 (3RD_LIB_LOAD_FAIL) becomes 0x80000006, and 0x80000013 (TIMEOUT) becomes
// 0x8000001A. A new code in either enum means rechecking these ranges.
VeskRet COSCommon_DeviceIoRetConvert(DevRet code) {
  const uint32_t v = code;
  if (v == 0) return VESK_RET_OK;
  if (v == 0x80000002u || v == 0x80000003u) return VeskRetFromRaw(v);
  if (v == 0x80000004u || v == 0x80000005u) return VeskRetFromRaw(v + 2);
  if (v >= 0x80000006u && v <= 0x8000000Bu) return VeskRetFromRaw(v + 2);
  if (v == 0x8000000Cu) return VESK_RET_RECEIVE_DATA_INVALID;
  if (v >= 0x8000000Du && v <= 0x80000011u) return VeskRetFromRaw(v + 3);
  if (v == 0x80000012u) return VESK_RET_CRYPTO_FAIL;
  if (v >= 0x80000013u && v <= 0x80000015u) return VeskRetFromRaw(v + 7);
  // This one moves down, to 0x80000004, so it cannot join an offset range.
  if (v == 0x80000016u) return VESK_RET_PERMISSION_INVALID;
  if (v == 0x80000017u) return VESK_RET_DEV_FUNC_INVALID;
  if (v == DEV_RET_CANCELLED) return VESK_RET_DEV_OP_CANCEL;  // the caller's own cancel
  return VESK_RET_UNKOWN;
}

// Many utility codes fold into one device code, so the original cause cannot be recovered from the
// result. A plain cast would mislead: utility 0x80000003 means MUTEX_ERROR here, but that number
// is COMMUNICATE_FAIL in the device space.
VeskRet COSCommon_CommUtilRetConvert(CommUtilRet code) {
  const uint32_t v = code;
  if (v == 0) return VESK_RET_OK;
  if (v == 0x80000002u) return VESK_RET_ARGUMENTBAD;
  if (v >= 0x80000003u && v <= 0x80000008u) return VESK_RET_MUTEX_ERROR;
  if (v == 0x80000009u) return VESK_RET_NOT_SUPPORTED;
  if (v == 0x8000000Au) return VESK_RET_HOST_MEMORY;
  if (v == 0x8000000Bu) return VESK_RET_BUFFER_TOO_SMALL;
  if (v >= 0x8000000Cu && v <= 0x8000000Eu) return VESK_RET_CRYPTO_FAIL;
  if (v >= 0x8000000Fu && v <= 0x80000012u) return VESK_RET_MUTEX_ERROR;
  if (v >= 0x80000013u && v <= 0x8000001Bu) return VESK_RET_CRYPTO_FAIL;
  return VESK_RET_UNKOWN;
}

int VESK_Util_ConvertCOSRet(int code) {
  const uint32_t v = static_cast<uint32_t>(code);
  if (v == 0) return 0;
  // Tests the range only, so unnamed values inside it, such as 0x80000040, pass unchanged, while
  // 0x80000061 or a small positive number becomes 0x80000001. The comparison needs the unsigned
  // copy, as the codes are negative when held as int.
  if (v >= 0x80000002u && v <= 0x80000060u) return code;
  return static_cast<int>(0x80000001u);
}

int COSCommon_EntryStub(const char* module, const char* function, int line) {
  // Checked first because printing a null pointer with %s is undefined. The returned code is
  // negative as an int.
  if (module == nullptr || function == nullptr) return static_cast<int>(VESK_RET_ARGUMENTBAD);
  std::printf("\n%s: Enter %s, Line %d\n", module, function, line);
  return 0;
}

int COSCommon_ExitStub(const char* module, const char* function, int line) {
  if (module == nullptr || function == nullptr) return static_cast<int>(VESK_RET_ARGUMENTBAD);
  // The blank line goes after the text here and before it in the entry helper, so an enter/exit
  // pair stands apart in the output.
  std::printf("%s: Exit %s, Line %d\n\n", module, function, line);
  return 0;
}
