// USB HID transport (the shared core does the work).
#include "COSAPI/DeviceIo/Hid.h"

#include "COSAPI/DeviceIo/UsbCore.h"

namespace {
// Enumeration and connect of one row share one id, so a name that now belongs to the other product
// is not opened; connect then answers DEV_RET_UNKOWN.
constexpr UsbId kLoader = {USB_VENDOR_VESK, 0x0F22};
constexpr UsbId kModule = {USB_VENDOR_VESK, 0x0F23};
}  // namespace

// One matching device needs 14 bytes: 12 name characters, their NUL and the list's closing NUL.
// With null names only that size and the count are stored.
DevRet Hid_EnumDevice_ZR204Loader_Ex(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  return UsbCore_EnumDevice(g_UsbKindHid, &kLoader, 1, names, namesLen, count);
}

DevRet Hid_EnumDevice_ZR204_Ex(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  return UsbCore_EnumDevice(g_UsbKindHid, &kModule, 1, names, namesLen, count);
}

DevRet Hid_Connect_ZR204Loader_Ex(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindHid, kLoader, name, connection);
}

DevRet Hid_Connect_ZR204_Ex(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindHid, kModule, name, connection);
}

// Takes no transport kind because the connection itself records the handle, interface and detached
// driver. The connection is freed here and must not be used again.
DevRet Hid_DisConnect_Ex(void* connection, void*) { return UsbCore_DisConnect(connection); }

// The HID kind makes a read ask for *inLen bytes, capped at USB_RECV_BUFFER_LEN, so 64 asks for
// 64. It also lets read-only mode claim the interface and read once more after a communication
// failure.
DevRet Hid_SendCmd_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                      uint64_t* inLen) {
  return UsbCore_SendCmd(g_UsbKindHid, connection, ctx, out, outLen, in, inLen);
}

DevRet Hid_SendCmd_ZR204_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                            uint64_t* inLen) {
  return Hid_SendCmd_Ex(connection, ctx, out, outLen, in, inLen);
}

DevRet Hid_SendCmd_ZR204Loader_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen,
                                  uint8_t* in, uint64_t* inLen) {
  return Hid_SendCmd_Ex(connection, ctx, out, outLen, in, inLen);
}

// Sends nothing and leaves answer and answerLen as they were, so OK does not mean that an answer
// arrived.
DevRet Hid_Reset_Ex(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

extern const DevFuncList g_Hid_ZR204Loader_FuncList = {&Hid_EnumDevice_ZR204Loader_Ex, &Hid_Connect_ZR204Loader_Ex,
                                                       &Hid_DisConnect_Ex, &Hid_SendCmd_ZR204Loader_Ex,
                                                       &Hid_Reset_Ex};
extern const DevFuncList g_Hid_ZR204_FuncList = {&Hid_EnumDevice_ZR204_Ex, &Hid_Connect_ZR204_Ex, &Hid_DisConnect_Ex,
                                                 &Hid_SendCmd_ZR204_Ex, &Hid_Reset_Ex};
