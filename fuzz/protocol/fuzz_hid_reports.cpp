// HID report reassembly: the input is a sequence of reports, each a length
// byte and that many bytes, served to the report reader by a registry row.
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/HIDKey.h"

namespace {

// Registers a device row whose reads hand out the input report by report, and has the report
// reader reassemble a message from them. The globals carry the input and read position from the
// entry point to SendCmd, so they must be set before each read. A message that reassembles is then
// parsed as a module reply.
constexpr int32_t kType = 120;
const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;

DevRet Enum(void*, char* names, uint64_t* len, uint64_t* count) {
  if (names && len && *len) names[0] = '\0';
  if (len) *len = 0;
  if (count) *count = 0;
  return DEV_RET_OK;
}
DevRet Connect(const char*, void*, void** conn) {
  *conn = &g_pos;
  return DEV_RET_OK;
}
DevRet DisConnect(void*, void*) { return DEV_RET_OK; }
DevRet SendCmd(void*, _deviceContext* ctx, const uint8_t*, uint64_t, uint8_t* in, uint64_t* inLen) {
  // Writes succeed without using up any input; a missing context is treated the same way.
  if (ctx == nullptr || ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return DEV_RET_OK;
  if (g_pos >= g_size) return DEV_RET_TIMEOUT;
  size_t n = g_data[g_pos++];
  if (n > g_size - g_pos) n = g_size - g_pos;
  // What does not fit is not skipped: an 80-byte report read into 64 bytes leaves 16, and the
  // first of those becomes the next length byte.
  if (n > *inLen) n = *inLen;
  std::memcpy(in, g_data + g_pos, n);
  g_pos += n;
  *inLen = n;
  return DEV_RET_OK;
}
DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

// Registers and connects once per process; later inputs reuse the handle, with only the globals
// changing.
DeviceIo_Handle* Handle() {
  static DeviceIo_Handle* h = [] {
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    DeviceIo_AddUserDeviceType(kType, &funcs);
    DeviceIo_DevRecord rec{};
    rec.devType = kType;
    std::strcpy(rec.name, "fuzz");
    DeviceIo_Handle* out = nullptr;
    DeviceIo_Connect_Ex(&rec, nullptr, &out);
    return out;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> in(data + 1, data + size);
  // The pointer is valid only while this call's vector lives, so every call sets it again.
  g_data = in.data();
  g_size = in.size();
  g_pos = 0;

  ProtocalParam_HIDKey kdrb;
  ProtocalParam_HIDLegacyKey legacy;
  const ProtocalParam_HIDKey& param = (data[0] & 1) ? static_cast<const ProtocalParam_HIDKey&>(legacy) : kdrb;
  HIDReportLayout layout = param.layout();
  // Flag byte 0x06, for example, selects the kdrb layout with a trailing report and a capacity of
  // 100.
  layout.trailingReport = (data[0] & 2) != 0;

  // A capacity smaller than the largest message now and then.
  const uint64_t cap = (data[0] & 4) ? 100 : 0x10000;
  std::vector<uint8_t> buf(cap);
  uint64_t len = cap;
  if (BaseAPIEx_HIDReport::read_report(Handle(), nullptr, layout, buf.data(), &len) == VESK_RET_OK) {
    // Trims the buffer to the message length, so the codec is not given the unused capacity as
    // data.
    buf.resize(len);
    CmdProtocal_HIDKey codec;
    CmdSet_SModule reply;
    reply.resetInData();
    codec.unwrapCmd(nullptr, nullptr, buf.data(), buf.size(), &reply);
  }
  return 0;
}
