// Device object of a fingerprint disk that runs a test firmware: its one
// command restarts the disk, as a loader command (C1 00 00 01 00, see
// DevAPI_FPDiskLoader.h) over a simple disk channel of its own on the same
// transport.
#pragma once

#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/BaseAPIEx_Disk.h"
#include "COSAPI/protocol/SimpleDisk.h"

class DevAPI_FPDiskTestCOS : public DevAPI {
 public:
  explicit DevAPI_FPDiskTestCOS(BaseAPIEx_OrlenMV* channel);
  ~DevAPI_FPDiskTestCOS() override;

  // Mask 0.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // NOT_SUPPORTED for every mask.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override { return reboot(dev, ctx); }

  VeskRet reboot(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  BaseAPIEx_SimpleDisk* loaderChannel() const { return m_loaderChannel.get(); }

 private:
  BaseAPIEx_OrlenMV* m_channel;  // borrowed: the connection holder owns it
  std::unique_ptr<BaseAPIEx_SimpleDisk> m_loaderChannel;
};
