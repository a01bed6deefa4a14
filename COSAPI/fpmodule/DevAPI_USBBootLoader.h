// Device objects of USB devices in their boot loader state, on the WBF
// channel: the WBF module's loader (a text image, one hexadecimal line per
// loader command) and the Egis sensor's loader (a byte image written in
// blocks). Both pass ready bytes through and have no device information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/WBFKey.h"

// What the two loaders share: the channel, no information fields, the WBF
// pass-through. `parserReady` is the loader's own readiness beyond the
// channel (the WBF loader's reply parser).
class USBBootLoaderBase : public DevAPI {
 public:
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // Only mask 0 is answered (nothing filled).
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                      size_t length, uint8_t* reply, size_t* replyLength) override;
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply,
                        size_t* replyLength) override;

  BaseAPIEx_WBFKey* channel() const { return m_channel; }

 protected:
  explicit USBBootLoaderBase(BaseAPIEx_WBFKey* channel) : m_channel(channel) {}
  virtual VeskRet parserReady() const { return VESK_RET_OK; }

  BaseAPIEx_WBFKey* m_channel;  // borrowed from the connection holder
};

// The longest loader line in hexadecimal digits, and its bytes.
constexpr size_t WBF_LOADER_LINE_MAX_DIGITS = 2048;
constexpr size_t WBF_LOADER_LINE_MAX_BYTES = WBF_LOADER_LINE_MAX_DIGITS / 2;
// Where the status byte sits in the loader's reply (a module frame).
constexpr size_t WBF_LOADER_REPLY_STATUS_OFFSET = 8;

class DevAPI_WBFFPLoader : public USBBootLoaderBase {
 public:
  explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* channel);
  ~DevAPI_WBFFPLoader() override;

  VeskRet updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                    size_t length, COSAPI_ProgressCallback progress, void* user,
                    int confirmation) override;

  // The update itself. Every line of the image is decoded before the first
  // one is sent; progress is reported before each line and as 100 at the
  // end of a successful update.
  VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                            size_t length, COSAPI_ProgressCallback progress, void* user);

  // One decoded loader line and the image offset it starts at.
  struct Line {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Splits and decodes the image: lines end with a line feed (a carriage
  // return before it is dropped); an empty line or text without a final
  // line feed ends the image. A line that is not 1 to 1024 bytes of
  // hexadecimal digit pairs fails the whole image.
  static VeskRet decodeImage(const uint8_t* image, size_t length, std::vector<Line>* lines);

  COSFeature_FPModule* featureRecord() const { return m_feature.get(); }

 protected:
  VeskRet parserReady() const override;

 private:
  std::unique_ptr<RecvParser_SModule> m_parser;
  std::unique_ptr<COSFeature_FPModule> m_feature;  // kept with its defaults, not consulted
};

// Egis loader commands and their fields.
constexpr uint8_t EGIS_CMD_OPEN = 0x10;
constexpr uint8_t EGIS_CMD_REGION = 0x22;
constexpr uint8_t EGIS_CMD_WRITE = 0x21;
constexpr uint8_t EGIS_CMD_CLOSE = 0x12;
constexpr uint8_t EGIS_CLOSE_ARG = 0x01;
constexpr uint8_t EGIS_WRITE_FLAG = 0x01;
constexpr uint32_t EGIS_FIRST_ADDRESS = 0x80000000;
constexpr uint32_t EGIS_REGION_SIZE = 0x00100000;
constexpr size_t EGIS_BLOCK = 4096;
constexpr size_t EGIS_WRITE_HEADER = 10;

class DevAPI_USBEgisBootLoader : public USBBootLoaderBase {
 public:
  explicit DevAPI_USBEgisBootLoader(BaseAPIEx_WBFKey* channel) : USBBootLoaderBase(channel) {}

  VeskRet downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                      size_t length, COSAPI_ProgressCallback progress, void* user) override;

  // Opening, region, the blocks (the last one shorter, possibly empty),
  // closing. A command the loader refuses ends the download.
  VeskRet downloadFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                              size_t length, COSAPI_ProgressCallback progress, void* user);

  // The bytes of a block write of `length` bytes to `address` (header only).
  static void writeHeader(uint32_t address, uint16_t length, uint8_t header[EGIS_WRITE_HEADER]);

 private:
  // Sends raw bytes; 0 when the loader answers 00 00, else the channel's
  // failure or RUN_COMMAND_FAIL.
  VeskRet command(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* bytes, size_t length,
                  bool checkReply);
};
