// A registry user row that answers each read with the next piece of the
// fuzz input: a length byte and that many bytes (fewer at the end).
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace fuzzrow {

struct Script {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

inline Script& Current() {
  static Script s;
  return s;
}

inline DevRet Enum(void*, char* names, uint64_t* len, uint64_t* count) {
  if (names && len && *len) names[0] = '\0';
  if (len) *len = 0;
  if (count) *count = 0;
  return DEV_RET_OK;
}
inline DevRet Connect(const char*, void*, void** conn) {
  *conn = &Current();
  return DEV_RET_OK;
}
inline DevRet DisConnect(void*, void*) { return DEV_RET_OK; }
inline DevRet SendCmd(void*, _deviceContext* ctx, const uint8_t*, uint64_t, uint8_t* in, uint64_t* inLen) {
  if (ctx != nullptr && ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return DEV_RET_OK;
  Script& s = Current();
  if (in == nullptr || inLen == nullptr) return DEV_RET_OK;
  if (s.pos >= s.size) return DEV_RET_TIMEOUT;
  size_t n = s.data[s.pos++];
  if (n > s.size - s.pos) n = s.size - s.pos;
  if (n > *inLen) n = static_cast<size_t>(*inLen);
  if (n != 0) std::memcpy(in, s.data + s.pos, n);
  s.pos += n;
  *inLen = n;
  return DEV_RET_OK;
}
inline DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

// The connected row of `type`, made once.
inline DeviceIo_Handle* Handle(int32_t type) {
  static DeviceIo_Handle* h = [type] {
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    DeviceIo_AddUserDeviceType(type, &funcs);
    DeviceIo_DevRecord rec{};
    rec.devType = type;
    std::strcpy(rec.name, "fuzz");
    DeviceIo_Handle* out = nullptr;
    DeviceIo_Connect_Ex(&rec, nullptr, &out);
    return out;
  }();
  return h;
}

inline void Serve(const uint8_t* data, size_t size) {
  Current() = Script{data, size, 0};
}

}  // namespace fuzzrow
