// USB vendor-class transport (the shared core does the work).
#include "COSAPI/DeviceIo/USBWBF.h"

#include "COSAPI/DeviceIo/UsbCore.h"

namespace {
// Each id serves both the enumeration and the connect of its list. Using different ones would list
// names that connect then refuses.
constexpr UsbId kMochZr204 = {USB_VENDOR_VESK, 0x1008};
constexpr UsbId kMochFidoOstrel = {USB_VENDOR_VESK, 0x1013};
constexpr UsbId kWbf = {USB_VENDOR_VESK, 0x0201};
}  // namespace

// With no matching device the count and the needed length are both 0 and the answer is OK, so
// callers must look at the count.
DevRet USBWBF_EnumDevice_MOCH_ZR204_Ex(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  return UsbCore_EnumDevice(g_UsbKindVendor, &kMochZr204, 1, names, namesLen, count);
}

DevRet USBWBF_EnumDevice_MOCH_Fido_Ostrel_Ex(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  return UsbCore_EnumDevice(g_UsbKindVendor, &kMochFidoOstrel, 1, names, namesLen, count);
}

DevRet USBWBF_EnumDevice_Ex(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  return UsbCore_EnumDevice(g_UsbKindVendor, &kWbf, 1, names, namesLen, count);
}

// The name gives only bus, address and interface, such as 0001:0005:00, which another product may
// hold after a replug; the id passed along rules that out. On failure *connection is null.
DevRet USBWBF_Connect_MOCH_ZR204_Ex(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindVendor, kMochZr204, name, connection);
}

DevRet USBWBF_Connect_MOCH_Fido_Ostrel_Ex(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindVendor, kMochFidoOstrel, name, connection);
}

DevRet USBWBF_Connect_Ex(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindVendor, kWbf, name, connection);
}

// Closes the device and frees the connection along with its lock, so no exchange may still be
// running on it. A null connection answers DEV_RET_ARGUMENTBAD.
DevRet USBWBF_DisConnect_Ex(void* connection, void*) { return UsbCore_DisConnect(connection); }

// The vendor kind reads up to USB_RECV_BUFFER_LEN whatever *inLen says. A 100-byte reply to a
// 64-byte buffer therefore answers DEV_RET_BUFFER_TOO_SMALL with 100 in *inLen, and the reply is
// wiped, so reading again does not return it.
DevRet USBWBF_SendCmd_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                         uint64_t* inLen) {
  return UsbCore_SendCmd(g_UsbKindVendor, connection, ctx, out, outLen, in, inLen);
}

// Does not touch the device or the answer arguments.
DevRet USBWBF_Reset_Ex(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

extern const DevFuncList g_USBWBF_MOCH_ZR204_FuncList = {&USBWBF_EnumDevice_MOCH_ZR204_Ex,
                                                         &USBWBF_Connect_MOCH_ZR204_Ex, &USBWBF_DisConnect_Ex,
                                                         &USBWBF_SendCmd_Ex, &USBWBF_Reset_Ex};
extern const DevFuncList g_USBWBF_MOCH_Fido_Ostrel_FuncList = {&USBWBF_EnumDevice_MOCH_Fido_Ostrel_Ex,
                                                               &USBWBF_Connect_MOCH_Fido_Ostrel_Ex,
                                                               &USBWBF_DisConnect_Ex, &USBWBF_SendCmd_Ex,
                                                               &USBWBF_Reset_Ex};
extern const DevFuncList g_USBWBF_FuncList = {&USBWBF_EnumDevice_Ex, &USBWBF_Connect_Ex, &USBWBF_DisConnect_Ex,
                                              &USBWBF_SendCmd_Ex, &USBWBF_Reset_Ex};
