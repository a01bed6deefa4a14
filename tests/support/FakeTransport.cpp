/*
 * Implements the registry's five device callbacks over scripted FakeTransport objects. Enumeration
 * reaches an object through a slot function and the device type kept for that slot. Connect looks
 * the object up by device name and hands out its address as the connection, which later calls cast
 * back, so an object must outlive its connections. The constructor fills the type map and the slot
 * table before it registers the row, and the destructor undoes both.
 */
#include "support/FakeTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace vesktest {

namespace {
// The registry's function pointers carry no user data: route by device type
// for enumeration and by the connection object afterwards.
std::mutex g_mu;
std::map<int32_t, FakeTransport*> g_byType;
// The enumeration context cannot tell rows apart, so every row's enumerator
// is a distinct function: one trampoline per slot.
constexpr int kSlots = 8;
// Indexed like kEnumSlots. 0 marks a free slot, which is also the initial value of a static array.
int32_t g_slotType[kSlots];

template <int Slot>
DevRet EnumSlot(void* ctx, char* names, uint64_t* len, uint64_t* count);

FakeTransport* ByType(int32_t t) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_byType.find(t);
  return it == g_byType.end() ? nullptr : it->second;
}

// Writes the names as NUL-terminated strings with one more NUL after the last. "fake-device-0" (13
// characters) needs 15 bytes: *len of 14 is refused because 0 + 13 + 1 >= 14, while 15 passes and
// comes back as *len 15, *count 1.
DevRet EnumInto(FakeTransport* f, char* names, uint64_t* len, uint64_t* count) {
  if (names == nullptr || len == nullptr || count == nullptr) return DEV_RET_ARGUMENTBAD;
  uint64_t pos = 0;
  for (const std::string& n : f->names()) {
    if (pos + n.size() + 1 >= *len) return DEV_RET_BUFFER_TOO_SMALL;
    std::memcpy(names + pos, n.c_str(), n.size() + 1);
    pos += n.size() + 1;
  }
  names[pos++] = '\0';
  *len = f->names().empty() ? 0 : pos;
  *count = f->names().size();
  return DEV_RET_OK;
}

template <int Slot>
DevRet EnumSlot(void*, char* names, uint64_t* len, uint64_t* count) {
  FakeTransport* f = ByType(g_slotType[Slot]);
  if (f == nullptr) return DEV_RET_ENUM_FAIL;
  return EnumInto(f, names, len, count);
}

using EnumFn = DevRet (*)(void*, char*, uint64_t*, uint64_t*);
constexpr EnumFn kEnumSlots[kSlots] = {EnumSlot<0>, EnumSlot<1>, EnumSlot<2>, EnumSlot<3>,
                                       EnumSlot<4>, EnumSlot<5>, EnumSlot<6>, EnumSlot<7>};
}  // namespace

FakeTransport::FakeTransport(int32_t devType, std::vector<std::string> names)
    : devType_(devType), names_(std::move(names)) {
  int slot = -1;
  {
    // Held for this block only: EnumSlot takes the same non-recursive mutex through ByType, so a
    // registration that enumerated at once would deadlock under it.
    std::lock_guard<std::mutex> lock(g_mu);
    g_byType[devType_] = this;
    for (int i = 0; i < kSlots; ++i) {
      if (g_slotType[i] == 0 || g_slotType[i] == devType_) {
        slot = i;
        break;
      }
    }
    if (slot >= 0) g_slotType[slot] = devType_;
  }
  if (slot < 0) {
    ADD_FAILURE() << "too many FakeTransport instances alive";
    return;
  }
  DevFuncList list = Funcs();
  list.EnumDevice = kEnumSlots[slot];
  const DevRet ret = DeviceIo_AddUserDeviceType(devType_, &list);
  EXPECT_EQ(ret, DEV_RET_OK) << "registering fake device type " << devType_;
}

FakeTransport::~FakeTransport() {
  // The row goes first, while the map still leads its enumerator to this object.
  DeviceIo_DeleteUserDeviceType(devType_);
  std::lock_guard<std::mutex> lock(g_mu);
  g_byType.erase(devType_);
  for (int32_t& t : g_slotType) {
    if (t == devType_) t = 0;
  }
}

const DevFuncList& FakeTransport::Funcs() {
  static const DevFuncList list = {&FakeTransport::Enum, &FakeTransport::Connect,
                                   &FakeTransport::DisConnect, &FakeTransport::SendCmd,
                                   &FakeTransport::Reset};
  return list;
}

DevRet FakeTransport::Enum(void*, char*, uint64_t*, uint64_t*) {
  // Replaced per instance by a slot trampoline.
  return DEV_RET_ENUM_FAIL;
}

// Searches by name over all live fakes, whatever their type; if two share a name, the lower device
// type wins by map order. The name is recorded even when connectResult refuses, but only successes
// are counted.
DevRet FakeTransport::Connect(const char* name, void*, void** conn) {
  if (name == nullptr || conn == nullptr) return DEV_RET_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto& entry : g_byType) {
    FakeTransport* f = entry.second;
    if (std::find(f->names_.begin(), f->names_.end(), name) == f->names_.end()) continue;
    f->lastConnectName_ = name;
    if (f->connectResult != DEV_RET_OK) return f->connectResult;
    ++f->connects_;
    *conn = f;
    return DEV_RET_OK;
  }
  return DEV_RET_UNKOWN;
}

DevRet FakeTransport::DisConnect(void* conn, void*) {
  auto* f = static_cast<FakeTransport*>(conn);
  if (f == nullptr) return DEV_RET_ARGUMENTBAD;
  if (f->disconnectResult != DEV_RET_OK) return f->disconnectResult;
  ++f->disconnects_;
  return DEV_RET_OK;
}

DevRet FakeTransport::SendCmd(void* conn, _deviceContext* ctx, const uint8_t* out, uint64_t outLen,
                              uint8_t* in, uint64_t* inLen) {
  auto* f = static_cast<FakeTransport*>(conn);
  if (f == nullptr) return DEV_RET_ARGUMENTBAD;
  const int32_t mode = ctx ? ctx->transferMode : 0;
  const uint64_t timeout = (ctx && ctx->timeoutFlag) ? ctx->timeoutMs : 0;
  // A mode that is neither read-only nor write-only does both, the write first.
  const bool doWrite = mode != DEVIO_MODE_READ_ONLY;
  const bool doRead = mode != DEVIO_MODE_WRITE_ONLY;

  if (doWrite) {
    if (out == nullptr && outLen != 0) return DEV_RET_ARGUMENTBAD;
    Bytes b(out, out + outLen);
    // Recorded before writeResult is checked, so a refused write still shows in sent(); it returns
    // before the read and leaves the script untouched.
    f->sent_.push_back({mode, b, timeout});
    f->lastWritten_ = std::move(b);
    if (f->writeResult != DEV_RET_OK) return f->writeResult;
  }
  if (!doRead) return DEV_RET_OK;
  if (in == nullptr || inLen == nullptr) return DEV_RET_ARGUMENTBAD;
  if (!doWrite) f->reads_.push_back({Bytes(out, out + (out ? outLen : 0)), *inLen});

  Reply r;
  bool have = false;
  // In a combined call the responder sees the bytes just written, in a read-only call those of the
  // last write.
  if (f->responder_) have = f->responder_(f->lastWritten_, &r);
  if (!have) {
    if (f->replies_.empty()) {
      ADD_FAILURE() << "FakeTransport: read with an empty script";
      return DEV_RET_TIMEOUT;
    }
    r = std::move(f->replies_.front());
    f->replies_.pop_front();
  }
  // A queued error is used up by this read; the caller's buffer and length stay as they were.
  if (r.ret != DEV_RET_OK) return r.ret;
  // A reply longer than the buffer is cut: 20 bytes into 16 deliver 16, and the other 4 are lost
  // with the reply.
  const uint64_t n = std::min<uint64_t>(r.bytes.size(), *inLen);
  if (n) std::memcpy(in, r.bytes.data(), n);
  *inLen = n;
  return DEV_RET_OK;
}

DevRet FakeTransport::Reset(void* conn, void*, uint8_t* answer, uint64_t* answerLen) {
  auto* f = static_cast<FakeTransport*>(conn);
  if (f == nullptr) return DEV_RET_ARGUMENTBAD;
  ++f->resets_;
  if (answerLen == nullptr) return DEV_RET_OK;
  // A null buffer asks for the size and succeeds; a short one fails but also learns it: with a
  // 4-byte answer, *answerLen goes from 2 to 4.
  if (answer == nullptr || *answerLen < f->resetAnswer.size()) {
    *answerLen = f->resetAnswer.size();
    return answer == nullptr ? DEV_RET_OK : DEV_RET_BUFFER_TOO_SMALL;
  }
  if (!f->resetAnswer.empty()) std::memcpy(answer, f->resetAnswer.data(), f->resetAnswer.size());
  *answerLen = f->resetAnswer.size();
  return DEV_RET_OK;
}

}  // namespace vesktest
