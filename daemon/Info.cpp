/*
 * Holds process-wide state in static members, and makes random bytes and their hex text.
 * Verification status and try count are fetched from the library on each read and kept as a copy.
 * The enrolment status is the library's state corrected by what was noted of the running or last
 * enrolment: BeginEnrolment and EndEnrolment bracket it, GetEnrollStatus is polled between and
 * after them, and m_enrollMu covers the fields they share.
 */
#include "daemon/Info.h"

#include <cstring>
#include <random>

#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"

namespace {

constexpr int kRandomBytes = 16;
constexpr int kRandomLimit = 128;

// The states after which an enrolment goes on: the module asking the user
// (a poor image, touch, hold, lift), started and the captures, a partial
// image.
constexpr int kEnrollProgress[][2] = {{5103, 5106}, {uafhost::kEnrollStarting, 5115}, {5122, 5122}};

// Both ends of a range count: 5115 is progress, 5116 is not, and 5122 stands alone.
bool IsEnrollProgress(int state) {
  for (const auto& range : kEnrollProgress) {
    if (state >= range[0] && state <= range[1]) return true;
  }
  return false;
}

}  // namespace

std::string CInfo::m_strAppID;
std::string CInfo::m_strUserName;
std::string CInfo::m_strDeviceID;
std::string CInfo::m_strAkVersion;
std::string CInfo::m_strLoginKeyID;
std::string CInfo::m_strRandom;
std::string CInfo::m_pubFeature;
std::atomic<int> CInfo::m_ProcessStatus{uafhost::kProcessVerifying};
std::atomic<bool> CInfo::m_enrollStart{false};
std::mutex CInfo::m_enrollMu;
bool CInfo::m_enrollPending = false;
// The last progress state a poll saw, repeated while a pending enrolment's library state is
// anything else.
int CInfo::m_enrollShown = uafhost::kEnrollStarting;
int CInfo::m_enrollFailure = 0;
// The library's state when the failure was noted; the failure is shown only while the library
// still reports it.
int CInfo::m_enrollFailureBase = 0;
std::atomic<int> CInfo::m_FpTryCount{0};
std::atomic<int> CInfo::m_deviceType{0};
std::atomic<unsigned char> CInfo::m_FpID{0};
unsigned char CInfo::m_FpIDList[5] = {0, 0, 0, 0, 0};
std::atomic<bool> CInfo::m_IsDeviceOpen{true};
std::atomic<bool> CInfo::m_IsNeedReGetInfo{false};
std::atomic<bool> CInfo::isHttpsAlive{false};

void CInfo::SetAppID(std::string text) { m_strAppID = std::move(text); }
std::string CInfo::GetAppID() { return m_strAppID; }
void CInfo::SetUserName(std::string text) { m_strUserName = std::move(text); }
std::string CInfo::GetUser(bool) { return m_strUserName; }
void CInfo::SetDeviceID(std::string text) { m_strDeviceID = std::move(text); }
std::string CInfo::GetDeviceID() { return m_strDeviceID; }
void CInfo::SetAkVersion(std::string text) { m_strAkVersion = std::move(text); }
std::string CInfo::GetAkVersion() { return m_strAkVersion; }
void CInfo::SetLoginKeyID(std::string text) { m_strLoginKeyID = std::move(text); }
std::string CInfo::GetLoginKeyID() { return m_strLoginKeyID; }
void CInfo::SetRandomStr(std::string text) { m_strRandom = std::move(text); }
void CInfo::SetPubFeature(std::string text) { m_pubFeature = std::move(text); }
std::string CInfo::GetPubFeature() { return m_pubFeature; }

void CInfo::SetProcessStatus(int status) { m_ProcessStatus.store(status); }
// Asks the library anew, so a value from SetProcessStatus lasts only until this call.
int CInfo::GetProcessStatus() {
  const int status = VkFpGetVerifystatus(nullptr);
  m_ProcessStatus.store(status);
  return status;
}

int CInfo::GetEnrollStatus() {
  std::lock_guard<std::mutex> guard(m_enrollMu);
  int status = VkFpEnrollStatus();
  if (m_enrollPending) {
    if (IsEnrollProgress(status)) {
      m_enrollShown = status;
    } else {
      // A state outside the progress ranges is held back until EndEnrolment: after 5105, a 5120
      // still reads as 5105.
      status = m_enrollShown;
    }
  } else if (m_enrollFailure != 0) {
    // With a failure noted at library state 5120, polls return the failure while the library stays
    // there. The first poll that sees another state clears it for good, even if 5120 comes back.
    if (status == m_enrollFailureBase) {
      status = m_enrollFailure;
    } else {
      m_enrollFailure = 0;  // a later operation moved the library's state
    }
  }
  return status;
}

void CInfo::BeginEnrolment(bool reachesLibrary) {
  std::lock_guard<std::mutex> guard(m_enrollMu);
  m_enrollPending = reachesLibrary;
  m_enrollShown = uafhost::kEnrollStarting;
  // An enrolment that does not reach the library leaves an earlier failure on show.
  if (reachesLibrary) m_enrollFailure = 0;
  SetEnrollStart(true);
}

void CInfo::EndEnrolment(int failure) {
  std::lock_guard<std::mutex> guard(m_enrollMu);
  // 0 notes no failure and leaves an existing one alone. The failure is stored under the same lock
  // that ends the pending state, so no poll falls between the two.
  if (failure != 0) {
    m_enrollFailure = failure;
    m_enrollFailureBase = VkFpEnrollStatus();
  }
  m_enrollPending = false;
  SetEnrollStart(false);
}

// Leaves m_enrollPending alone, so during a pending enrolment the noted state stays hidden until
// EndEnrolment.
void CInfo::NoteFinalState(int state) {
  std::lock_guard<std::mutex> guard(m_enrollMu);
  m_enrollFailure = state;
  m_enrollFailureBase = VkFpEnrollStatus();
}

// The release store pairs with the acquire load in GetEnrollStart, which reads the flag without
// m_enrollMu.
void CInfo::SetEnrollStart(bool running) { m_enrollStart.store(running, std::memory_order_release); }
bool CInfo::GetEnrollStart() { return m_enrollStart.load(std::memory_order_acquire); }

void CInfo::SetFpTryCount(int count) { m_FpTryCount.store(count); }
int CInfo::GetFpTryCount() {
  // The library writes the count through a plain int; the member is atomic.
  int count = 0;
  VkFpGetVerifystatus(&count);
  m_FpTryCount.store(count);
  return count;
}

void CInfo::SetDeviceType(int type) { m_deviceType.store(type); }
int CInfo::GetDeviceType() { return m_deviceType.load(); }
void CInfo::SetFpVerifyID(unsigned char id) { m_FpID.store(id); }
unsigned char CInfo::GetFpVerifyID() { return m_FpID.load(); }
void CInfo::SetUserFpIDList(const unsigned char* ids) {
  // Reads four bytes, so ids must hold at least four; null keeps the old list.
  if (ids != nullptr) std::memcpy(m_FpIDList, ids, 4);
}
const unsigned char* CInfo::GetUserFpIDList() { return m_FpIDList; }
void CInfo::SetDeviceStatus(bool open) { m_IsDeviceOpen.store(open); }
bool CInfo::GetDeviceStatus() { return m_IsDeviceOpen.load(); }
void CInfo::SetReGetInfoStatus(bool needed) { m_IsNeedReGetInfo.store(needed); }
bool CInfo::GetReGetInfoStatus() { return m_IsNeedReGetInfo.load(); }
void CInfo::SetHttpsStatus(bool alive) { isHttpsAlive.store(alive); }
bool CInfo::GetHttpsStatus() { return isHttpsAlive.load(); }

// With renew, 16 random bytes become 32 hex characters that replace the stored text; otherwise the
// last stored text is returned.
std::string CInfo::GetRandomStr(bool renew) {
  if (renew) {
    unsigned char bytes[kRandomBytes] = {0};
    char hex[2 * kRandomBytes] = {0};
    int hexLen = 0;
    GetRandom(kRandomBytes, bytes);
    // The hex text has no terminating zero, so its length must go with it.
    if (asciiToHex(bytes, kRandomBytes, hex, &hexLen) == 1) m_strRandom.assign(hex, static_cast<size_t>(hexLen));
  }
  return m_strRandom;
}

// Writes at most 128 bytes: for a count of 200 the rest of out is untouched. The result is 0 even
// when null or a count below 1 writes nothing.
int CInfo::GetRandom(int count, unsigned char* out) {
  if (out == nullptr || count <= 0) return 0;
  if (count > kRandomLimit) count = kRandomLimit;
  unsigned char buf[kRandomLimit] = {0};
  std::random_device device("default");
  std::mt19937 gen(device());
  for (int i = 0; i < count; i += 4) {
    uint32_t word = gen();
    // The second condition cuts the last word short: for a count of 6, the second word gives only
    // bytes 4 and 5.
    for (int b = 0; b < 4 && i + b < count; ++b) {
      buf[i + b] = static_cast<unsigned char>(word & 0xFF);  // least significant byte first
      word >>= 8;
    }
  }
  std::memcpy(out, buf, static_cast<size_t>(count));
  return 0;
}

// The caller provides room for 2 * len characters; on a result of 0 neither out nor outLen is
// written.
int CInfo::asciiToHex(const unsigned char* data, int len, char* out, int* outLen) {
  if (len <= 0 || data == nullptr || out == nullptr || outLen == nullptr) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  std::memset(out, 0, static_cast<size_t>(len) * 2);
  for (int i = 0; i < len; ++i) {
    // High half first: 0x3A becomes '3', then 'A'.
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  *outLen = 2 * len;
  return 1;
}
