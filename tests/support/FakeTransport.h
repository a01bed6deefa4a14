// A scripted transport for the device I/O registry's user rows: the test
// seam for every device family without a USB transport.
//
// Each instance owns one user row (its device type) for its lifetime. Every
// write is recorded with its transfer mode; every read takes the next reply
// from the script (or asks the responder). A read with nothing left fails the
// test and returns DEV_RET_TIMEOUT instead of blocking.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace vesktest {

using Bytes = std::vector<uint8_t>;

class FakeTransport {
 public:
  struct Sent {
    int32_t mode;  // the _deviceContext transfer mode (0 for a null context)
    Bytes bytes;
    uint64_t timeoutMs;  // 0 when the context set none
  };
  // A read-only call: the bytes handed with it (a disk's CDB) and the
  // byte count asked for.
  struct Read {
    Bytes request;
    uint64_t asked;
  };
  struct Reply {
    Bytes bytes;
    DevRet ret = DEV_RET_OK;
  };
  // Answers a read from the last bytes written; return false to fall back
  // to the script.
  using Responder = std::function<bool(const Bytes& lastWritten, Reply* reply)>;

  explicit FakeTransport(int32_t devType, std::vector<std::string> names = {"fake-device-0"});
  ~FakeTransport();
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  int32_t devType() const { return devType_; }

  void QueueReply(Bytes bytes) { replies_.push_back({std::move(bytes), DEV_RET_OK}); }
  void QueueError(DevRet ret) { replies_.push_back({{}, ret}); }
  void SetResponder(Responder r) { responder_ = std::move(r); }
  size_t PendingReplies() const { return replies_.size(); }

  // Results to return from the next calls (OK by default).
  DevRet connectResult = DEV_RET_OK;
  DevRet disconnectResult = DEV_RET_OK;
  DevRet writeResult = DEV_RET_OK;
  Bytes resetAnswer;

  const std::vector<Sent>& sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  const std::vector<Read>& reads() const { return reads_; }
  std::vector<std::string>& names() { return names_; }
  const std::string& lastConnectName() const { return lastConnectName_; }
  int connects() const { return connects_; }
  int disconnects() const { return disconnects_; }
  int resets() const { return resets_; }

  // The raw DevFuncList this fake registers (for tests of the registry).
  static const DevFuncList& Funcs();

 private:
  static DevRet Enum(void* ctx, char* names, uint64_t* len, uint64_t* count);
  static DevRet Connect(const char* name, void* ctx, void** conn);
  static DevRet DisConnect(void* conn, void* ctx);
  static DevRet SendCmd(void* conn, _deviceContext* ctx, const uint8_t* out, uint64_t outLen,
                        uint8_t* in, uint64_t* inLen);
  static DevRet Reset(void* conn, void* ctx, uint8_t* answer, uint64_t* answerLen);

  int32_t devType_;
  std::vector<std::string> names_;
  std::deque<Reply> replies_;
  Responder responder_;
  std::vector<Sent> sent_;
  std::vector<Read> reads_;
  Bytes lastWritten_;
  std::string lastConnectName_;
  int connects_ = 0;
  int disconnects_ = 0;
  int resets_ = 0;
};

}  // namespace vesktest
