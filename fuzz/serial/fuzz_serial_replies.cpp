// Reply readers of the serial channels over a line that delivers the input:
// the module channel's sync hunt, header and body reads and unwrap (plain
// and repeating forms; the exchanges with their pauses only where the
// repetition is under test), the lock-module packet read, the loader-line read
// and the raw read.
//
// Input: byte 0 picks the channel (low two bits) and the reply set; the
// rest is what the line delivers, at most `byte 1 % 64 + 1` bytes per read.
// A read with nothing left times out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/SerialFPModule.h"
#include "COSAPI/protocol/SerialLockModule.h"
#include "COSAPI/protocol/SerialStream.h"

namespace {

constexpr int32_t kDevType = 20;
const char kName[] = "fuzz-line";

struct Feed {
  const uint8_t* p = nullptr;
  size_t left = 0;
  size_t perRead = 1;
};
Feed g_feed;

DevRet Enum(void*, char*, uint64_t*, uint64_t*) { return DEV_RET_ENUM_FAIL; }
DevRet Connect(const char*, void*, void** conn) {
  *conn = &g_feed;
  return DEV_RET_OK;
}
DevRet DisConnect(void*, void*) { return DEV_RET_OK; }
DevRet SendCmd(void*, _deviceContext* ctx, const uint8_t*, uint64_t, uint8_t* in, uint64_t* inLen) {
  if (ctx == nullptr || ctx->transferMode != DEVIO_MODE_READ_ONLY) return DEV_RET_OK;
  if (g_feed.left == 0) return DEV_RET_TIMEOUT;
  size_t n = *inLen < g_feed.perRead ? static_cast<size_t>(*inLen) : g_feed.perRead;
  if (n > g_feed.left) n = g_feed.left;
  std::memcpy(in, g_feed.p, n);
  g_feed.p += n;
  g_feed.left -= n;
  *inLen = n;
  return DEV_RET_OK;
}
DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

DeviceIo_Handle* Line() {
  static DeviceIo_Handle* handle = [] {
    const DevFuncList funcs = {&Enum, &Connect, &DisConnect, &SendCmd, &Reset};
    DeviceIo_AddUserDeviceType(kDevType, &funcs);
    DeviceIo_DevRecord rec = {};
    rec.devType = kDevType;
    std::memcpy(rec.name, kName, sizeof kName);
    DeviceIo_Handle* h = nullptr;
    DeviceIo_Connect_Ex(&rec, nullptr, &h);
    return h;
  }();
  return handle;
}

void Module(DeviceIo_Handle* line, uint8_t selector) {
  BaseAPIEx_SerialFPModule ch;
  ProtocalParam_SerialFPModule param;
  CmdSet_SModule cmd;
  cmd.compose(0xA1, nullptr, 0);
  // A link key for the encrypted replies.
  static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ch.cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof key, key, sizeof key);
  const CmdCryptParam* crypt = (selector & 0x10) ? &ch.cryptParam() : nullptr;
  if (selector & 0x04) {
    CmdSet_SModuleBin reply;
    reply.resetInData();
    ch.sendInput(line, nullptr, crypt, nullptr, &param, &reply);
  } else if (selector & 0x08) {
    CmdSet_SModule reply;
    reply.resetInData();
    RecvParser_SModule parser;
    ch.sendCommand(line, nullptr, crypt, nullptr, &param, &cmd, &reply, &parser);
  } else {
    CmdSet_SModule reply;
    if (selector & 0x20) reply.resetInData();
    ch.sendInput(line, nullptr, crypt, nullptr, &param, &reply);
  }
}

void Lock(DeviceIo_Handle* line, uint8_t selector) {
  BaseAPIEx_SerialLockFPModule ch;
  ProtocalParam_SerialLockFPModule param;
  if (selector & 0x04) {
    CmdSet_LockModuleBin reply;
    reply.resetInData();
    ch.sendInput(line, nullptr, nullptr, nullptr, &param, &reply);
  } else if (selector & 0x08) {
    CmdSet_BinStream reply;
    reply.resetInData();
    ch.sendInput(line, nullptr, nullptr, nullptr, &param, &reply);
  } else {
    CmdSet_LockModule reply;
    if (ch.sendInput(line, nullptr, nullptr, nullptr, &param, &reply) == VESK_RET_OK) {
      RecvParser_LockModule::receiveData2COSRet(reply.command);
    }
  }
}

void Brask(DeviceIo_Handle* line, uint8_t selector) {
  BaseAPIEx_SerialBrask ch;
  ProtocalParam_SerialBrask param;
  static const uint8_t text[] = {'v'};
  CmdSet_BraskTextCmd cmd, reply;
  cmd.compose(text, sizeof text);
  if (selector & 0x04) reply.resetInData();
  ch.sendCommand(line, nullptr, nullptr, nullptr, &param, &cmd, &reply);
}

void Simple(DeviceIo_Handle* line, uint8_t selector) {
  BaseAPIEx_SerialSimple ch;
  ProtocalParam_SerialSimple param;
  static const uint8_t bytes[] = {'A', 'T'};
  CmdSet_BinStream cmd, reply;
  cmd.compose(bytes, sizeof bytes);
  reply.resetInData();
  reply.setReplyLength(1 + (selector >> 2));
  ch.sendCommand(line, nullptr, nullptr, nullptr, &param, &cmd, &reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  DeviceIo_Handle* line = Line();
  if (line == nullptr) return 0;
  const uint8_t selector = data[0];
  g_feed.perRead = data[1] % 64 + 1;
  g_feed.p = data + 2;
  g_feed.left = size - 2;
  switch (selector & 0x03) {
    case 0: Module(line, selector); break;
    case 1: Lock(line, selector); break;
    case 2: Brask(line, selector); break;
    default: Simple(line, selector); break;
  }
  return 0;
}
