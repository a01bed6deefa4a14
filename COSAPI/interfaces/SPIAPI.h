// Sensor access through a USB-to-SPI bridge.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Every line and transfer operation is pure virtual, so a bridge has to implement all five.
class SPIAPI {
 public:
  SPIAPI() = default;
  SPIAPI(const SPIAPI&) = delete;
  SPIAPI& operator=(const SPIAPI&) = delete;
  virtual ~SPIAPI();

  virtual VeskRet sensorSetReset(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) = 0;
  // Select is a call of its own; spiWrite and spiRead have no argument for it.
  virtual VeskRet setCS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) = 0;
  virtual VeskRet spiWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                           size_t length) = 0;
  // The length is a pointer, unlike in spiWrite, so it can be changed by the call.
  virtual VeskRet spiRead(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                          size_t* length) = 0;
  virtual VeskRet getIntLevel(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* level) = 0;
};
