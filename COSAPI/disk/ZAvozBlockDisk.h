// The ZAvoz block disk: whole-block reads and writes and the sector size.
// No command bytes: each request is a record that the transport reads or
// fills, named by the context's request kind (ZAVOZ_REQUEST_*) and pointed
// to by its request parameter field. The record lives on the caller's
// stack for one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/interfaces/DiskAPI.h"
#include "COSAPI/protocol/ZAvoz.h"

// Kind ZAVOZ_REQUEST_GET_SIZE: filled by the transport.
struct _device_paramter_getsize_sd {
  uint64_t sectorSize;
};

// Kind ZAVOZ_REQUEST_WRITE_BLOCKS.
struct _device_paramter_write_sd {
  uint64_t firstBlock;
  const uint8_t* data;
  uint64_t byteCount;
};

// Kind ZAVOZ_REQUEST_READ_BLOCKS.
struct _device_paramter_read_sd {
  uint64_t firstBlock;
  uint8_t* buffer;
  uint64_t byteCount;
};

constexpr uint64_t ZAVOZ_BLOCK_SIZE = 512;

class DevAPI_ZAvozBlockDisk : public DevAPI {
 public:
  explicit DevAPI_ZAvozBlockDisk(BaseAPIEx_ZAvozCryptStore* channel) : m_channel(channel) {}

  // No information fields: the mask is 0.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;

 private:
  BaseAPIEx_ZAvozCryptStore* m_channel;
};

class DiskAPI_ZAvozBlockDisk : public DiskAPI {
 public:
  explicit DiskAPI_ZAvozBlockDisk(BaseAPIEx_ZAvozCryptStore* channel) : m_channel(channel) {}

  // `count` is in blocks of ZAVOZ_BLOCK_SIZE bytes. A null buffer with a
  // non-zero count, or a byte size that overflows, is refused.
  VeskRet readBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block, uint8_t* buffer,
                        size_t count) override;
  VeskRet writeBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block, const uint8_t* data,
                         size_t count) override;
  VeskRet getSectorSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, size_t* size) override;
  // The disk has no locks.
  VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t partition) override;
  VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t partition) override;

  // A context naming one request and pointing at its record (filled here
  // for writes and reads).
  static VeskRet init_getsize_sd_context(_cosDeviceContext* ctx, _device_paramter_getsize_sd* record);
  static VeskRet init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* record,
                                       uint64_t block, const uint8_t* data, uint64_t byteCount);
  static VeskRet init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* record, uint64_t block,
                                      uint8_t* buffer, uint64_t byteCount);

 private:
  // The byte size of `count` blocks; 0x80000035 when it overflows.
  VeskRet byteCount(const void* buffer, size_t count, uint64_t* bytes) const;
  VeskRet send(DeviceIo_Handle* dev, _cosDeviceContext* local);

  uint64_t m_sectorSize = ZAVOZ_BLOCK_SIZE;
  BaseAPIEx_ZAvozCryptStore* m_channel;
};
