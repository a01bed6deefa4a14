// A fingerprint sensor on the SPI bus of a USB bridge: the host drives
// reset, chip select, SPI bytes and the interrupt line itself, one bridge
// command each. The device object of the same connection supports nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/interfaces/SPIAPI.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/USBMockSPI.h"

constexpr uint8_t MOCKSPI_CMD_RESET_LOW = 0x91;
constexpr uint8_t MOCKSPI_CMD_RESET_HIGH = 0x92;
constexpr uint8_t MOCKSPI_CMD_CS_LOW = 0x93;
constexpr uint8_t MOCKSPI_CMD_CS_HIGH = 0x94;
constexpr uint8_t MOCKSPI_CMD_WRITE = 0xA1;
constexpr uint8_t MOCKSPI_CMD_READ = 0xA2;
constexpr uint8_t MOCKSPI_CMD_INT_LEVEL = 0xA3;

// The wait of a bridge command whose caller sets none: a bridge that never
// answers must not hold the call for the transports' no-limit wait.
constexpr uint64_t MOCKSPI_DEFAULT_WAIT_MS = 10000;

class SPIAPI_WBFFPModule : public SPIAPI {
 public:
  explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* channel);
  ~SPIAPI_WBFFPModule() override;

  VeskRet sensorSetReset(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) override;
  VeskRet setCS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) override;
  VeskRet spiWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data, size_t length) override;
  // *length: in, the bytes asked for and the buffer's capacity; out, the
  // bytes delivered. More bytes than asked for are refused.
  VeskRet spiRead(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  VeskRet getIntLevel(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* level) override;

 private:
  // Writes `cmd`; with `reply`, reads the answer and maps its status.
  VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet_Simplest& cmd,
                   CmdSet_Simplest* reply);

  BaseAPIEx_USBMockSPI* m_channel;  // borrowed from the connection holder
  std::unique_ptr<RecvParser_Simplest> m_parser;  // kept with the object; the status table is static
};

class DevAPI_USBMockSPI : public DevAPI {
 public:
  explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* channel);
  ~DevAPI_USBMockSPI() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  // Nothing to start: no exchange, no lock.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;

 private:
  std::unique_ptr<RecvParser_Simplest> m_parser;
};
