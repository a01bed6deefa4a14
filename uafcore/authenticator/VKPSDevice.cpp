#include "uafcore/authenticator/VKPSDevice.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Base64.h"
#include "utils/Helpers.h"
#include "utils/Log.h"
#include "utils/Sm3.h"

using namespace fpcode;

namespace {

constexpr uint32_t kNameMax = VESK_FINGERDEV_NAME_MAX;
constexpr uint64_t kIndexLimit = 256;  // the module names templates by one byte
constexpr char kFeaturePrefix[] = "pubReg";

int ToCode(long r) { return static_cast<int>(static_cast<uint32_t>(r)); }

// A record of the device library, released by its own Delete function.
template <class T>
class Owned {
 public:
  explicit Owned(std::function<void(T*)> release) : release_(std::move(release)) {}
  ~Owned() {
    if (p_ != nullptr) release_(p_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T** out() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
  std::function<void(T*)> release_;
};

// The authenticator's commands that only read (its information, the
// applications and registrations, the UUID and extension data, a feature's
// decryption): safe to send again when the mouse missed the reply. The
// command's tag is its first two bytes, little-endian.
bool IsRepeatableFidoCommand(const unsigned char* cmd, uint32_t len) {
  if (len < 2) return false;
  switch (cmd[0] | cmd[1] << 8) {
    case asmcore::TAG_UAFV1_GETINFO_CMD:
    case asmcore::TAG_UAFV1_GET_APPIDS_CMD:
    case asmcore::TAG_UAFV1_GET_REGISTRATIONS_CMD:
    case asmcore::TAG_VK_GET_UUID_CMD:
    case asmcore::TAG_VK_GET_DATA_CMD:
    case asmcore::TAG_VK_PUB_DEC_FEATURE_CMD:
      return true;
    default:
      return false;
  }
}

bool PublicMouse(int32_t type) {
  return type == VESK_FINGERDEV_DEVTYPE_WBF_MOC || type == VESK_FINGERDEV_DEVTYPE_HID_MOC ||
         type == VESK_FINGERDEV_DEVTYPE_WBF_MOC2;
}

// A failed call that the module answered with a status of its own: it
// refused the command, and the connection still works. A call the mouse
// left unanswered or its operation's cancel cut (the connection takes
// nothing more then), or whose transfer failed, has no such answer.
bool ModuleRefused(int code) {
  return code != 0 && code != kNoDevice && code != kUserCancel && code != kCommunicateFail;
}

// An opening's failure: a time-out there is the mouse's silence, never a
// finger's time-out, so it reads as no device.
int OpeningFailure(int code) { return code == 0 || code == kDevTimeout ? kNoDevice : code; }

bool EnrollContinues(int c, bool feature) {
  switch (c) {
    case kWaiting:
    case kNoFinger:
    case kNotFullFinger:
    case kBadImage:
    case kRedundant:
    case kGoodFinger:
    case kWaitFingerOff:
    case kNotFullFingerAccept:
    case kSimilar:
      return true;
    case kMultiFinger:
      return !feature;
    default:
      return false;
  }
}

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

std::atomic<int> g_commandSeconds{VKPSDevice::kCommandSeconds};

void Wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

}  // namespace

int VKPSDevice::CommandSeconds() { return g_commandSeconds.load(); }

void VKPSDevice::SetCommandSecondsForTests(int seconds) {
  g_commandSeconds = seconds > 0 ? seconds : kCommandSeconds;
}

VKPSDevice::VKPSDevice(std::shared_ptr<FingerDevApi> api)
    : VKDevice(kTypeMouse), m_api(std::move(api)), m_fingerState(kStarted) {}

VKPSDevice::~VKPSDevice() {
  CloseDevice();
  Wipe(m_pubFeature);
}

template <class F>
int VKPSDevice::CallLocked(const Wait& wait, F&& f) {
  if (m_devHandle == nullptr) return kNoDevice;
  // The operation's token, held for the call: the library asks it while
  // the call waits.
  const vesk::cancel::Token token = OperationToken();
  // A command that fails once its operation was cancelled ends as the
  // cancel; a poll's progress codes are its own.
  const auto failed = [&](int code) {
    return (wait.cancellable || code == kNoDevice) && token->Cancelled() ? kUserCancel : code;
  };
  if (m_unanswered) {  // a silent mouse is not waited for twice
    NoteDeviceFailure();
    return failed(kNoDevice);
  }
  // Cancelled before it started: nothing is sent, and the connection stays
  // fit for the abort the flow sends next.
  const bool cancellable = wait.cancellable && !(wait.cleanUp && token->Cancelled());
  const int seconds = wait.seconds > 0 ? wait.seconds : cancellable ? CommandSeconds() : kPollSeconds;
  // What the polls read says so, as for a cancel the loops took.
  if (cancellable && token->Cancelled()) return Fail(kUserCancel);
  for (int attempt = 1;; ++attempt) {
    FingerDevCallContext ctx =
        cancellable ? CancellableCallContext(seconds, token.get()) : BoundedCallContext(seconds);
    const auto start = std::chrono::steady_clock::now();
    const int ret = ToCode(f(m_devHandle, static_cast<void*>(&ctx)));
    if (ret == kDevOpCancel && token->Cancelled()) {
      // The command may still run on the module, and its answer would meet
      // the next one: nothing more goes over this connection.
      m_unanswered = true;
      WriteLog("a call was left at its operation's cancel; no further call on this connection");
      return Fail(kUserCancel);
    }
    if (ret == 0) return 0;
    if (ret != kDevTimeout || std::chrono::steady_clock::now() - start < kUnansweredAfter) return failed(ret);
    // A cancel is never made to wait for a second try.
    if (attempt < wait.attempts && !token->Cancelled()) {
      WriteLog("the device missed a reply; asked once more");
      continue;
    }
    m_unanswered = true;
    NoteDeviceFailure();
    WriteLog("the device left a call unanswered; no further call on this connection");
    return failed(kNoDevice);
  }
}

template <class F>
int VKPSDevice::Call(const Wait& wait, F&& f) {
  std::lock_guard<std::mutex> lock(m_callMutex);
  return CallLocked(wait, std::forward<F>(f));
}

template <class F>
int VKPSDevice::Poll(F&& f) {
  return Call(kPoll, std::forward<F>(f));
}

int VKPSDevice::Fail(int code) {
  m_fingerState = code;
  return code;
}

void VKPSDevice::Abort() {
  Call(kAbortCall, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->AbortFP(h, ctx); });
}

void VKPSDevice::ForgetConnection() {
  m_devHandle = nullptr;
  m_connected = false;
  m_unanswered = false;
}

int VKPSDevice::ClearFeatureSlots() {
  std::vector<Record> recs;
  std::vector<uint64_t> unread;
  int ret = ListFeatureSlots(&recs, &unread);
  if (ret != 0) return ret;
  for (uint64_t index : unread) {
    WriteLog("feature slot %u could not be read; the next opening tries again", static_cast<unsigned>(index));
  }
  for (const Record& r : recs) {
    // An ordinary finger someone put in a feature slot is not ours to delete.
    if (!IsFeatureName(r.name.c_str())) continue;
    VESK_FingerDev_FPRecord one{};
    one.index = r.index;
    ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->DeleteFP(h, ctx, &one, 1); });
    if (ret != 0 && !ModuleRefused(ret)) return ret;
    if (ret != 0) {
      WriteLog("feature template in slot %u could not be deleted: %s; the next opening tries again",
               static_cast<unsigned>(r.index), getReturnString(ret));
      continue;
    }
    WriteLog("feature template left by an earlier flow removed from slot %u", static_cast<unsigned>(r.index));
  }
  return 0;
}

bool VKPSDevice::IsFeatureName(const char* name) {
  if (name == nullptr) return false;
  const size_t prefix = sizeof kFeaturePrefix - 1;
  if (std::strncmp(name, kFeaturePrefix, prefix) != 0) return false;
  for (const char* p = name + prefix; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// ---- connection -------------------------------------------------------

int VKPSDevice::OpenDevice() {
  WriteLog("VKPSDevice OpenDevice start ");
  CloseDevice();  // never two connections, never a leftover one
  m_fingerState = kStarted;

  uint64_t count = 0;
  if (m_api->EnumDevice(nullptr, &count) != 0) {
    WriteLog(" VESK_FingerDev_EnumDevice error ..");
    return Fail(kEnumFail);
  }
  if (count == 0) {
    WriteLog(" VESK_FingerDev_EnumDevice nDevCount == 0 ..");
    return Fail(kNoDevice);
  }
  std::vector<VESK_FingerDev_DevRecord> list(count);
  uint64_t listed = count;
  if (m_api->EnumDevice(list.data(), &listed) != 0) {
    WriteLog(" VESK_FingerDev_EnumDevice pElementList error ..");
    return Fail(kEnumFail);
  }
  list.resize(std::min(listed, count));

  // A working mouse before one in its loader.
  const VESK_FingerDev_DevRecord* chosen = nullptr;
  for (const auto& d : list) {
    std::printf("Device: name: %.*s, type: %d\n", VESK_FINGERDEV_DEVNAME_SIZE, d.name, d.type);
    if (chosen == nullptr && PublicMouse(d.type)) chosen = &d;
  }
  for (const auto& d : list) {
    if (chosen == nullptr && d.type == VESK_FINGERDEV_DEVTYPE_HID_LOADER) chosen = &d;
  }
  if (chosen == nullptr) {
    WriteLog(" VESK_FingerDev_EnumDevice nFinalCount == 0 ..");
    return Fail(kNoDevice);
  }

  m_api->StopSystemService();
  WriteLog("  VESK_FingerDev_StopSystemService ..");

  {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // An opening waits for a slow module as any command does, and its
    // operation's cancel ends it as soon.
    const vesk::cancel::Token token = OperationToken();
    FingerDevCallContext ctx = CancellableCallContext(CommandSeconds(), token.get());
    const auto failure = [&](int code) { return token->Cancelled() ? kUserCancel : OpeningFailure(code); };
    VESK_FingerDev_Handle* handle = nullptr;
    int ret = ToCode(m_api->Connect(chosen, &ctx, &handle));
    if (ret != 0 || handle == nullptr) {
      WriteLog("  VESK_FingerDev_Connect error..");
      return Fail(failure(ret));
    }
    VESK_FingerDev_DevInfo info{};
    ret = ToCode(m_api->GetDeviceInfo(handle, &ctx, &info));
    if (ret != 0) {
      WriteLog("  VESK_FingerDev_GetDeviceInfo error..");
      m_api->DisConnect(handle, &ctx);  // no half-open connection stays behind
      return Fail(failure(ret));
    }
    ForgetConnection();
    m_devHandle = handle;
    m_connected = true;
    m_startIndex = kFirstIndex;
    std::memcpy(m_cosVersion, info.cosVersion, sizeof m_cosVersion);
    std::memcpy(m_serial, info.idBlock, sizeof m_serial);
    m_maxIndex = info.templateCapacity;
    m_opened = 1;
    std::printf("m_startIndex = [%u]: m_maxIndex = [%u]\n", m_startIndex.load(), m_maxIndex.load());
    WriteLog("Connect Device  success");
    m_api->SetMultiFingerFlag(handle, &ctx, 0);
  }
  // A feature template never outlives its flow: one left behind (the mouse
  // fell silent, the process ended) goes here. One the module refuses to
  // delete stays for a later opening, and the mouse keeps working: the
  // verification never passes on a feature slot. Only a connection that
  // ended (or a module that cannot list) fails the opening.
  const int cleared = ClearFeatureSlots();
  if (cleared != 0) {
    WriteLog("the feature slots could not be cleared: %s", getReturnString(cleared));
    CloseDevice();
    return Fail(cleared);
  }
  return 0;
}

int VKPSDevice::CloseDevice() {
  std::lock_guard<std::mutex> lock(m_callMutex);
  if (m_devHandle == nullptr) return 0;
  WriteLog("VKPSDevice CloseDevice start ");
  // A close never waits for a mouse its operation has given up on.
  const vesk::cancel::Token token = OperationToken();
  FingerDevCallContext ctx = CancellableCallContext(CommandSeconds(), token.get());
  m_api->DisConnect(m_devHandle, &ctx);
  ForgetConnection();
  std::memset(m_cosVersion, 0, sizeof m_cosVersion);
  std::memset(m_serial, 0, sizeof m_serial);
  m_opened = 0;
  m_lastVerifyId = 0;
  WriteLog("DisConnect Device  success");
  return 0;
}

int VKPSDevice::TransmitCmd(const unsigned char* in, uint32_t inLen, unsigned char* out, uint32_t* outLen) {
  if (in == nullptr || out == nullptr || outLen == nullptr) {
    WriteLog("  pbInput or other input ptr is NULL ..");
    return kArgumentBad;
  }
  if (*outLen < kTransmitMinCapacity) {
    WriteLog("  *pdwOutputLen is small than 2048 ..");
    return kArgumentBad;
  }
  uint64_t got = *outLen;
  const int ret = Call(IsRepeatableFidoCommand(in, inLen) ? kRepeatable : kCommand,
                       [&](VESK_FingerDev_Handle* h, void* ctx) {
                         // A repeated command starts from the whole reply buffer again.
                         got = *outLen;
                         return m_api->SendFidoCommand(h, ctx, in, inLen, out, &got);
                       });
  // The authenticator's own refusals come inside a reply: a failed
  // exchange is the device's.
  if (ret != 0 && ret != kUserCancel) NoteDeviceFailure();
  if (ret == kNoDevice) {
    WriteLog("  *m_devHandle is NULL or disconnect with devices ..");
    return ret;
  }
  if (ret != 0) {
    WriteLog(" VESK_FingerDev_SendFidoCommand return error  .. %s", getReturnString(ret));
    return ret;
  }
  if (got > *outLen) return kReceiveDataInvalid;  // never more than the buffer holds
  *outLen = static_cast<uint32_t>(got);
  WriteLog(" VESK_FingerDev_SendFidoCommand return success  ..");
  return 0;
}

int VKPSDevice::GetFingerStatus() {
  const int state = m_fingerState.load();
  std::printf("m_fingerState (0x%x) is %s \n", static_cast<unsigned>(state), getReturnString(state));
  return FingerStatusOf(state);
}

// ---- lists ------------------------------------------------------------

int VKPSDevice::ListRecords(std::vector<Record>* out, const Wait& wait) {
  out->clear();
  uint64_t count = 0;
  int ret = Call(wait, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->GetFPList(h, ctx, nullptr, &count); });
  if (ret != 0) return ret;
  if (count == 0) return 0;
  if (count > kIndexLimit) return kReceiveDataInvalid;
  Owned<VESK_FingerDev_FPRecord> recs([&, count](VESK_FingerDev_FPRecord* p) { m_api->DeleteFPRecords(p, count); });
  ret = ToCode(m_api->NewFPRecords(count, recs.out()));
  if (ret != 0) return ret;
  uint64_t listed = count;
  ret = Call(wait, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->GetFPList(h, ctx, recs.get(), &listed); });
  if (ret != 0) return ret;
  if (listed > count) return kReceiveDataInvalid;
  std::printf("recordCount is %u \n", static_cast<unsigned>(listed));
  for (uint64_t i = 0; i < listed; ++i) {
    const VESK_FingerDev_FPRecord& r = recs.get()[i];
    out->push_back(Record{r.index, std::string(r.name, strnlen(r.name, sizeof r.name))});
  }
  return 0;
}

int VKPSDevice::ListFeatureSlots(std::vector<Record>* out, std::vector<uint64_t>* unread, const Wait& wait) {
  out->clear();
  unread->clear();
  // Room for every index a template can have: the list is read in one call.
  std::vector<uint64_t> indexes(kIndexLimit);
  uint64_t count = 0;
  int ret = Call(wait, [&](VESK_FingerDev_Handle* h, void* ctx) {
    count = indexes.size();
    return m_api->GetFPIndexList(h, ctx, indexes.data(), &count);
  });
  if (ret == kBufferTooSmall) return kReceiveDataInvalid;  // more templates than indexes
  if (ret != 0) return ret;
  if (count > indexes.size()) return kReceiveDataInvalid;
  for (uint64_t i = 0; i < count; ++i) {
    if (!IsFeatureSlot(indexes[i])) continue;
    VESK_FingerDev_FPRecord rec{};
    ret = Call(wait, [&](VESK_FingerDev_Handle* h, void* ctx) {
      rec = VESK_FingerDev_FPRecord{};
      rec.index = indexes[i];
      return m_api->GetFingerName(h, ctx, &rec);
    });
    if (ret == kReceiveDataInvalid) {
      rec.name[0] = '\0';  // a name without an end names no feature
    } else if (ModuleRefused(ret)) {
      unread->push_back(indexes[i]);
      continue;
    } else if (ret != 0) {
      return ret;
    }
    out->push_back(Record{indexes[i], std::string(rec.name, strnlen(rec.name, sizeof rec.name))});
  }
  return 0;
}

int VKPSDevice::GetFingerListInfo(finger_list_info* list, int capacity, int* count) {
  if (count == nullptr || (list != nullptr && capacity < 0)) return kArgumentBad;
  std::vector<Record> recs;
  const int ret = ListRecords(&recs);
  if (ret == kNoDevice) WriteLog("m_devHandle  == NULL");
  if (ret != 0) return ret;
  int kept = 0;
  for (const Record& r : recs) {
    if (r.index < kFirstIndex) continue;
    if (list != nullptr && kept < capacity) {
      finger_list_info& e = list[kept];
      std::memset(&e, 0, sizeof e);
      const size_t len = std::min<size_t>(r.name.size(), FINGER_LIST_NAME_MAX);
      e.index = static_cast<uint32_t>(r.index);
      e.nameLen = static_cast<uint32_t>(len);
      std::memcpy(e.name, r.name.data(), len);
    }
    ++kept;
  }
  *count = kept;
  if (list != nullptr && kept > capacity) return kBufferTooSmall;  // filled what fits
  return 0;
}

int VKPSDevice::isFingerEnrolled() {
  int count = 0;
  if (GetFingerListInfo(nullptr, 0, &count) != 0) {
    WriteLog("VESK_FingerDev_GetFPList return error");
    return 0;
  }
  return count > 0 ? 1 : 0;
}

int VKPSDevice::GetLastVerifyID() { return static_cast<int>(m_lastVerifyId.load()); }

int VKPSDevice::CheckEnrolledName(const unsigned char* alias, uint32_t aliasLen) {
  std::vector<Record> recs;
  const int ret = ListRecords(&recs);
  if (ret != 0) return ret;
  for (const Record& r : recs) {
    if (r.name.size() == aliasLen && std::memcmp(r.name.data(), alias, aliasLen) == 0) {
      WriteLog("CheckEnrolledName aliasName already existed  .. ");
      return Fail(kNameExisted);
    }
  }
  return 0;
}

int VKPSDevice::GetNextEnrolledIndex(uint32_t* next) {
  const uint32_t max = std::min<uint32_t>(m_maxIndex.load(), kIndexLimit);
  if (max <= kFirstIndex) return kMaxCount;  // the device has no ordinary range
  std::vector<Record> recs;
  const int ret = ListRecords(&recs);
  if (ret != 0) return ret;
  std::vector<bool> used(kIndexLimit, false);
  for (const Record& r : recs) {
    if (r.index < kIndexLimit) used[r.index] = true;
  }
  for (uint32_t i = kFirstIndex; i < max; ++i) {
    if (i >= kFeatureIndex && i < kFeatureIndex + kFeatureSlots) continue;  // feature slots
    if (!used[i]) {
      *next = i;
      WriteLog("GetFingerListInfo find nextindex success *nextIndex =%u", i);
      return 0;
    }
  }
  WriteLog("GetFingerListInfo find nextindex error");
  return kStorageFull;
}

// ---- enrolment --------------------------------------------------------

int VKPSDevice::RunEnrollLoop(const char* who, bool feature) {
  const long start = getCurrentTime();
  int prev = kUnknown;
  int accepted = 0;
  for (;;) {
    if (OperationCancelled()) {
      WriteLog("%s cancelled ", who);
      Abort();
      return Fail(kUserCancel);
    }
    if (checkTimeOut(enrollTimeOut, getCurrentTime(), start)) {
      WriteLog("%s enrollTimeOut > %d s ", who, enrollTimeOut);
      Abort();
      return Fail(kEnrollTimeout);
    }
    VESK_FingerDev_FPRecord result{};
    const int c = Poll([&](VESK_FingerDev_Handle* h, void* ctx) {
      return m_api->GetEnrollFPState(h, ctx, &result);
    });
    if (c != prev) {
      m_fingerState = c;
      WriteLog("VESK_FingerDev_GetEnrollFPState return %s \n", getReturnString(c));
    }
    if (c == kGoodFinger) {
      WriteLog("VESK_RET_DEV_FP_GOOD_FINGER ++ ");
      ++accepted;
    } else if (accepted > 0 && (c == kWaiting || (!feature && c == kMultiFinger))) {
      m_fingerState = kProgressFirst + std::min(accepted - 1, kProgressLast - kProgressFirst);
    }
    prev = c;
    if (c == kOk) {
      WriteLog("%s return success ", who);
      m_fingerState = kOk;
      return kOk;
    }
    if (EnrollContinues(c, feature)) continue;
    // Only 0 completes an enrolment; anything else ends it.
    WriteLog("%s failed %s", who, getReturnString(c));
    Abort();
    return Fail(OperationCancelled() ? kUserCancel : c);
  }
}

int VKPSDevice::EnrollFingerPrint(const unsigned char* alias, uint32_t aliasLen) {
  if (alias == nullptr || aliasLen == 0) {
    WriteLog("EnrollFingerPrint aliasName == NULL");
    return Fail(kArgumentBad);
  }
  // A name the device cannot hold whole is refused, never cut.
  if (aliasLen > kNameMax || std::memchr(alias, 0, aliasLen) != nullptr) return Fail(kArgumentBad);
  {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_devHandle == nullptr) {
      WriteLog("m_devHandle  == NULL");
      return Fail(kNoDevice);
    }
  }
  m_fingerState = kStarted;

  uint32_t index = 0;
  int ret = GetNextEnrolledIndex(&index);
  if (ret == kUserCancel) Abort();  // a cancelled flow aborts the module, whenever its cancel came
  if (ret != 0) return Fail(ret);
  if (index < m_startIndex.load() || index > m_maxIndex.load()) {
    WriteLog("index is too small or large!");
    return Fail(kMaxCount);
  }
  ret = CheckEnrolledName(alias, aliasLen);
  if (ret == kUserCancel) Abort();
  if (ret != 0) return Fail(ret);
  ret = CheckEnrolledFinger();
  if (ret == kOk) {
    WriteLog("CheckEnrolledFinger finger has been enrolled.. ");
    return Fail(kDataExisted);
  }
  if (ret == kEnrollTimeout || ret == kUserCancel || ret == kNoDevice) return Fail(ret);

  const std::string name(reinterpret_cast<const char*>(alias), aliasLen);
  Owned<VESK_FingerDev_EnrollFPMessage> msg([&](VESK_FingerDev_EnrollFPMessage* p) { m_api->DeleteEnrollFPMessage(p); });
  ret = ToCode(m_api->NewEnrollFPMessage(index, name.c_str(), msg.out()));
  if (ret != 0) return Fail(ret);
  Abort();
  ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->EnrollFP(h, ctx, msg.get()); });
  if (ret != 0) {
    WriteLog("VESK_FingerDev_EnrollFP return error %s", getReturnString(ret));
    return Fail(ret);
  }
  return RunEnrollLoop("EnrollFingerPrint", false);
}

// ---- verification -----------------------------------------------------

int VKPSDevice::StartVerify(uint64_t first, uint64_t count, const unsigned char* selfData) {
  Owned<VESK_FingerDev_VerifyFPMessage> msg([&](VESK_FingerDev_VerifyFPMessage* p) { m_api->DeleteVerifyFPMessage(p); });
  int ret = ToCode(m_api->NewVerifyFPMessage_Range(first, count, selfData, VESK_FINGERDEV_SELFDATA_SIZE, msg.out()));
  if (ret != 0) {
    WriteLog("VESK_FingerDev_NewVerifyFPMessage_Range return error ");
    return ret;
  }
  ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->VerifyFP(h, ctx, msg.get()); });
  if (ret != 0) WriteLog("VESK_FingerDev_VerifyFP return error %s", getReturnString(ret));
  // A cancelled operation aborts the module, whenever its cancel came.
  if (ret == kUserCancel) Abort();
  return ret;
}

int VKPSDevice::RunVerifyLoop(const char* who, std::vector<uint64_t>* matched) {
  Owned<VESK_FingerDev_VerifyFPResult> results(
      [&](VESK_FingerDev_VerifyFPResult* p) { m_api->DeleteVerifyFPResults(p, kVerifyResults); });
  int ret = ToCode(m_api->NewVerifyFPResults(kVerifyResults, results.out()));
  if (ret != 0) {
    WriteLog("VESK_FingerDev_NewVerifyFPResults return error ");
    Abort();
    return Fail(ret);
  }
  const long start = getCurrentTime();
  int prev = kUnknown;
  for (;;) {
    if (OperationCancelled()) {
      WriteLog("%s cancelled ", who);
      Abort();
      return Fail(kUserCancel);
    }
    if (checkTimeOut(verifyTimeOut, getCurrentTime(), start)) {
      WriteLog("%s verifyTimeOut > %d s ", who, verifyTimeOut);
      Abort();
      return Fail(kEnrollTimeout);
    }
    uint64_t count = kVerifyResults;
    const int c = Poll([&](VESK_FingerDev_Handle* h, void* ctx) {
      return m_api->GetVerifyFPState(h, ctx, results.get(), &count);
    });
    const bool final = c != kWaiting && c != kWaitFingerOff;
    m_fingerState = c;
    if (c != prev || final) {
      WriteLog("VESK_FingerDev_GetVerifyFPState %s \n", getReturnString(c));
      prev = c;
    }
    if (!final) continue;
    if (c == kOk) {
      if (count == 0 || count > static_cast<uint64_t>(kVerifyResults)) return Fail(kReceiveDataInvalid);
      matched->clear();
      for (uint64_t i = 0; i < count; ++i) matched->push_back(results.get()[i].record.index);
      return kOk;
    }
    WriteLog("VESK_FingerDev_GetVerifyFPState failed .. ");
    // An abort from the cancel path ends the poll with the device's code.
    return Fail(OperationCancelled() ? kUserCancel : c);
  }
}

int VKPSDevice::VerifyFingerPrint(const unsigned char* selfData, uint32_t len) {
  m_lastVerifyId = 0;
  {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_devHandle == nullptr) {
      WriteLog("m_devHandle  == NULL");
      return Fail(kNoDevice);
    }
  }
  m_fingerState = kStarted;
  if (selfData == nullptr || len != VESK_FINGERDEV_SELFDATA_SIZE) return Fail(kArgumentBad);
  const uint32_t max = m_maxIndex.load();
  if (max <= kFirstIndex) return Fail(kArgumentBad);  // no ordinary range to match
  int ret = StartVerify(kFirstIndex, max - kFirstIndex, selfData);
  if (ret != 0) return Fail(ret);
  std::vector<uint64_t> matched;
  ret = RunVerifyLoop("VerifyFingerPrint", &matched);
  if (ret != kOk) return ret;
  // The range spans the feature slots: a feature template there belongs to
  // a server's user, never to the mouse's owner, and its match is no match.
  const auto owner = std::find_if(matched.begin(), matched.end(), [](uint64_t i) { return !IsFeatureSlot(i); });
  if (owner == matched.end()) {
    WriteLog("VerifyFingerPrint matched only a feature slot");
    return Fail(kNoMatch);
  }
  m_lastVerifyId = static_cast<uint32_t>(*owner);
  m_fingerState = kOk;
  WriteLog("VerifyFingerPrint return success ");
  return kOk;
}

int VKPSDevice::CheckEnrolledFinger() {
  const unsigned char zeros[VESK_FINGERDEV_SELFDATA_SIZE] = {};
  const int ret = VerifyFingerPrint(zeros, sizeof zeros);
  if (ret == kNoMatch) m_fingerState = kWaitFingerOff;
  return ret;
}

int VKPSDevice::CancelFingerPrint() {
  if (!m_connected.load()) {
    WriteLog("m_devHandle  == NULL");
    return kNoDevice;
  }
  m_fingerState = kUserCancel;
  // Never a device call from here: the operation's own thread reads the
  // mark between its calls and sends the abort.
  CancelOperation();
  return 0;
}

// ---- deletes ----------------------------------------------------------

int VKPSDevice::DeleteFingerPrint(uint32_t index, const unsigned char* alias, uint32_t aliasLen) {
  uint64_t count = 0;
  int ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->GetFPList(h, ctx, nullptr, &count); });
  if (ret != 0) return ret;
  if (count == 0) return 0;
  if (alias == nullptr) {
    // Only the explicit "all" form deletes every finger.
    if (aliasLen != 0) return kArgumentBad;
    return Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->DeleteFP(h, ctx, nullptr, 0); });
  }
  if (index == 0) {
    WriteLog("index < 1 \n");
    return kArgumentBad;
  }
  std::vector<Record> recs;
  ret = ListRecords(&recs);
  if (ret != 0) return ret;
  for (const Record& r : recs) {
    if (r.index != index || r.name.size() < aliasLen || std::memcmp(r.name.data(), alias, aliasLen) != 0) continue;
    WriteLog("finded index && alainame finger .. ");
    VESK_FingerDev_FPRecord one{};
    one.index = r.index;
    return Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->DeleteFP(h, ctx, &one, 1); });
  }
  WriteLog("DeleteFingerPrint success  ");
  return 0;
}

int VKPSDevice::DeleteImportFinger(uint32_t count, uint32_t first) {
  // Only feature slots hold what this deletes: their names alone are read.
  std::vector<Record> recs;
  std::vector<uint64_t> unread;
  int ret = ListFeatureSlots(&recs, &unread, kCleanUp);
  if (ret != 0) return ret;
  if (recs.empty()) return 0;
  if (first <= kFirstIndex) {
    WriteLog("index < 1 \n");
    return kArgumentBad;
  }
  for (uint64_t i = first; i < static_cast<uint64_t>(first) + count; ++i) {
    for (const Record& r : recs) {
      // Only feature templates; an ordinary finger is never touched here.
      if (r.index != i || !IsFeatureName(r.name.c_str())) continue;
      WriteLog("finded fpIndex finger .. ");
      VESK_FingerDev_FPRecord one{};
      one.index = r.index;
      ret = Call(kCleanUp, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->DeleteFP(h, ctx, &one, 1); });
      if (ret != 0) return ret;
    }
  }
  WriteLog("DeleteImportFinger success  ");
  return 0;
}

// ---- fingerprint features ---------------------------------------------

int VKPSDevice::CheckFeatureSlots(uint32_t first, uint32_t count) {
  std::vector<Record> recs;
  std::vector<uint64_t> unread;
  const int ret = ListFeatureSlots(&recs, &unread);
  if (ret != 0) return ret;
  // A slot whose name the module will not tell may hold an ordinary finger.
  for (uint64_t index : unread) {
    if (index >= first && index < static_cast<uint64_t>(first) + count) {
      WriteLog("feature slot %u cannot be read", static_cast<unsigned>(index));
      return kMaxCount;
    }
  }
  for (const Record& r : recs) {
    if (r.index >= first && r.index < static_cast<uint64_t>(first) + count && !IsFeatureName(r.name.c_str())) {
      WriteLog("feature slot %u holds an ordinary finger", static_cast<unsigned>(r.index));
      return kMaxCount;
    }
  }
  return 0;
}

int VKPSDevice::ExportFeature(uint64_t index) {
  VESK_FingerDev_FPRecord rec{};
  rec.index = index;
  Owned<VESK_FingerDev_FingerBackupRecord> backup([&](VESK_FingerDev_FingerBackupRecord* p) {
    if (p->templateData != nullptr) OPENSSL_cleanse(p->templateData, VESK_FINGERDEV_TEMPLATE_SIZE);
    m_api->DeleteFingerBackupRecords(p, 1);
  });
  int ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) {
    return m_api->ExportFingerBackupData(h, ctx, &rec, 1, backup.out());
  });
  if (ret == 0 && (backup.get() == nullptr || backup->templateData == nullptr || backup->templateLen == 0 ||
                   backup->templateLen > VESK_FINGERDEV_TEMPLATE_SIZE)) {
    ret = kReceiveDataInvalid;
  }
  if (ret != 0) {
    WriteLog("PubEnrollFinger VESK_FingerDev_ExportFingerBackupData return err  ");
  } else {
    CBase64::Encode(backup->templateData, static_cast<unsigned long>(backup->templateLen), m_pubFeature);
  }
  // The enrolled feature never stays on the device: if the mouse does not
  // answer now, the next opening deletes it.
  if (Call(kCleanUp, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->DeleteFP(h, ctx, &rec, 1); }) != 0) {
    WriteLog("PubEnrollFinger: the feature stays until the next opening");
  }
  return ret;
}

int VKPSDevice::PubEnrollFinger() {
  Wipe(m_pubFeature);
  {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_devHandle == nullptr) {
      WriteLog("m_devHandle  == NULL");
      return Fail(kNoDevice);
    }
  }
  m_fingerState = kStarted;
  int ret = CheckFeatureSlots(kFeatureIndex, 1);
  if (ret != 0) return Fail(ret);
  Owned<VESK_FingerDev_EnrollFPMessage> msg([&](VESK_FingerDev_EnrollFPMessage* p) { m_api->DeleteEnrollFPMessage(p); });
  ret = ToCode(m_api->NewEnrollFPMessage(kFeatureIndex, kFeaturePrefix, msg.out()));
  if (ret != 0) return Fail(ret);
  Abort();
  ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) { return m_api->EnrollFP(h, ctx, msg.get()); });
  if (ret != 0) return Fail(ret);
  ret = RunEnrollLoop("PubEnrollFinger", true);
  if (ret == kOk) {
    ret = ExportFeature(kFeatureIndex);
    if (ret != 0) Wipe(m_pubFeature);
    m_fingerState = ret;
  }
  WriteLog("VKPSDevice PubEnrollFinger end ");
  return ret;
}

int VKPSDevice::ImportFeature(uint32_t index, const std::vector<unsigned char>& tmpl) {
  Owned<VESK_FingerDev_FingerBackupRecord> rec([&](VESK_FingerDev_FingerBackupRecord* p) {
    if (p->templateData != nullptr) OPENSSL_cleanse(p->templateData, VESK_FINGERDEV_TEMPLATE_SIZE);
    m_api->DeleteFingerBackupRecords(p, 1);
  });
  int ret = ToCode(m_api->NewFingerBackupRecords(1, rec.out()));
  if (ret != 0 || rec.get() == nullptr || rec->templateData == nullptr) {
    WriteLog("VKPSDevice:: VESK_FingerDev_NewFingerBackupRecords error");
    return ret != 0 ? ret : kUnknown;
  }
  std::memcpy(rec->templateData, tmpl.data(), tmpl.size());
  rec->templateLen = tmpl.size();
  std::snprintf(rec->name, sizeof rec->name, "%s%u", kFeaturePrefix, index);
  std::memcpy(rec->record.name, rec->name, sizeof rec->record.name);
  rec->record.index = index;
  std::memset(rec->hash, 0, sizeof rec->hash);
  ret = Call(kCommand, [&](VESK_FingerDev_Handle* h, void* ctx) {
    return m_api->ImportFingerBackupData(h, ctx, rec.get(), 1);
  });
  if (ret == 0) WriteLog("VKPSDevice::PTStoreFinger success");
  return ret;
}

int VKPSDevice::PubVerifyFeature(const std::vector<std::string>& features, std::string& hash) {
  m_fingerState = kStarted;
  if (features.empty()) {
    WriteLog("VKPSDevice:: listSize <= 0");
    return Fail(kUnknown);
  }
  if (features.size() > kFeatureSlots) return Fail(kArgumentBad);
  {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_devHandle == nullptr) return Fail(kNoDevice);
  }
  // Every feature is decoded whole before the first one goes to the device.
  std::vector<std::vector<unsigned char>> templates;
  std::vector<std::vector<unsigned char>> hashes;
  auto wipeAll = [&]() {
    for (auto& t : templates) Wipe(t);
  };
  for (const std::string& f : features) {
    std::vector<unsigned char> buf(VESK_FINGERDEV_TEMPLATE_SIZE, 0);
    unsigned long len = buf.size();
    if (CBase64::Decode(f, buf.data(), &len) != 1 || len == 0) {
      Wipe(buf);
      wipeAll();
      WriteLog("VKPSDevice:: feature does not decode into a template");
      return Fail(kArgumentBad);
    }
    buf.resize(len);
    std::vector<unsigned char> digest(32);
    sm3(buf.data(), static_cast<int>(buf.size()), digest.data());
    templates.push_back(std::move(buf));
    hashes.push_back(std::move(digest));
  }
  const uint32_t n = static_cast<uint32_t>(templates.size());
  int result = CheckFeatureSlots(kFeatureIndex, n);
  for (uint32_t i = 0; result == 0 && i < n; ++i) result = ImportFeature(kFeatureIndex + i, templates[i]);
  wipeAll();

  for (int attempt = 1; result == 0; ++attempt) {
    m_fingerState = kStarted;
    const unsigned char zeros[VESK_FINGERDEV_SELFDATA_SIZE] = {};
    result = StartVerify(kFeatureIndex, kFeatureSlots, zeros);
    if (result != 0) break;
    std::vector<uint64_t> results;
    result = RunVerifyLoop("PubVerifyFeature", &results);
    const uint64_t matched = results.empty() ? 0 : results.front();
    if (result == kNoMatch && attempt < kPubVerifyAttempts) {
      WriteLog("goto Retry PubVerifyFeature  .. ");
      result = 0;
      continue;
    }
    if (result == kNoMatch) {
      WriteLog("VESK_FingerDev_GetVerifyFPState VESK_RET_DEV_FP_COMMON_ERROR tryReAuth .. ");
    } else if (result == kOk) {
      // Only the hashes of the features given; a stale slot is no match.
      if (matched >= kFeatureIndex && matched - kFeatureIndex < n) {
        CBase64::Encode(hashes[matched - kFeatureIndex].data(), 32, hash);
        WriteLog("PubVerifyFeature return success ");
      } else {
        result = kNoMatch;
      }
    }
    break;
  }
  m_fingerState = result;
  WriteLog("PubVerifyFeature end  ");
  // Imported features never stay on the device. Left for the next opening
  // (of this process or another) when the mouse does not answer now.
  if (DeleteImportFinger(n, kFeatureIndex) != 0) WriteLog("PubVerifyFeature: features stay until the next opening");
  return result;
}
