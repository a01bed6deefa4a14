// Names of the COS types the library's code refers to by themselves. A COS
// type is only a number whose meaning is the family that the factory's
// table builds for it; the names say that family (and, where a family has
// several, the number). The complete tables stay in COSFactory_Types.cpp.
// Device types are named in DeviceIo/DeviceIo.h (DEVIO_TYPE_*).
#pragma once

#include "COSAPI/COSAPI_Records.h"

enum : _COSAPI_COSTYPE {
  // Reachable from the exported API.
  COSTYPE_WBF_VESK_MOC = 132,         // the fingerprint mouse's match-on-chip module (WBF)
  COSTYPE_WBF_VESK_MOH160 = 133,      // listed by the internal enumeration only
  COSTYPE_WBF_VESK_MOH160_PURE = 134, // listed by the internal enumeration only
  COSTYPE_HID_LOADER = 135,           // HID module in its boot loader
  COSTYPE_HID_VESK_MOC = 136,         // the HID match-on-chip module
  COSTYPE_WBF_MOH_PURE_164 = 164,     // listed by the internal enumeration only
  COSTYPE_WBF_VESK_MOC_FIDO = 165,    // match-on-chip module, second USB identity
  COSTYPE_WBF_MOH_166 = 166,          // listed by the internal enumeration only
  COSTYPE_WBF_MOH_25 = 25,            // match-on-host module, by connect only

  // Serial families (the serial port's COS types with a customer record).
  COSTYPE_SERIAL_PORT_18 = 18,
  COSTYPE_SERIAL_MOC = 20,
  COSTYPE_SERIAL_FP_LOADER = 32,
  COSTYPE_SERIAL_K815_LOADER = 34,
  COSTYPE_SERIAL_MOH = 52,

  // Families whose module customer follows from the COS type.
  COSTYPE_HID_MOC_24 = 24,
  COSTYPE_KESTRIN_K470 = 33,
  COSTYPE_HID_MOC_51 = 51,
  COSTYPE_HID_MOC_53 = 53,
  COSTYPE_HID_MOC_61 = 61,
  COSTYPE_WBF_MOS_63 = 63,
  COSTYPE_HID_MOC_66 = 66,
  COSTYPE_WBF_MOS_75 = 75,
  COSTYPE_WBF_MOC_150 = 150,
  COSTYPE_WBF_MOC_PURE_151 = 151,
};
