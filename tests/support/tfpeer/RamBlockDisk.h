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
#include "support/UserRows.h"

namespace tfpeer {

class RamBlockDisk : public vesktest::ContextRow<RamBlockDisk> {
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

  RamBlockDisk(int32_t devType, uint64_t blocks) : ContextRow(devType, "ram-disk-0"), disk_(blocks * kSector, 0) {}

  std::vector<uint8_t>& disk() { return disk_; }
  const std::vector<Call>& calls() const { return calls_; }
  DevRet failWith = DEV_RET_OK;  // every request fails with this when set
  uint64_t reportedSector = kSector;

 private:
  bool Fits(uint64_t block, uint64_t bytes) const {
    if (bytes % kSector != 0 || block > disk_.size() / kSector) return false;
    return bytes <= disk_.size() - block * kSector;
  }

  friend class vesktest::ContextRow<RamBlockDisk>;
  DevRet OnContext(_deviceContext* ctx, const uint8_t* out, uint8_t* in) {
    if (ctx == nullptr) return DEV_RET_ARGUMENTBAD;
    calls_.push_back({*ctx, out != nullptr || in != nullptr});
    if (failWith != DEV_RET_OK) return failWith;
    if (ctx->requestParams == nullptr) return DEV_RET_ARGUMENTBAD;
    switch (ctx->requestKind) {
      case 2:
        static_cast<SizeRequest*>(ctx->requestParams)->sectorSize = reportedSector;
        return DEV_RET_OK;
      case 3: {
        const auto* w = static_cast<const WriteRequest*>(ctx->requestParams);
        if (!Fits(w->firstBlock, w->byteCount)) return DEV_RET_ARGUMENTBAD;
        if (w->byteCount != 0) std::memcpy(disk_.data() + w->firstBlock * kSector, w->data, w->byteCount);
        return DEV_RET_OK;
      }
      case 4: {
        const auto* r = static_cast<const ReadRequest*>(ctx->requestParams);
        if (!Fits(r->firstBlock, r->byteCount)) return DEV_RET_ARGUMENTBAD;
        if (r->byteCount != 0) std::memcpy(r->buffer, disk_.data() + r->firstBlock * kSector, r->byteCount);
        return DEV_RET_OK;
      }
      default:
        return DEV_RET_CALL_NOT_SUPPORTED;
    }
  }

  std::vector<uint8_t> disk_;
  std::vector<Call> calls_;
};

}  // namespace tfpeer
