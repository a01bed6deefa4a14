// Boot loaders of the serial fingerprint modules.
//
// K815: a text-line loader (the Brask channel) beside a module channel of
// its own on the same line. Record image (updateCOS, resumable: the loader
// reports how many records it already holds), each record a plain module
// frame whose command byte and data are sent again:
//   sync:4 | flag:2 | L:2 (big-endian, >= 1) | command:1 | data:L-1 | CRC:2
// Text image (downloadCOS): lines "U" <text> LF, each sent as one text
// command; a byte other than "U" where a line should start ends the image.
//
// Serial FP loader: record image, each record header:5 | D:2 (little-
// endian) | data:D, sent whole as the data of module command 0xEE.
//
// Both check the whole image before the first record goes out, report
// progress before each record or line and 100 once at the end.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/SerialFPModule.h"
#include "COSAPI/protocol/SerialStream.h"

constexpr uint32_t K815_LOADER_BAUD_RATE = 115200;

// What both loaders share: the channel and marker, the version as their
// only device information, the line lock, the confirmed update and the
// module-frame pass-through. Each loader writes its own image walk.
template <class Channel>
class SerialLoaderDevice : public DevAPI {
 public:
  ~SerialLoaderDevice() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  // The confirmation checked, then updateFPModuleCOS.
  VeskRet updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                    COSAPI_ProgressCallback progress, void* user, int confirmation) override;
  // sendCommandEx with a module frame.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;

  virtual VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                    size_t length, COSAPI_ProgressCallback progress, void* user) = 0;

 protected:
  explicit SerialLoaderDevice(Channel* channel);

  Channel* m_channel;  // borrowed
  std::unique_ptr<RecvParser_SModule> m_parser;
};

extern template class SerialLoaderDevice<BaseAPIEx_SerialBrask>;
extern template class SerialLoaderDevice<BaseAPIEx_SerialFPModule>;

class DevAPI_SerialK815Loader : public SerialLoaderDevice<BaseAPIEx_SerialBrask> {
 public:
  explicit DevAPI_SerialK815Loader(BaseAPIEx_SerialBrask* channel);
  ~DevAPI_SerialK815Loader() override;

  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                      COSAPI_ProgressCallback progress, void* user) override;
  VeskRet switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t baudRate, uint8_t p1,
                                uint8_t p2, uint8_t p3, uint8_t p4) override;
  // Over the loader's module channel: type 1 a module frame, type 2 bytes.
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;

  VeskRet downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                          COSAPI_ProgressCallback progress, void* user);
  VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                            COSAPI_ProgressCallback progress, void* user) override;

  BaseAPIEx_SerialFPModule* moduleChannel() const { return m_module.get(); }

 private:
  VeskRet sendLine(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* text, size_t length);

  std::unique_ptr<BaseAPIEx_SerialFPModule> m_module;
};

class DevAPI_SerialFPLoader : public SerialLoaderDevice<BaseAPIEx_SerialFPModule> {
 public:
  explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* channel);
  ~DevAPI_SerialFPLoader() override;

  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  // Answers 0 and sends nothing: this loader takes record images only.
  VeskRet downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                      COSAPI_ProgressCallback progress, void* user) override;
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;

  VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                            COSAPI_ProgressCallback progress, void* user) override;
};

// Image walkers, shared by the loaders and their fuzz target. Each checks
// that every record lies whole inside the image; `count` (optional) gets
// the number of records or lines.
VeskRet K815Image_CheckRecords(const uint8_t* image, uint64_t length, uint64_t* count);
VeskRet K815Image_CheckText(const uint8_t* image, uint64_t length, uint64_t* count);
VeskRet SerialFPLoaderImage_CheckRecords(const uint8_t* image, uint64_t length, uint64_t* count);
