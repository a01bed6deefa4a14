/*
 * Serves a disk with almost nothing to report: the supported mask is empty, device information is
 * refused, and initdevice only sets up the mutex of the borrowed channel. clearCOS and reboot both
 * end in one loader write through the second channel, which this object creates and owns.
 */
#include "COSAPI/disk/DevAPI_FPDiskTestCOS.h"

#include "COSAPI/disk/DevAPI_FPDiskLoader.h"

namespace {

const uint8_t kRestart[] = {0x00, 0x00, 0x01, 0x00};

}  // namespace

DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_OrlenMV* channel)
    : m_channel(channel), m_loaderChannel(std::make_unique<BaseAPIEx_SimpleDisk>()) {}

DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() = default;

VeskRet DevAPI_FPDiskTestCOS::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

VeskRet DevAPI_FPDiskTestCOS::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI_FPDiskTestCOS::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

// m_channel plays no part here, so a restart does not depend on initdevice having succeeded.
VeskRet DevAPI_FPDiskTestCOS::reboot(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return FPDiskLoader_Write(m_loaderChannel.get(), dev, ctx, FPDISK_LOADER_SWITCH, kRestart, sizeof kRestart);
}
