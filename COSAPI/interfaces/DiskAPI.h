// Block storage with partitions and locks.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// One partition entry; defined with the disk families.
struct _COSAPI_LunInfo;

// A concrete disk must supply block read and write, sector size, lock and unlock, because those
// five are pure virtual. The partition table and lock status calls have default bodies, so a
// family overrides them only when its device offers them.
class DiskAPI {
 public:
  DiskAPI() = default;
  DiskAPI(const DiskAPI&) = delete;
  DiskAPI& operator=(const DiskAPI&) = delete;
  virtual ~DiskAPI();

  virtual VeskRet readBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t firstBlock,
                                uint8_t* buffer, size_t length) = 0;
  virtual VeskRet writeBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t firstBlock,
                                 const uint8_t* data, size_t length) = 0;
  virtual VeskRet getSectorSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, size_t* size) = 0;
  virtual VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t partition) = 0;
  virtual VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t partition) = 0;
  // The default answers without touching the table or the count, so a caller has to check the
  // result before it reads either one.
  virtual VeskRet getPartitionInfo(DeviceIo_Handle*, _cosDeviceContext*, _COSAPI_LunInfo* /*table*/,
                                   size_t* /*count*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet setPartitionInfo(DeviceIo_Handle*, _cosDeviceContext*,
                                   const _COSAPI_LunInfo* /*table*/, size_t /*count*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  // Like the two partition table calls, this default leaves its output byte as it was.
  virtual VeskRet getLockStatus(DeviceIo_Handle*, _cosDeviceContext*, uint64_t /*partition*/,
                                uint8_t* /*status*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
