// Device result codes: every operation of the device library answers with
// one 32-bit code, 0 for success and 0x80000001 upwards for failures.
// Transport codes (DevRet) and utility codes (CommUtilRet) are other types
// and reach this space only through the converters below.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

enum VeskRet : uint32_t {
  VESK_RET_OK = 0,
  VESK_RET_UNKOWN = 0x80000001,
  VESK_RET_ARGUMENTBAD = 0x80000002,
  VESK_RET_COMMUNICATE_FAIL = 0x80000003,
  VESK_RET_PERMISSION_INVALID = 0x80000004,
  VESK_RET_FILE_NOT_FOUND = 0x80000005,
  VESK_RET_3RD_LIB_LOAD_FAIL = 0x80000006,
  VESK_RET_3RD_LIB_INIT_FAIL = 0x80000007,
  VESK_RET_BUFFER_TOO_SMALL = 0x80000008,
  VESK_RET_HOST_MEMORY = 0x80000009,
  VESK_RET_CONNECT_FAIL = 0x8000000A,
  VESK_RET_MUTEX_ERROR = 0x8000000B,
  VESK_RET_NOT_SUPPORTED = 0x8000000C,
  VESK_RET_COMMAND_INVALID = 0x8000000D,
  VESK_RET_IN_DATA_INVALID = 0x8000000E,
  VESK_RET_RECEIVE_DATA_INVALID = 0x8000000F,
  VESK_RET_REGISTER_FAIL = 0x80000010,
  VESK_RET_ENUM_FAIL = 0x80000011,
  VESK_RET_DEVNAME_TOO_LONG = 0x80000012,
  VESK_RET_DEVNAME_PARSE_FAIL = 0x80000013,
  VESK_RET_DEVTYPE_INVALID = 0x80000014,
  VESK_RET_DEVDATA_BUFFER_TOO_SMALL = 0x80000015,
  VESK_RET_COSTYPE_UNSUPPORT = 0x80000016,
  VESK_RET_DISK_FORMAT_FAIL = 0x80000017,
  VESK_RET_FUNC_NOT_IMPLEMENT = 0x80000018,
  VESK_RET_CRYPTO_FAIL = 0x80000019,
  VESK_RET_DEV_TIMEOUT = 0x8000001A,
  VESK_RET_DEV_WAITING = 0x8000001B,
  VESK_RET_DEV_BUSY = 0x8000001C,
  VESK_RET_DEV_FUNC_INVALID = 0x8000001D,
  VESK_RET_DEV_FP_COMMON_ERROR = 0x8000001E,
  VESK_RET_DEV_FP_NO_FINGER = 0x8000001F,
  VESK_RET_DEV_FP_NOT_FULL_FINGER = 0x80000020,
  VESK_RET_DEV_FP_NO_FINGER_FEATURE = 0x80000021,
  VESK_RET_DEV_FP_BAD_IMAGE = 0x80000022,
  VESK_RET_DEV_FP_REDUNDANT = 0x80000023,
  VESK_RET_DEV_FP_GOOD_FINGER = 0x80000024,
  VESK_RET_DEV_STORAGE_FULL = 0x80000025,
  VESK_RET_DEV_SENSOR_ERROR = 0x80000026,
  VESK_RET_DEV_STORAGE_ERROR = 0x80000027,
  VESK_RET_DEV_PIN_VERIFY_FAIL = 0x80000028,
  VESK_RET_DEV_OP_CANCEL = 0x80000029,
  VESK_RET_DEV_NEED_PIN = 0x8000002A,
  VESK_RET_DEV_PIN_LOCKED = 0x8000002B,
  VESK_RET_DEV_STATE_INVALID = 0x8000002C,
  VESK_RET_DEV_RUN_COMMAND_FAIL = 0x8000002D,
  VESK_RET_DEV_AUTH_FAIL = 0x8000002E,
  VESK_RET_DEV_PIN_CONFIRM_FAIL = 0x8000002F,
  VESK_RET_DEV_CHECKDATA_FAIL = 0x80000030,
  VESK_RET_DEV_DEV_OPERATING = 0x80000031,
  VESK_RET_DEV_PIN_UNINIT = 0x80000032,
  VESK_RET_DEV_ALREADY_AVAILABLE = 0x80000033,
  VESK_RET_DEV_DATA_NOT_FOUND = 0x80000034,
  VESK_RET_DATA_LEN_ERROR = 0x80000035,
  VESK_RET_BASEAPI_INVALID = 0x80000036,
  VESK_RET_DEV_TYPE_UNSUPPORT = 0x80000037,
  VESK_RET_CMD_COMPOSER_INVALID = 0x80000038,
  VESK_RET_DEV_STRUCT_INVALID = 0x80000039,
  VESK_RET_DEV_P1P2_INVALID = 0x8000003A,
  VESK_RET_DEV_LE_INVALID = 0x8000003B,
  VESK_RET_DEV_FP_WAIT_FINGEROFF = 0x80000055,
  VESK_RET_DEV_FP_NOT_FULL_FINGER_ACCEPT = 0x8000005E,
  VESK_RET_DEV_FP_SIMILAR = 0x8000005F,
  VESK_RET_DEV_FP_MULTI_FINGER = 0x80000060,
  // In use, without a name text.
  VESK_RET_APDU_CASE_INVALID = 0x80000057,
  VESK_RET_CMDSET_UNSUPPORTED = 0x80000058,
  VESK_RET_DEV_NOT_READY = 0x80000059,
  VESK_RET_PARSER_INVALID = 0x8000005A,
  VESK_RET_DISK_LOCK_FAIL = 0x8000005B,
  VESK_RET_DISK_UNLOCK_FAIL = 0x8000005C,
  VESK_RET_DEV_STATUS_FAIL = 0x8000005D,
};

constexpr VeskRet VeskRetFromRaw(uint32_t v) { return static_cast<VeskRet>(v); }
constexpr VeskRet VeskRetFromRaw(int v) { return static_cast<VeskRet>(static_cast<uint32_t>(v)); }

// The two-call size rule of the device result codes, for bytes and for
// list entries alike. A null length pointer is ARGUMENTBAD. A null output
// stores the needed size and answers OK. A capacity below the needed size
// answers BUFFER_TOO_SMALL and keeps the capacity, or stores the needed
// size where the operation reports it (ShortBuffer::ReportNeeded). In these
// cases *proceed is false; it is true (and the answer OK) when the output
// can take the needed size, which the caller then writes and stores.
enum class ShortBuffer { KeepCapacity, ReportNeeded };
inline VeskRet COS_CheckCapacity(const void* out, uint64_t* capacity, uint64_t needed, ShortBuffer onShort,
                                 bool* proceed) {
  *proceed = false;
  if (capacity == nullptr) return VESK_RET_ARGUMENTBAD;
  if (out == nullptr) {
    *capacity = needed;
    return VESK_RET_OK;
  }
  if (*capacity < needed) {
    if (onShort == ShortBuffer::ReportNeeded) *capacity = needed;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  *proceed = true;
  return VESK_RET_OK;
}

// Name texts; never null, "unknown error type" for values without a name.
const char* COSCommon_GetCOSReturnString(VeskRet code);
const char* COSCommon_GetDeviceReturnString(DevRet code);

// The only bridges between the three code spaces.
VeskRet COSCommon_DeviceIoRetConvert(DevRet code);
VeskRet COSCommon_CommUtilRetConvert(CommUtilRet code);

// Trace helpers; print enter/exit lines and return 0, or 0x80000002 for a
// null module or function.
int COSCommon_EntryStub(const char* module, const char* function, int line);
int COSCommon_ExitStub(const char* module, const char* function, int line);

// The exported layer's view of the same table and its result filter.
const char* VESK_Util_GetCOSReturnString(int code);
// 0 stays 0, 0x80000002..0x80000060 pass, everything else is 0x80000001.
int VESK_Util_ConvertCOSRet(int code);
