/*
 * Turns whole-block reads, writes and a sector-size query into requests for the transport. Each of
 * these disk methods checks its arguments, prepares a local context, has a static init helper
 * attach a record to it, and passes that context to `send`, which makes the only sendCommand call.
 * The transport finds the work through the context's request kind and parameter pointer, so no
 * command or reply object is involved. The device object beside it offers no information fields
 * and forwards the mutex set-up to the channel.
 */
#include "COSAPI/disk/ZAvozBlockDisk.h"

VeskRet DevAPI_ZAvozBlockDisk::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

// Nothing is written to `info`, yet a null one is refused even for mask 0.
VeskRet DevAPI_ZAvozBlockDisk::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t mask,
                                             _COSAPI_DevInfo* info) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  return checkInfoMask(mask);
}

VeskRet DevAPI_ZAvozBlockDisk::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name,
                                          size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

// ---- requests ----------------------------------------------------------------------

VeskRet DiskAPI_ZAvozBlockDisk::init_getsize_sd_context(_cosDeviceContext* ctx,
                                                        _device_paramter_getsize_sd* record) {
  if (ctx == nullptr || record == nullptr) return VESK_RET_ARGUMENTBAD;
  ctx->requestKind = ZAVOZ_REQUEST_GET_SIZE;
  ctx->requestParams = record;
  return VESK_RET_OK;
}

// Stores pointers only: `record` must live until the exchange ends, and so must the `data` it
// points at, since no block bytes are copied here.
VeskRet DiskAPI_ZAvozBlockDisk::init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* record,
                                                      uint64_t block, const uint8_t* data, uint64_t byteCount) {
  if (ctx == nullptr || record == nullptr) return VESK_RET_ARGUMENTBAD;
  *record = {block, data, byteCount};
  ctx->requestKind = ZAVOZ_REQUEST_WRITE_BLOCKS;
  ctx->requestParams = record;
  return VESK_RET_OK;
}

VeskRet DiskAPI_ZAvozBlockDisk::init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* record,
                                                     uint64_t block, uint8_t* buffer, uint64_t byteCount) {
  if (ctx == nullptr || record == nullptr) return VESK_RET_ARGUMENTBAD;
  *record = {block, buffer, byteCount};
  ctx->requestKind = ZAVOZ_REQUEST_READ_BLOCKS;
  ctx->requestParams = record;
  return VESK_RET_OK;
}

// With 512-byte blocks, 3 blocks give 1536 bytes. The division tests for overflow before
// multiplying: the largest accepted count is 2^55 - 1, as 2^55 would wrap to 0. A count of 0 gives
// 0 bytes and permits a null buffer.
VeskRet DiskAPI_ZAvozBlockDisk::byteCount(const void* buffer, size_t count, uint64_t* bytes) const {
  if (buffer == nullptr && count != 0) return VESK_RET_ARGUMENTBAD;
  if (count != 0 && static_cast<uint64_t>(count) > UINT64_MAX / m_sectorSize) return VESK_RET_DATA_LEN_ERROR;
  *bytes = static_cast<uint64_t>(count) * m_sectorSize;
  return VESK_RET_OK;
}

// The command and reply arguments stay null because the record that `local` points at describes
// the whole request.
VeskRet DiskAPI_ZAvozBlockDisk::send(DeviceIo_Handle* dev, _cosDeviceContext* local) {
  ProtocalParam_ZAvozCryptStore param;
  return m_channel->sendCommand(dev, local, nullptr, nullptr, &param, nullptr, nullptr);
}

VeskRet DiskAPI_ZAvozBlockDisk::readBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block,
                                              uint8_t* buffer, size_t count) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  uint64_t bytes = 0;
  VeskRet ret = byteCount(buffer, count, &bytes);
  if (ret != VESK_RET_OK) return ret;
  _cosDeviceContext local{};
  _device_paramter_read_sd record{};
  // The kind and the record go onto `local`, so the caller's context is not used to carry a
  // pointer into this stack frame.
  ret = BaseAPIEx::init_cosctx(ctx, &local);
  if (ret == VESK_RET_OK) ret = init_read_sd_context(&local, &record, block, buffer, bytes);
  return ret != VESK_RET_OK ? ret : send(dev, &local);
}

VeskRet DiskAPI_ZAvozBlockDisk::writeBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block,
                                               const uint8_t* data, size_t count) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  uint64_t bytes = 0;
  VeskRet ret = byteCount(data, count, &bytes);
  if (ret != VESK_RET_OK) return ret;
  _cosDeviceContext local{};
  _device_paramter_write_sd record{};
  ret = BaseAPIEx::init_cosctx(ctx, &local);
  if (ret == VESK_RET_OK) ret = init_write_sd_context(&local, &record, block, data, bytes);
  return ret != VESK_RET_OK ? ret : send(dev, &local);
}

VeskRet DiskAPI_ZAvozBlockDisk::getSectorSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, size_t* size) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (size == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext local{};
  _device_paramter_getsize_sd record{};
  VeskRet ret = BaseAPIEx::init_cosctx(ctx, &local);
  if (ret == VESK_RET_OK) ret = init_getsize_sd_context(&local, &record);
  if (ret == VESK_RET_OK) ret = send(dev, &local);
  // The size is taken from the record only after a successful exchange; on failure `*size` keeps
  // its old value.
  if (ret != VESK_RET_OK) return ret;
  *size = static_cast<size_t>(record.sectorSize);
  return VESK_RET_OK;
}

VeskRet DiskAPI_ZAvozBlockDisk::lockDisk(DeviceIo_Handle*, _cosDeviceContext*, uint64_t) {
  return VESK_RET_NOT_SUPPORTED;
}

// The qualified call bypasses virtual dispatch: an override of lockDisk in a derived class would
// not change the result here.
VeskRet DiskAPI_ZAvozBlockDisk::unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t partition) {
  return DiskAPI_ZAvozBlockDisk::lockDisk(dev, ctx, partition);
}
