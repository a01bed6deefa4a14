/*
 * Builds one HID function list per key product from templates, so enumeration and connect in a
 * list are compiled with the same product id. Disconnect, exchange and reset do not depend on the
 * product and come from the plain HID transport.
 */
#include "COSAPI/DeviceIo/Hid_Keys.h"

#include "COSAPI/DeviceIo/Hid.h"
#include "COSAPI/DeviceIo/UsbCore.h"

namespace {

template <uint16_t Product>
DevRet EnumProduct(void*, char* names, uint64_t* namesLen, uint64_t* count) {
  static constexpr UsbId kId = {USB_VENDOR_VESK, Product};
  return UsbCore_EnumDevice(g_UsbKindHid, &kId, 1, names, namesLen, count);
}

template <uint16_t Product>
DevRet ConnectProduct(const char* name, void*, void** connection) {
  return UsbCore_Connect(g_UsbKindHid, UsbId{USB_VENDOR_VESK, Product}, name, connection);
}

// Being constexpr with constant arguments, it lets the lists below be filled before any dynamic
// initialiser runs.
template <uint16_t Product>
constexpr DevFuncList HidKeyFuncs() {
  return {&EnumProduct<Product>, &ConnectProduct<Product>, &Hid_DisConnect_Ex, &Hid_SendCmd_Ex, &Hid_Reset_Ex};
}

}  // namespace

extern const DevFuncList g_Hid_TervaneKey_FuncList = HidKeyFuncs<USB_PRODUCT_TERVANE_KEY>();
extern const DevFuncList g_Hid_ModuleKey_FuncList = HidKeyFuncs<USB_PRODUCT_MODULE_KEY>();
extern const DevFuncList g_Hid_MultiCard_FuncList = HidKeyFuncs<USB_PRODUCT_MULTI_CARD>();
extern const DevFuncList g_Hid_LegacyKey_FuncList = HidKeyFuncs<USB_PRODUCT_LEGACY_KEY>();
