// Device objects of the SKF keys: the device-information subset an SKF key
// reports (from its SKF device-information record), the channel's command
// lock, and the raw pass-through. DevAPI_SKFKey runs on HID reports,
// DevAPI_SKFUKey on WBF packets.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/key/SKFLink.h"

// The _COSAPI_DevInfo bits an SKF key fills.
constexpr uint32_t SKF_DEVINFO_MASK = COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_CAPACITY |
                                      COSAPI_DEVINFO_MODULEINFO | COSAPI_DEVINFO_COUNTS | COSAPI_DEVINFO_COUNTS2;
static_assert(SKF_DEVINFO_MASK == 0x121818, "SKF device-information mask");

class DevAPI_SKFCommon : public DevAPI {
 public:
  ~DevAPI_SKFCommon() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // One device-information command whatever the mask asks; the fields
  // come from fixed places of its record.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  // Sets up the channel's per-device lock (none on the WBF channel).
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                     size_t length) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;

 protected:
  DevAPI_SKFCommon();
  virtual const SKFLink& link() const = 0;
  virtual BaseAPIEx* channel() const = 0;

  std::unique_ptr<RecvParser_SKF> m_parser;
};

class DevAPI_SKFKey : public DevAPI_SKFCommon {
 public:
  explicit DevAPI_SKFKey(BaseAPIEx_HIDKey* channel) : m_link(channel) {}

 protected:
  const SKFLink& link() const override { return m_link; }
  BaseAPIEx* channel() const override { return m_link.channel(); }

 private:
  SKFLink_HID m_link;
};

class DevAPI_SKFUKey : public DevAPI_SKFCommon {
 public:
  explicit DevAPI_SKFUKey(BaseAPIEx_WBFKey* channel) : m_link(channel) {}

 protected:
  const SKFLink& link() const override { return m_link; }
  BaseAPIEx* channel() const override { return m_link.channel(); }

 private:
  SKFLink_WBF m_link;
};
