// Reply status -> device result code. Pure functions; every value not in a
// table is 0x80000001.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"

// Status byte of fingerprint-module replies.
class RecvParser_SModule {
 public:
  static VeskRet receiveData2COSRet(uint8_t status);
};

// ISO 7816 status word (SW1 high) and the fingerprint state byte.
class RecvParser_SKF {
 public:
  static VeskRet receiveData2COSRet(uint16_t sw);
  static VeskRet fpState2COSRet(uint8_t state);
};

// Status byte of the USB-to-SPI bridge.
class RecvParser_Simplest {
 public:
  static VeskRet receiveData2COSRet(uint8_t status);
};
