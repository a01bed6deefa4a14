/*
 * Routes device calls to transport-specific function tables chosen by device type. Enumeration
 * walks the table rows and collects type and name records; connecting with such a record looks up
 * its row and returns a handle that carries the connection and its function table. Later send,
 * reset and disconnect calls go through the handle without another lookup. Callers can add,
 * replace, query and remove their own types in the user rows, and these changes affect subsequent
 * enumerations and connections.
 */
#include "COSAPI/DeviceIo/DeviceIo.h"

#include "COSAPI/DeviceIo/Hid_Keys.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Parallel arrays: device type per row (0 = free) and its operations.
// Rows 0-31 are built in, 32-127 belong to callers.
int32_t g_DevTypeList[DEVIO_ROWS] = {
    DEVIO_TYPE_USBWBF_MOCH_ZR204, DEVIO_TYPE_HID_ZR204_LOADER, DEVIO_TYPE_HID_ZR204,
    DEVIO_TYPE_USBWBF_MOCH_FIDO_OSTREL,
    DEVIO_TYPE_HID_TERVANE_KEY, DEVIO_TYPE_HID_MODULE_KEY, DEVIO_TYPE_HID_MULTI_CARD, DEVIO_TYPE_HID_LEGACY_KEY};
// Entry i here must belong to entry i of the type list, so both initialisers have to change
// together. The remaining rows start out null. Built-in rows point at tables defined elsewhere,
// while user rows own heap copies, and only those may be deleted.
const DevFuncList* g_DevFuncLists[DEVIO_ROWS] = {
    &g_USBWBF_MOCH_ZR204_FuncList, &g_Hid_ZR204Loader_FuncList, &g_Hid_ZR204_FuncList,
    &g_USBWBF_MOCH_Fido_Ostrel_FuncList,
    &g_Hid_TervaneKey_FuncList, &g_Hid_ModuleKey_FuncList, &g_Hid_MultiCard_FuncList, &g_Hid_LegacyKey_FuncList};

// Searches user rows only, which keeps built-in tables out of reach of replace and delete. Passing
// 0 finds the first free user row, so the public functions reject type 0 before calling this.
int FindUserRow(int32_t devType) {
  for (int i = DEVIO_FIRST_USER_ROW; i < DEVIO_ROWS; ++i) {
    if (g_DevTypeList[i] == devType) return i;
  }
  return -1;
}

}  // namespace

// On entry *count is the capacity of records; on success or overflow it becomes the total found.
// Null records just counts. With capacity 2 and three devices, two records are filled, *count
// becomes 3 and the result is DEV_RET_BUFFER_TOO_SMALL. The other error returns leave *count as it
// was.
DevRet DeviceIo_EnumDevice_Ex(void* context, DeviceIo_DevRecord* records, uint64_t* count) {
  if (count == nullptr) return DEV_RET_ARGUMENTBAD;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[DEVIO_ENUM_SCRATCH]);
  if (!scratch) return DEV_RET_HOST_MEMORY;

  const uint64_t capacity = *count;
  uint64_t total = 0;
  bool overflow = false;

  for (int row = 0; row < DEVIO_ROWS; ++row) {
    const DevFuncList* funcs = g_DevFuncLists[row];
    if (funcs == nullptr || funcs->EnumDevice == nullptr) continue;

    std::memset(scratch.get(), 0, DEVIO_ENUM_SCRATCH);
    // Passed by address as both capacity and result, so it must be set again for each row.
    uint64_t len = DEVIO_ENUM_SCRATCH;
    uint64_t n = 0;
    // A transport that fails to enumerate is skipped, so the devices of the other rows are still
    // listed.
    if (funcs->EnumDevice(context, scratch.get(), &len, &n) != DEV_RET_OK) continue;
    if (n == 0) continue;
    if (len == 0) return DEV_RET_DEVNAME_PARSE_FAIL;
    // Never trust a length past our own buffer.
    if (len > DEVIO_ENUM_SCRATCH) return DEV_RET_DEVNAME_PARSE_FAIL;

    // The names lie back to back, separated by NUL bytes. For "AB", NUL, "CD", NUL with len 6 and
    // n 2, pos goes from 0 to 0 + 2 + 1 = 3; a claimed third name would start at 6, which is not
    // below len, and fails.
    uint64_t pos = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const char* name = scratch.get() + pos;
      const size_t nameLen = strnlen(name, static_cast<size_t>(len - pos));
      if (records != nullptr) {
        if (total >= capacity) overflow = true;
        if (!overflow) {
          // One byte must remain for the terminator, which comes from clearing the field before
          // the copy.
          if (nameLen >= DEVIO_NAME_LEN) return DEV_RET_DEVNAME_TOO_LONG;
          DeviceIo_DevRecord& rec = records[total];
          rec.devType = g_DevTypeList[row];
          std::memset(rec.name, 0, sizeof(rec.name));
          std::memcpy(rec.name, name, nameLen);
        }
      }
      ++total;
      if (i + 1 < n) {
        pos += nameLen + 1;
        if (pos >= len) return DEV_RET_DEVNAME_PARSE_FAIL;
      }
    }
  }

  *count = total;
  return overflow ? DEV_RET_BUFFER_TOO_SMALL : DEV_RET_OK;
}

DevRet DeviceIo_Connect_Ex(const DeviceIo_DevRecord* record, void* context, DeviceIo_Handle** handle) {
  if (handle != nullptr) *handle = nullptr;
  if (record == nullptr || handle == nullptr) return DEV_RET_ARGUMENTBAD;

  int row = -1;
  // The first match wins, so a built-in row takes precedence over a user row of the same type.
  // Type 0 matches a free row, whose null table then gives DEV_RET_DEV_FUNC_INVALID.
  for (int i = 0; i < DEVIO_ROWS; ++i) {
    if (g_DevTypeList[i] == record->devType) {
      row = i;
      break;
    }
  }
  if (row < 0) return DEV_RET_DEVTYPE_INVALID;
  const DevFuncList* funcs = g_DevFuncLists[row];
  if (funcs == nullptr || funcs->Connect == nullptr) return DEV_RET_DEV_FUNC_INVALID;

  auto* h = static_cast<DeviceIo_Handle*>(std::calloc(1, sizeof(DeviceIo_Handle)));
  if (h == nullptr) return DEV_RET_HOST_MEMORY;
  // The record's name field may lack a terminator; hand the transport a
  // terminated copy.
  char name[DEVIO_NAME_LEN + 1];
  std::memcpy(name, record->name, DEVIO_NAME_LEN);
  name[DEVIO_NAME_LEN] = '\0';
  const DevRet ret = funcs->Connect(name, context, &h->connection);
  if (ret != DEV_RET_OK) {
    std::free(h);
    return ret;
  }
  h->devType = record->devType;
  h->funcs = funcs;
  *handle = h;
  return DEV_RET_OK;
}

DevRet DeviceIo_DisConnect_Ex(DeviceIo_Handle* handle, void* context) {
  if (handle == nullptr) return DEV_RET_ARGUMENTBAD;
  if (handle->funcs == nullptr || handle->funcs->DisConnect == nullptr) return DEV_RET_DEV_FUNC_INVALID;
  const DevRet ret = handle->funcs->DisConnect(handle->connection, context);
  // The handle is freed only after a successful disconnect; on failure it still belongs to the
  // caller, who can try again.
  if (ret == DEV_RET_OK) std::free(handle);
  return ret;
}

DevRet DeviceIo_SendCmd_Ex(DeviceIo_Handle* handle, _deviceContext* ctx, const uint8_t* out,
                           uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  if (handle == nullptr) return DEV_RET_ARGUMENTBAD;
  if (handle->funcs == nullptr || handle->funcs->SendCmd == nullptr) return DEV_RET_DEV_FUNC_INVALID;
  return handle->funcs->SendCmd(handle->connection, ctx, out, outLen, in, inLen);
}

DevRet DeviceIo_Reset_Ex(DeviceIo_Handle* handle, void* context, uint8_t* answer, uint64_t* answerLen) {
  if (handle == nullptr) return DEV_RET_ARGUMENTBAD;
  if (handle->funcs == nullptr || handle->funcs->Reset == nullptr) return DEV_RET_DEV_FUNC_INVALID;
  return handle->funcs->Reset(handle->connection, context, answer, answerLen);
}

DevRet DeviceIo_GetUserDevFuncList(int32_t devType, DevFuncList* copy) {
  if (devType == 0) return DEV_RET_ARGUMENTBAD;
  const int row = FindUserRow(devType);
  if (row < 0) return DEV_RET_DEVTYPE_INVALID;
  if (g_DevFuncLists[row] == nullptr) return DEV_RET_DEV_FUNC_INVALID;
  // A null copy turns the call into a mere test of whether the type is registered.
  if (copy != nullptr) *copy = *g_DevFuncLists[row];
  return DEV_RET_OK;
}

DevRet DeviceIo_AddUserDeviceType(int32_t devType, const DevFuncList* funcs) {
  if (devType == 0 || funcs == nullptr) return DEV_RET_ARGUMENTBAD;
  // A type already registered keeps its row and gets the new table; otherwise the first free user
  // row is taken. With neither available the result is DEV_RET_DEVTYPE_INVALID.
  int row = FindUserRow(devType);
  if (row < 0) row = FindUserRow(0);
  if (row < 0) return DEV_RET_DEVTYPE_INVALID;

  delete g_DevFuncLists[row];
  g_DevFuncLists[row] = nullptr;
  // Stores a copy, so the caller's DevFuncList need not outlive this call.
  auto* copy = new (std::nothrow) DevFuncList(*funcs);
  if (copy == nullptr) return DEV_RET_HOST_MEMORY;
  g_DevFuncLists[row] = copy;
  g_DevTypeList[row] = devType;
  return DEV_RET_OK;
}

DevRet DeviceIo_DeleteUserDeviceType(int32_t devType) {
  if (devType == 0) return DEV_RET_ARGUMENTBAD;
  const int row = FindUserRow(devType);
  if (row < 0) return DEV_RET_DEVTYPE_INVALID;
  g_DevTypeList[row] = 0;
  delete g_DevFuncLists[row];
  g_DevFuncLists[row] = nullptr;
  return DEV_RET_OK;
}

// Several utility codes collapse into one device code, so the mapping cannot be reversed:
// 0x80000003 and 0x80000008 both become DEV_RET_MUTEX_ERROR. Codes that match no test end up as
// DEV_RET_UNKOWN.
DevRet DEVComm_CommUtilRetConvert(CommUtilRet code) {
  const uint32_t v = code;
  if (v == COMMUTIL_RET_OK) return DEV_RET_OK;
  if (v == COMMUTIL_RET_ARGUMENTBAD) return DEV_RET_ARGUMENTBAD;
  if (v >= 0x80000003u && v <= 0x80000008u) return DEV_RET_MUTEX_ERROR;
  if (v == COMMUTIL_RET_NOT_SUPPORTED) return DEV_RET_CALL_NOT_SUPPORTED;
  if (v >= 0x8000000Cu && v <= 0x8000000Eu) return DEV_RET_CRYPTO_FAIL;
  return DEV_RET_UNKOWN;
}
