#include "FakeVkFp.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "uafcore/client/VkFp.h"

namespace fakevkfp {
namespace {

// Function-local: VkFpFuncInit runs during the daemon's static
// initialisation, before this unit's own statics might be built.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> calls;
  int verifyStatus = 5701;
  int retryCount = 0;
  int enrollStatus = 5111;
  bool holdDeviceEvent = false;
  bool announce = getenv("FAKEVKFP_ANNOUNCE") != nullptr;
};

State& S() {
  static State* state = new State;  // never destroyed: calls may come during exit
  return *state;
}

void Count(const char* name) {
  State& s = S();
  bool announce;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.calls[name];
    announce = s.announce;
  }
  if (announce) {
    const std::string line = std::string("fakevkfp: ") + name + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
  }
}

}  // namespace

int Calls(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.calls.find(name);
  return it == s.calls.end() ? 0 : it->second;
}

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.clear();
  s.verifyStatus = 5701;
  s.retryCount = 0;
  s.enrollStatus = 5111;
  s.holdDeviceEvent = false;
  s.cv.notify_all();
}

void SetVerifyStatus(int status, int retryCount) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.verifyStatus = status;
  s.retryCount = retryCount;
}

void SetEnrollStatus(int status) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.enrollStatus = status;
}

void HoldDeviceEvent(bool hold) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.holdDeviceEvent = hold;
  s.cv.notify_all();
}

void AnnounceCalls(bool on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.announce = on;
}

}  // namespace fakevkfp

using fakevkfp::Count;
using fakevkfp::S;

extern "C" {

void VkFpFuncInit() { Count("VkFpFuncInit"); }
void VkFpFuncUnInit() { Count("VkFpFuncUnInit"); }
int VkFpCoreProcess(int, const char*, char*) { Count("VkFpCoreProcess"); return 0; }
void VkFpCancel() { Count("VkFpCancel"); }
int VkFpCheckState() { Count("VkFpCheckState"); return 0; }
int VkFpSetUUID(const char*) { Count("VkFpSetUUID"); return 0; }
int VkFpGetUUID(char*) { Count("VkFpGetUUID"); return 0; }
int VkFpEnroll(const char*, int) { Count("VkFpEnroll"); return 0; }
int VkFpVerify() { Count("VkFpVerify"); return 0; }
int VkFpRemoveAll() { Count("VkFpRemoveAll"); return 0; }
int VkFpRemove(const char*, int, int) { Count("VkFpRemove"); return 0; }
int VkFpGetEnrollNum(int* count) {
  Count("VkFpGetEnrollNum");
  if (count != nullptr) *count = 0;
  return 0;
}
int VkFpGetFpInfo(finger_list_info*, int* count) {
  Count("VkFpGetFpInfo");
  if (count != nullptr) *count = 0;
  return 0;
}
int VkFpEnrollStatus() {
  Count("VkFpEnrollStatus");
  std::lock_guard<std::mutex> lock(S().mu);
  return S().enrollStatus;
}
int VkFpGetDeviceID(char*, char*) { Count("VkFpGetDeviceID"); return 0; }
int VkFpReset() { Count("VkFpReset"); return 0; }
int VkFpGetVerifystatus(int* retryCount) {
  Count("VkFpGetVerifystatus");
  std::lock_guard<std::mutex> lock(S().mu);
  if (retryCount != nullptr) *retryCount = S().retryCount;
  return S().verifyStatus;
}
int VkFpQuerryReg(int, userinfo_list*, int* count) {
  Count("VkFpQuerryReg");
  if (count != nullptr) *count = 0;
  return 0;
}
int VkFpDelReg(int, const char*, const char*) { Count("VkFpDelReg"); return 0; }
int VkFpOtpGenKey(const char*, char*, int) { Count("VkFpOtpGenKey"); return 0; }
int VkFpOtpDhKeyOpt(int, char*, int) { Count("VkFpOtpDhKeyOpt"); return 0; }
int VkFpGetOtpAuthData(char*) { Count("VkFpGetOtpAuthData"); return 0; }
int VkFpPubRegister(int, const char*, const char*, char*, int) { Count("VkFpPubRegister"); return 0; }
int VkFpPubDecData(const char*, const char*, char*, int* length) {
  Count("VkFpPubDecData");
  if (length != nullptr) *length = 0;
  return 0;
}
int VkFpPubSign(const char*, const char*, fpData_List*, char*, int) { Count("VkFpPubSign"); return 0; }
int VkFpCertCheckUserInfo(const char*, const char*) { Count("VkFpCertCheckUserInfo"); return 0; }
int VkFpCertRestoreCert(const char*, const char*) { Count("VkFpCertRestoreCert"); return 0; }
int VkFpGetVerifyID() { Count("VkFpGetVerifyID"); return 0; }
void VkFpDeviceEvent() {
  fakevkfp::State& s = S();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait(lock, [&] { return !s.holdDeviceEvent; });
  }
  Count("VkFpDeviceEvent");
}

}  // extern "C"
