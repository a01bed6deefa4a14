// HID transports of the key families (fingerprint keys, legacy key,
// fingerprint-module key, multi-slot card reader): the HID transport with
// one product id each, so every device type enumerates only its own keys.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"

// Device types of these rows.
enum : int32_t {
  DEVIO_TYPE_HID_TERVANE_KEY = 11,  // COS types 7, 40, 41
  DEVIO_TYPE_HID_MODULE_KEY = 22,   // COS type 16
  DEVIO_TYPE_HID_MULTI_CARD = 26,   // COS type 21
  DEVIO_TYPE_HID_LEGACY_KEY = 45,   // COS type 70
};

// USB product ids (vendor 0x4B7D).
enum : uint16_t {
  USB_PRODUCT_TERVANE_KEY = 0x0F31,
  USB_PRODUCT_MODULE_KEY = 0x0F32,
  USB_PRODUCT_MULTI_CARD = 0x0F33,
  USB_PRODUCT_LEGACY_KEY = 0x0F34,
};

extern const DevFuncList g_Hid_TervaneKey_FuncList;
extern const DevFuncList g_Hid_ModuleKey_FuncList;
extern const DevFuncList g_Hid_MultiCard_FuncList;
extern const DevFuncList g_Hid_LegacyKey_FuncList;
