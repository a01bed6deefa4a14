// Device I/O registry: a process-wide table of transports keyed by device
// type. Every enumeration, connection and exchange of the library goes
// through the DeviceIo_* functions, which pick the transport by type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

// Transport result codes.
enum DevRet : uint32_t {
  DEV_RET_OK = 0,
  DEV_RET_UNKOWN = 0x80000001,
  DEV_RET_ARGUMENTBAD = 0x80000002,
  DEV_RET_COMMUNICATE_FAIL = 0x80000003,
  DEV_RET_3RD_LIB_LOAD_FAIL = 0x80000004,
  DEV_RET_3RD_LIB_INIT_FAIL = 0x80000005,
  DEV_RET_BUFFER_TOO_SMALL = 0x80000006,
  DEV_RET_HOST_MEMORY = 0x80000007,
  DEV_RET_CONNECT_FAIL = 0x80000008,
  DEV_RET_MUTEX_ERROR = 0x80000009,
  DEV_RET_CALL_NOT_SUPPORTED = 0x8000000A,
  DEV_RET_COMMAND_INVALID = 0x8000000B,
  DEV_RET_RECEIVE_DATA_INVALID = 0x8000000C,
  DEV_RET_REGISTER_FAIL = 0x8000000D,
  DEV_RET_ENUM_FAIL = 0x8000000E,
  DEV_RET_DEVNAME_TOO_LONG = 0x8000000F,
  DEV_RET_DEVNAME_PARSE_FAIL = 0x80000010,
  DEV_RET_DEVTYPE_INVALID = 0x80000011,
  DEV_RET_CRYPTO_FAIL = 0x80000012,
  DEV_RET_TIMEOUT = 0x80000013,
  DEV_RET_DEV_WAITING = 0x80000014,
  DEV_RET_DEV_BUSY = 0x80000015,
  DEV_RET_PERMISSION_INVALID = 0x80000016,
  DEV_RET_DEV_FUNC_INVALID = 0x80000017,
  DEV_RET_DEV_COMMAND_FAIL = 0x80000018,
  DEV_RET_DEV_COMMUNICATE_INTER = 0x80000019,
  // The caller's cancel ended a transfer that waited for the device.
  DEV_RET_CANCELLED = 0x8000001A,
};

constexpr DevRet DevRetFromRaw(uint32_t v) { return static_cast<DevRet>(v); }

// The two-call size rule of the transport codes: a null length pointer is
// ARGUMENTBAD; a null output stores the needed size and answers OK; a
// capacity below it answers BUFFER_TOO_SMALL and stores the needed size
// (every transport reports it). *proceed is true, and the answer OK, when
// the output can take the needed size.
inline DevRet DevIo_CheckCapacity(const void* out, uint64_t* capacity, uint64_t needed, bool* proceed) {
  *proceed = false;
  if (capacity == nullptr) return DEV_RET_ARGUMENTBAD;
  if (out == nullptr) {
    *capacity = needed;
    return DEV_RET_OK;
  }
  if (*capacity < needed) {
    *capacity = needed;
    return DEV_RET_BUFFER_TOO_SMALL;
  }
  *proceed = true;
  return DEV_RET_OK;
}

// Transfer modes of _deviceContext::transferMode.
enum : int32_t {
  DEVIO_MODE_WRITE_ONLY = 1,
  DEVIO_MODE_READ_ONLY = 2,
  // any other value: write then read
};

// Per-call transfer context. Same fields, in the same order, as the
// channels' _cosDeviceContext; a null pointer stands for all zeros.
struct _deviceContext {
  int32_t transferMode;
  int32_t requestKind;       // not read by the USB transports
  void* requestParams;       // not read by the USB transports
  uint8_t optByte;
  int32_t optInt1;
  int32_t optInt2;
  uint8_t timeoutFlag;       // nonzero: timeoutMs applies
  uint64_t timeoutMs;        // 0 means no limit
  uint8_t optByte2;
  uint8_t optByte3;
  int32_t optInt3;
  // The caller's cancel. While a USB transfer waits for the device it asks
  // cancelled(cancelUser) at least every DEVIO_CANCEL_SLICE_MS; nonzero
  // ends the call with DEV_RET_CANCELLED, whatever time-out remains. Null:
  // only the time-out ends the wait. Must not throw, block or call in.
  int (*cancelled)(void* cancelUser);
  void* cancelUser;
};

// How long a transfer waits between two looks at its caller's cancel.
constexpr unsigned int DEVIO_CANCEL_SLICE_MS = 100;

constexpr size_t DEVIO_NAME_LEN = 512;
constexpr int DEVIO_ROWS = 128;
constexpr int DEVIO_FIRST_USER_ROW = 32;
constexpr uint64_t DEVIO_ENUM_SCRATCH = 0x20000;

// The operations of one transport.
struct DevFuncList {
  // Writes NUL-terminated names, the last followed by one more NUL.
  // namesLen: capacity in, bytes used (final NUL included) out.
  DevRet (*EnumDevice)(void* context, char* names, uint64_t* namesLen, uint64_t* count);
  DevRet (*Connect)(const char* name, void* context, void** connection);
  DevRet (*DisConnect)(void* connection, void* context);
  // inLen: capacity in, bytes received out.
  DevRet (*SendCmd)(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen,
                    uint8_t* in, uint64_t* inLen);
  DevRet (*Reset)(void* connection, void* context, uint8_t* answer, uint64_t* answerLen);
};

// One enumeration entry.
struct DeviceIo_DevRecord {
  int32_t devType;
  char name[DEVIO_NAME_LEN];
};

// A connection made through the registry.
struct DeviceIo_Handle {
  int32_t devType;
  void* connection;
  const DevFuncList* funcs;
};

DevRet DeviceIo_EnumDevice_Ex(void* context, DeviceIo_DevRecord* records, uint64_t* count);
DevRet DeviceIo_Connect_Ex(const DeviceIo_DevRecord* record, void* context, DeviceIo_Handle** handle);
DevRet DeviceIo_DisConnect_Ex(DeviceIo_Handle* handle, void* context);
DevRet DeviceIo_SendCmd_Ex(DeviceIo_Handle* handle, _deviceContext* ctx, const uint8_t* out,
                           uint64_t outLen, uint8_t* in, uint64_t* inLen);
DevRet DeviceIo_Reset_Ex(DeviceIo_Handle* handle, void* context, uint8_t* answer, uint64_t* answerLen);

DevRet DeviceIo_GetUserDevFuncList(int32_t devType, DevFuncList* copy);
DevRet DeviceIo_AddUserDeviceType(int32_t devType, const DevFuncList* funcs);
DevRet DeviceIo_DeleteUserDeviceType(int32_t devType);

// Utility code -> transport code (used for the transports' lock calls).
DevRet DEVComm_CommUtilRetConvert(CommUtilRet code);

// Built-in transport function lists, defined by the USB transports (Hid.cpp,
// USBWBF.cpp). g_USBWBF_FuncList (device type 30) is in no row.
extern const DevFuncList g_USBWBF_MOCH_ZR204_FuncList;
extern const DevFuncList g_Hid_ZR204Loader_FuncList;
extern const DevFuncList g_Hid_ZR204_FuncList;
extern const DevFuncList g_USBWBF_MOCH_Fido_Ostrel_FuncList;
extern const DevFuncList g_USBWBF_FuncList;

// Device types of the built-in rows.
enum : int32_t {
  DEVIO_TYPE_USBWBF = 30,
  DEVIO_TYPE_USBWBF_MOCH_ZR204 = 89,
  DEVIO_TYPE_HID_ZR204_LOADER = 90,
  DEVIO_TYPE_HID_ZR204 = 91,
  DEVIO_TYPE_USBWBF_MOCH_FIDO_OSTREL = 104,
};
