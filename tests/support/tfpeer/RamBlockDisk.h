// A ZAvoz block disk over a RAM disk, behind a user row of its own. The
// request is in the transfer context: the kind (2 sector size, 3 write,
// 4 read) and a pointer to its record, read with this file's own record
// layouts. No bytes are written or read through the call's buffers; a
// request outside the disk, or a byte count that is not whole blocks, is
// refused. Every context handed over is recorded.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace tfpeer {

class RamBlockDisk {
 public:
  // The records as this transport reads them.
  struct SizeRequest {
    uint64_t sectorSize;
  };
  struct WriteRequest {
    uint64_t firstBlock;
    const uint8_t* data;
    uint64_t byteCount;
  };
  struct ReadRequest {
    uint64_t firstBlock;
    uint8_t* buffer;
    uint64_t byteCount;
  };
  struct Call {
    _deviceContext ctx{};
    bool hadBuffers = false;
  };

  static constexpr uint64_t kSector = 512;

  RamBlockDisk(int32_t devType, uint64_t blocks) : devType_(devType), disk_(blocks * kSector, 0) {
    Self() = this;
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    DeviceIo_AddUserDeviceType(devType_, &funcs);
    DeviceIo_DevRecord rec{};
    rec.devType = devType_;
    std::strcpy(rec.name, "ram-disk-0");
    DeviceIo_Connect_Ex(&rec, nullptr, &handle_);
  }
  ~RamBlockDisk() {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    DeviceIo_DeleteUserDeviceType(devType_);
    Self() = nullptr;
  }
  RamBlockDisk(const RamBlockDisk&) = delete;
  RamBlockDisk& operator=(const RamBlockDisk&) = delete;

  DeviceIo_Handle* handle() const { return handle_; }
  std::vector<uint8_t>& disk() { return disk_; }
  const std::vector<Call>& calls() const { return calls_; }
  DevRet failWith = DEV_RET_OK;  // every request fails with this when set
  uint64_t reportedSector = kSector;

 private:
  static RamBlockDisk*& Self() {
    static RamBlockDisk* self = nullptr;
    return self;
  }
  static DevRet Enum(void*, char* names, uint64_t* len, uint64_t* count) {
    if (names != nullptr && len != nullptr && *len != 0) names[0] = '\0';
    if (len != nullptr) *len = 0;
    if (count != nullptr) *count = 0;
    return DEV_RET_OK;
  }
  static DevRet Connect(const char*, void*, void** conn) {
    *conn = Self();
    return DEV_RET_OK;
  }
  static DevRet DisConnect(void*, void*) { return DEV_RET_OK; }
  static DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

  bool Fits(uint64_t block, uint64_t bytes) const {
    if (bytes % kSector != 0 || block > disk_.size() / kSector) return false;
    return bytes <= disk_.size() - block * kSector;
  }

  static DevRet SendCmd(void* conn, _deviceContext* ctx, const uint8_t* out, uint64_t, uint8_t* in, uint64_t*) {
    auto* self = static_cast<RamBlockDisk*>(conn);
    if (ctx == nullptr) return DEV_RET_ARGUMENTBAD;
    self->calls_.push_back({*ctx, out != nullptr || in != nullptr});
    if (self->failWith != DEV_RET_OK) return self->failWith;
    if (ctx->requestParams == nullptr) return DEV_RET_ARGUMENTBAD;
    switch (ctx->requestKind) {
      case 2:
        static_cast<SizeRequest*>(ctx->requestParams)->sectorSize = self->reportedSector;
        return DEV_RET_OK;
      case 3: {
        const auto* w = static_cast<const WriteRequest*>(ctx->requestParams);
        if (!self->Fits(w->firstBlock, w->byteCount)) return DEV_RET_ARGUMENTBAD;
        if (w->byteCount != 0) std::memcpy(self->disk_.data() + w->firstBlock * kSector, w->data, w->byteCount);
        return DEV_RET_OK;
      }
      case 4: {
        const auto* r = static_cast<const ReadRequest*>(ctx->requestParams);
        if (!self->Fits(r->firstBlock, r->byteCount)) return DEV_RET_ARGUMENTBAD;
        if (r->byteCount != 0) std::memcpy(r->buffer, self->disk_.data() + r->firstBlock * kSector, r->byteCount);
        return DEV_RET_OK;
      }
      default:
        return DEV_RET_CALL_NOT_SUPPORTED;
    }
  }

  int32_t devType_;
  DeviceIo_Handle* handle_ = nullptr;
  std::vector<uint8_t> disk_;
  std::vector<Call> calls_;
};

}  // namespace tfpeer
