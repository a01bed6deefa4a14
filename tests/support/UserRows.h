// Trampolines of the peers that stand behind a user row of the device I/O
// registry. The registry takes a table of plain functions; these templates
// keep one table, and one set of registered peers, per peer type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace vesktest {

// A SCSI pass-through peer: the last peer attached is the one enumerated,
// a connect finds its peer by name, and the transfer mode makes a call the
// peer's write (mode 1) or read (mode 2). `Peer` has
//   const std::string& name() const;
//   DevRet OnWrite(const std::vector<uint8_t>& bytes);
//   DevRet OnRead(const std::vector<uint8_t>& request, uint8_t* in, uint64_t* inLen);
// and, when it has `connects` and `disconnects` counters, they are counted.
template <class Peer>
class PassThroughRow {
 public:
  static void Attach(Peer* peer, int32_t devType) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.byName[peer->name()] = peer;
    s.enumPeer = peer;
    static const DevFuncList funcs = {&Enum, &Connect, &DisConnect, &SendCmd, &Reset};
    DeviceIo_AddUserDeviceType(devType, &funcs);
  }
  static void Detach(Peer* peer, int32_t devType) {
    DeviceIo_DeleteUserDeviceType(devType);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.byName.erase(peer->name());
    if (s.enumPeer == peer) s.enumPeer = nullptr;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, Peer*> byName;
    Peer* enumPeer = nullptr;
  };
  static State& state() {
    static State s;
    return s;
  }

  template <class P, class = void>
  struct CountsConnections : std::false_type {};
  template <class P>
  struct CountsConnections<P, std::void_t<decltype(std::declval<P&>().connects),
                                          decltype(std::declval<P&>().disconnects)>> : std::true_type {};

  static DevRet Enum(void*, char* names, uint64_t* len, uint64_t* count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (names == nullptr || len == nullptr || count == nullptr) return DEV_RET_ARGUMENTBAD;
    if (s.enumPeer == nullptr) return DEV_RET_ENUM_FAIL;
    const std::string& n = s.enumPeer->name();
    if (n.size() + 2 > *len) return DEV_RET_BUFFER_TOO_SMALL;
    std::memcpy(names, n.c_str(), n.size() + 1);
    names[n.size() + 1] = '\0';
    *len = n.size() + 2;
    *count = 1;
    return DEV_RET_OK;
  }
  static DevRet Connect(const char* name, void*, void** conn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (name == nullptr || conn == nullptr) return DEV_RET_ARGUMENTBAD;
    auto it = s.byName.find(name);
    if (it == s.byName.end()) return DEV_RET_CONNECT_FAIL;
    if constexpr (CountsConnections<Peer>::value) ++it->second->connects;
    *conn = it->second;
    return DEV_RET_OK;
  }
  static DevRet DisConnect(void* conn, void*) {
    if (conn == nullptr) return DEV_RET_ARGUMENTBAD;
    if constexpr (CountsConnections<Peer>::value) ++static_cast<Peer*>(conn)->disconnects;
    return DEV_RET_OK;
  }
  static DevRet SendCmd(void* conn, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                        uint64_t* inLen) {
    auto* peer = static_cast<Peer*>(conn);
    if (peer == nullptr || ctx == nullptr || out == nullptr) return DEV_RET_ARGUMENTBAD;
    const std::vector<uint8_t> bytes(out, out + outLen);
    if (ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return peer->OnWrite(bytes);
    if (ctx->transferMode == DEVIO_MODE_READ_ONLY) return peer->OnRead(bytes, in, inLen);
    return DEV_RET_CALL_NOT_SUPPORTED;  // a pass-through either writes or reads
  }
  static DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_CALL_NOT_SUPPORTED; }
};

// A peer that takes its requests in the transfer context, alone on a user
// row of its own: it enumerates no name, every connect reaches it, and it
// is connected under `name` for the test's handle while it lives. `Peer`
// derives from ContextRow<Peer> and has (private, with ContextRow<Peer>
// as a friend)
//   DevRet OnContext(_deviceContext* ctx, const uint8_t* out, uint8_t* in);
template <class Peer>
class ContextRow {
 public:
  ContextRow(const ContextRow&) = delete;
  ContextRow& operator=(const ContextRow&) = delete;

  DeviceIo_Handle* handle() const { return handle_; }

 protected:
  ContextRow(int32_t devType, const char* name) : devType_(devType) {
    Self() = this;
    static const DevFuncList funcs = {Enum, Connect, DisConnect, SendCmd, Reset};
    DeviceIo_AddUserDeviceType(devType_, &funcs);
    DeviceIo_DevRecord rec{};
    rec.devType = devType_;
    std::snprintf(rec.name, sizeof rec.name, "%s", name);
    DeviceIo_Connect_Ex(&rec, nullptr, &handle_);
  }
  ~ContextRow() {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    DeviceIo_DeleteUserDeviceType(devType_);
    Self() = nullptr;
  }

 private:
  static ContextRow*& Self() {
    static ContextRow* self = nullptr;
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
    return static_cast<Peer*>(static_cast<ContextRow*>(conn))->OnContext(ctx, out, in);
  }
  static DevRet Reset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

  int32_t devType_;
  DeviceIo_Handle* handle_ = nullptr;
};

}  // namespace vesktest
