// A block disk behind a user row of its own: the request is in the
// transfer context (kind and parameter record), with no output and no
// input buffer. It records each context it was handed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace cardpeer {

class BlockDiskPeer {
 public:
  struct Call {
    bool hadContext = false;
    _deviceContext ctx{};
    bool hadOut = false, hadIn = false;
  };

  explicit BlockDiskPeer(int32_t devType) : devType_(devType) {
    Self() = this;
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    DeviceIo_AddUserDeviceType(devType_, &funcs);
    DeviceIo_DevRecord rec{};
    rec.devType = devType_;
    std::strcpy(rec.name, "block-disk-0");
    DeviceIo_Connect_Ex(&rec, nullptr, &handle_);
  }
  ~BlockDiskPeer() {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    DeviceIo_DeleteUserDeviceType(devType_);
    Self() = nullptr;
  }
  BlockDiskPeer(const BlockDiskPeer&) = delete;
  BlockDiskPeer& operator=(const BlockDiskPeer&) = delete;

  DeviceIo_Handle* handle() const { return handle_; }
  const std::vector<Call>& calls() const { return calls_; }
  DevRet result = DEV_RET_OK;  // what each request answers

 private:
  static BlockDiskPeer*& Self() {
    static BlockDiskPeer* self = nullptr;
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
  static DevRet SendCmd(void* conn, _deviceContext* ctx, const uint8_t* out, uint64_t, uint8_t* in, uint64_t*) {
    auto* self = static_cast<BlockDiskPeer*>(conn);
    Call c;
    c.hadContext = ctx != nullptr;
    if (ctx != nullptr) c.ctx = *ctx;
    c.hadOut = out != nullptr;
    c.hadIn = in != nullptr;
    self->calls_.push_back(c);
    return self->result;
  }
  static DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

  int32_t devType_;
  DeviceIo_Handle* handle_ = nullptr;
  std::vector<Call> calls_;
};

}  // namespace cardpeer
