// Reply readers of the HID e-wallet object: session set-up (80 4A, 80 4E,
// 80 7A), session end, close and the pass-through, plain or in session.
// Byte 0 picks the operation, byte 1 the session key length less one;
// then each reply message is length (2, big-endian) | bytes, served to the
// channel as well-formed "KDRB" reports with a trailing report. Running
// out of input times the exchange out.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/key/DevAPI_HIDEWallet.h"

namespace {

constexpr size_t kReport = 64;
const uint8_t kTag[4] = {'K', 'D', 'R', 'B'};
const uint8_t kSessionKey[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const uint8_t kZeroIv[16] = {};

struct Script {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::deque<std::vector<uint8_t>> reports;
};

Script& Current() {
  static Script s;
  return s;
}

// The next reply message of the input as reports.
bool NextMessage(Script& s) {
  if (s.size - s.pos < 2) return false;
  size_t n = (size_t{s.data[s.pos]} << 8) | s.data[s.pos + 1];
  s.pos += 2;
  if (n > s.size - s.pos) n = s.size - s.pos;
  const uint8_t* msg = s.data + s.pos;
  s.pos += n;
  std::vector<uint8_t> r(kTag, kTag + 4);
  r.push_back(0xD0);
  r.push_back(static_cast<uint8_t>(n >> 8));
  r.push_back(static_cast<uint8_t>(n));
  size_t done = n < kReport - 7 ? n : kReport - 7;
  r.insert(r.end(), msg, msg + done);
  r.resize(kReport, 0);
  s.reports.push_back(r);
  for (uint8_t seq = 0; done < n; ++seq) {
    const size_t take = n - done < kReport - 5 ? n - done : kReport - 5;
    r.assign(kTag, kTag + 4);
    r.push_back(seq);
    r.insert(r.end(), msg + done, msg + done + take);
    r.resize(kReport, 0);
    s.reports.push_back(r);
    done += take;
  }
  r.assign(kTag, kTag + 4);
  r.resize(kReport, 0);
  s.reports.push_back(r);
  return true;
}

DevRet Enum(void*, char* names, uint64_t* len, uint64_t* count) {
  if (names && len && *len) names[0] = '\0';
  if (len) *len = 0;
  if (count) *count = 0;
  return DEV_RET_OK;
}
DevRet Connect(const char*, void*, void** conn) {
  *conn = &Current();
  return DEV_RET_OK;
}
DevRet DisConnect(void*, void*) { return DEV_RET_OK; }
DevRet SendCmd(void*, _deviceContext* ctx, const uint8_t*, uint64_t, uint8_t* in, uint64_t* inLen) {
  if (ctx != nullptr && ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return DEV_RET_OK;
  if (in == nullptr || inLen == nullptr) return DEV_RET_OK;
  Script& s = Current();
  if (s.reports.empty() && !NextMessage(s)) return DEV_RET_TIMEOUT;
  std::vector<uint8_t> r = std::move(s.reports.front());
  s.reports.pop_front();
  const size_t n = r.size() < *inLen ? r.size() : static_cast<size_t>(*inLen);
  std::memcpy(in, r.data(), n);
  *inLen = n;
  return DEV_RET_OK;
}
DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

// A new connection of the fuzz row (a disconnect frees it).
DeviceIo_Handle* NewHandle() {
  constexpr int32_t kRow = 122;
  static const bool added = [] {
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    return DeviceIo_AddUserDeviceType(kRow, &funcs) == DEV_RET_OK;
  }();
  (void)added;
  DeviceIo_DevRecord rec{};
  rec.devType = kRow;
  std::strcpy(rec.name, "fuzz-wallet");
  DeviceIo_Handle* out = nullptr;
  DeviceIo_Connect_Ex(&rec, nullptr, &out);
  return out;
}

void InstallSession(BaseAPIEx_HIDEWallet& ch) {
  ch.cryptParam().setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, kSessionKey, sizeof kSessionKey, kZeroIv,
                             sizeof kZeroIv);
  ch.cryptParam().channelByte = 0x54;
  ch.setActiveCryptParam(&ch.cryptParam());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Script& s = Current();
  s.data = data + 2;
  s.size = size - 2;
  s.pos = 0;
  s.reports.clear();
  DeviceIo_Handle* dev = NewHandle();
  if (dev == nullptr) return 0;
  bool closed = false;
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 10;

  BaseAPIEx_HIDEWallet ch;
  DevAPI_HIDEWallet wallet(&ch);
  std::vector<uint8_t> key(size_t{data[1]} + 1, 0x5C);
  const uint8_t cmd[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t out[600];
  size_t outLen = sizeof out;
  switch (data[0] % 5) {
    case 0:
      if (wallet.setCommCryptKey(dev, &ctx, key.data(), key.size()) == VESK_RET_OK) {
        // A session in force must carry what was asked for.
        if (ch.activeCryptParam() == nullptr || ch.cryptParam().keyLen != key.size()) __builtin_trap();
        wallet.sendCommand(dev, &ctx, cmd, sizeof cmd, out, &outLen);
      }
      break;
    case 1: wallet.sendCommand(dev, &ctx, cmd, sizeof cmd, out, &outLen); break;
    case 2:
      InstallSession(ch);
      wallet.sendCommand(dev, &ctx, cmd, sizeof cmd, out, &outLen);
      break;
    case 3:
      InstallSession(ch);
      wallet.setCommCryptKey(dev, &ctx, nullptr, 0);
      break;
    case 4:
      InstallSession(ch);
      wallet.uninitdevice(dev, &ctx);  // always disconnects, which frees the handle
      closed = true;
      if (ch.activeCryptParam() != nullptr || ch.cryptParam().keyLen != 0) __builtin_trap();
      break;
  }
  if (!closed) DeviceIo_DisConnect_Ex(dev, nullptr);
  return 0;
}
