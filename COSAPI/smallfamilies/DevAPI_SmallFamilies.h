// Device objects of the Bluetooth keyboard and printer (Bluetooth channel)
// and of the CCID smart-card device and fingerprint loader (CCID channel).
// They report no device information and pass raw bytes through; the CCID
// loader also resets its reader when it starts and loads firmware text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/interfaces/PrinterAPI.h"
#include "COSAPI/protocol/Bluetooth.h"
#include "COSAPI/protocol/CCIDKey.h"
#include "COSAPI/protocol/RecvParser.h"

// Raw pass-through over one channel kind, by the two-call size rule. A
// caller context without a time-out gets a bounded one.
template <class Channel, class Param>
class DevAPI_RawStream : public DevAPI {
 public:
  explicit DevAPI_RawStream(Channel* channel) : m_channel(channel) {}

  // No information fields: the mask is 0.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) override {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Sets up the channel's per-device lock (none on these channels).
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                      size_t length, uint8_t* reply, size_t* replyLength) override;

 protected:
  Channel* channel() const { return m_channel; }

 private:
  Channel* m_channel;
};

class DevAPI_BluetoothKeyboard : public DevAPI_RawStream<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
 public:
  using DevAPI_RawStream::DevAPI_RawStream;
};

class DevAPI_BluetoothPrinter : public DevAPI_RawStream<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
 public:
  using DevAPI_RawStream::DevAPI_RawStream;
};

class DevAPI_CCIDCommon : public DevAPI_RawStream<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
 public:
  using DevAPI_RawStream::DevAPI_RawStream;
};

// Firmware text of the CCID loader: one APDU per line in hexadecimal,
//   CLA INS P1 P2 Lc data(Lc) [ignored], "\r\n" or "\n" line ends;
// the text ends at a NUL, an empty line, a final line without a line feed
// or the given length, whichever comes first.
constexpr size_t CCID_LOADER_MAX_LINE = 2048;
constexpr size_t CCID_LOADER_MAX_APDU = CCID_LOADER_MAX_LINE / 2;
constexpr size_t CCID_LOADER_APDU_HEADER = 5;

class DevAPI_CCIDFPLoader : public DevAPI_RawStream<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
 public:
  explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* channel);
  ~DevAPI_CCIDFPLoader() override;

  // The channel set-up, then the reader's reset.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
  VeskRet downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                      COSAPI_ProgressCallback progress, void* user) override;

  // Sends the image's lines in order; the first failing line or status
  // word ends the download (the lines before it stay applied). Progress:
  // the share of `length` before each line, 100 at the end of the text.
  VeskRet downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                          COSAPI_ProgressCallback progress, void* user);

 private:
  std::unique_ptr<RecvParser_SKF> m_parser;
};

// Module command of the printer configuration; its data is the text.
constexpr uint8_t PRINTER_CMD_SET_CONFIG = 0x50;

class PrinterAPI_BluetoothPrinter : public PrinterAPI {
 public:
  explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* channel);
  ~PrinterAPI_BluetoothPrinter() override;

  // Sends the text (without its NUL) with the channel's link cipher in
  // force and maps the reply's status byte.
  VeskRet setPrinterConfig(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const char* configuration) override;

 private:
  BaseAPIEx_Bluetooth* m_channel;
  std::unique_ptr<RecvParser_SModule> m_parser;
};
