/*
 * Stands in for the fingerprint library in the daemon's tests: the C functions at the end record
 * their calls and return what a test has set. A call passes through Enter, which may hold it, then
 * keeps its arguments, counts it and picks the result; enrolling calls also pass through Leave.
 * Tests steer and inspect this from other threads through the Set, Hold, Release and reading
 * functions. Everything goes through one State with one mutex and one condition variable, and
 * Reset puts it back between tests.
 */
#include "FakeVkFp.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "uafcore/authenticator/CancelToken.h"
#include "uafcore/client/VkFp.h"

namespace fakevkfp {
namespace {

constexpr int kTooLong = 5001;
// The same value enrollStatus starts with in State and gets in Reset.
constexpr int kEnrollStarted = 5111;
// Added to a function's name to make a separate entry in held, so a call can be stopped at its
// start and at its return independently. Release needs the name with the suffix to end the second
// kind.
constexpr char kReturnSuffix[] = ".return";

bool IsEnrolment(const char* name) {
  return std::strcmp(name, "VkFpEnroll") == 0 || std::strcmp(name, "VkFpPubRegister") == 0;
}

// Function-local: VkFpFuncInit runs during the daemon's static
// initialisation, before this unit's own statics might be built.
struct State {
  // Guards the fields below. Calls that are held and tests that wait for them share cv, which is
  // why changes are announced with notify_all.
  std::mutex mu;
  std::condition_variable cv;
  // Counted after a hold has ended, so a held call shows in entered but not yet here.
  std::map<std::string, int> calls;
  std::map<std::string, int> entered;  // calls begun, counted before any hold
  // A name without an entry returns 0, the success code.
  std::map<std::string, int> results;
  std::map<std::string, std::string> outputs;
  // Keeps the arguments of the latest call for each name.
  std::map<std::string, std::vector<std::string>> args;
  std::set<std::string> held;
  std::map<std::string, std::thread::id> heldOnThread;
  // Names of calls blocked at this moment; WaitUntilHeld watches it.
  std::set<std::string> waiting;
  std::map<std::string, int> untilCancel;  // name -> code once cancelled
  int cancels = 0;
  // Bumped by Reset: a cancel sent or a token marked for a call an earlier
  // test left (a stop leaves it to end on its own) counts for none after it.
  uint64_t epoch = 0;
  int verifyStatus = 5701;
  int retryCount = 0;
  int enrollStatus = 5111;
  // A negative value means that VkFpPubDecData reports the real length.
  int decodedLength = -1;
  bool modelEnroll = false;
  std::vector<Finger> fingers;
  // Kept apart from the vector's size, so a test can report a count that differs from the entries
  // given; registrationCount works the same way.
  int fingerCount = 0;
  std::vector<Registration> registrations;
  int registrationCount = 0;
  // Taken from the environment so it can be on from the first call, before a test could switch it
  // on. Reset leaves it alone.
  bool announce = getenv("FAKEVKFP_ANNOUNCE") != nullptr;
};

State& S() {
  static State* state = new State;  // never destroyed: calls may come during exit
  return *state;
}

// The token RunWithCancel handed to the calls of this thread, or null.
thread_local const vesk::cancel::Token* t_handed = nullptr;

// A thread may have no token handed to it, and a handed token may itself be empty; both count as
// not cancelled.
bool HandedCancelled() { return t_handed != nullptr && *t_handed && (*t_handed)->Cancelled(); }

void Count(const char* name) {
  State& s = S();
  bool announce;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.calls[name];
    announce = s.announce;
  }
  // Written after the lock is released, so a slow reader of standard output does not block the
  // other calls. write skips stdio buffering, so the line is out at once.
  if (announce) {
    const std::string line = std::string("fakevkfp: ") + name + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
  }
}

// Entry of a fake function: waits while held, keeps the arguments, counts
// the call and gives the result to return.
int Enter(const char* name, std::vector<std::string> arguments = {}) {
  State& s = S();
  bool cancelled = false;
  int cancelledCode = 0;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    ++s.entered[name];
    // Looked up afresh on each wake-up, so a hold can be lifted by Release or Reset while the call
    // sleeps. A hold bound to a thread stops that thread alone.
    const auto heldHere = [&] {
      auto it = s.heldOnThread.find(name);
      return s.held.count(name) != 0 || (it != s.heldOnThread.end() && it->second == std::this_thread::get_id());
    };
    if (heldHere()) {
      // Has to be marked and announced before sleeping, or WaitUntilHeld would not see the call
      // arrive.
      s.waiting.insert(name);
      s.cv.notify_all();
      s.cv.wait(lock, [&] { return !heldHere(); });
      s.waiting.erase(name);
    }
    if (s.untilCancel.count(name) != 0) {
      // As the library: a VkFpCancel counts only once the call has
      // started; the token handed to it counts whenever it was marked.
      const int before = s.cancels;
      s.waiting.insert(name);
      s.cv.notify_all();
      // Three things end this wait: a cancel newer than the start of the call, a marked token, or
      // the removal of the entry by Release or Reset.
      s.cv.wait(lock, [&] { return s.cancels != before || HandedCancelled() || s.untilCancel.count(name) == 0; });
      s.waiting.erase(name);
      // If the entry is still there, the call was cancelled and returns its code; after
      // HoldUntilCancel(name, 7) a VkFpCancel makes it return 7. If it is gone, the call goes on
      // to its normal result.
      auto it = s.untilCancel.find(name);
      cancelled = it != s.untilCancel.end();
      if (cancelled) cancelledCode = it->second;
    }
    // Stored after the holds, so while a call is held Args still gives those of the call before
    // it.
    s.args[name] = std::move(arguments);
    if (s.modelEnroll && IsEnrolment(name)) s.enrollStatus = kEnrollStarted;
  }
  // Count locks the same mutex, which is not recursive, so the block above has to end first.
  Count(name);
  std::lock_guard<std::mutex> lock(s.mu);
  if (cancelled) return cancelledCode;
  // Looked up after the hold, so a result set while the call was waiting still applies. A cancel
  // code goes before it.
  auto it = s.results.find(name);
  return it == s.results.end() ? 0 : it->second;
}

// The end of an enrolling call: its final state, then a hold before it
// returns.
int Leave(const char* name, int result) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  // Set before the hold, so a test can see the state where the enrolment has ended by its status
  // while the call itself has not yet returned.
  if (s.modelEnroll) s.enrollStatus = result;
  const std::string held = std::string(name) + kReturnSuffix;
  if (s.held.count(held) != 0) {
    s.waiting.insert(held);
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return s.held.count(held) == 0; });
    s.waiting.erase(held);
  }
  return result;
}

// Returns a copy, because the map may change once the lock is released.
std::string Output(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.outputs.find(name);
  return it == s.outputs.end() ? std::string() : it->second;
}

// Copies the text without a zero, never past size - 1 bytes.
void CopyOut(const std::string& text, char* out, size_t size) {
  // The end of the text depends on the caller having zeroed the buffer. size must be at least 1,
  // and size 4 takes at most 3 characters.
  memcpy(out, text.data(), std::min(text.size(), size - 1));
}

// With a capacity: the text and its zero must fit.
int CopyWithCapacity(int result, const std::string& text, char* out, int capacity) {
  // A failed call leaves the buffer untouched.
  if (result != 0) return result;
  // Ten characters need a capacity of 11. Room for the zero is demanded although the copy does not
  // write it.
  if (capacity <= 0 || text.size() >= static_cast<size_t>(capacity)) return kTooLong;
  memcpy(out, text.data(), text.size());
  return 0;
}

}  // namespace

int Calls(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.calls.find(name);
  return it == s.calls.end() ? 0 : it->second;
}

// Exceeds Calls by the calls that have begun but are still held.
int Entered(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.entered.find(name);
  return it == s.entered.end() ? 0 : it->second;
}

// Leaves waiting alone, since the blocked calls take out their own entries when they wake. The
// final notify wakes them; they find their holds gone and continue with the defaults.
void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.clear();
  s.entered.clear();
  s.results.clear();
  s.outputs.clear();
  s.args.clear();
  s.held.clear();
  s.heldOnThread.clear();
  s.untilCancel.clear();
  s.cancels = 0;
  // Makes cancels and token marks that began before this point recognisable as old.
  ++s.epoch;
  s.verifyStatus = 5701;
  s.retryCount = 0;
  s.enrollStatus = 5111;
  s.decodedLength = -1;
  s.modelEnroll = false;
  s.fingers.clear();
  s.fingerCount = 0;
  s.registrations.clear();
  s.registrationCount = 0;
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

void SetResult(const std::string& name, int code) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.results[name] = code;
}

void SetOutput(const std::string& name, const std::string& text) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.outputs[name] = text;
}

void SetDecodedLength(int length) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.decodedLength = length;
}

void SetFingers(const std::vector<Finger>& fingers, int reportedCount) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fingers = fingers;
  s.fingerCount = reportedCount;
}

void SetRegistrations(const std::vector<Registration>& records, int reportedCount) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.registrations = records;
  s.registrationCount = reportedCount;
}

std::vector<std::string> Args(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.args.find(name);
  return it == s.args.end() ? std::vector<std::string>() : it->second;
}

// Stops calls that come to the check from now on; one that is already past it runs on.
void Hold(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.held.insert(name);
}

// Keeps one thread per name, so a second call for the same name replaces the first.
void HoldOnThread(const std::string& name, std::thread::id thread) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.heldOnThread[name] = thread;
}

// Lifts each kind of hold on the name. A call waiting for a cancel then ends with its normal
// result and not with the cancel code.
void Release(const std::string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.held.erase(name);
  s.heldOnThread.erase(name);
  s.untilCancel.erase(name);
  s.cv.notify_all();
}

void HoldUntilCancel(const std::string& name, int code) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.untilCancel[name] = code;
}

// True as soon as the call is blocked, false on timeout. A test that sends VkFpCancel should wait
// here first, because a cancel sent before the call started does not end it.
bool WaitUntilHeld(const std::string& name, int timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.waiting.count(name) != 0; });
}

void ModelEnrollState(bool on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.modelEnroll = on;
}

// Works for the functions that end through Leave, VkFpEnroll and VkFpPubRegister.
void HoldReturn(const std::string& name) { Hold(name + kReturnSuffix); }

void HoldDeviceEvent(bool hold) {
  if (hold) {
    Hold("VkFpDeviceEvent");
  } else {
    Release("VkFpDeviceEvent");
  }
}

void AnnounceCalls(bool on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.announce = on;
}

}  // namespace fakevkfp

namespace vesk {
namespace cancel {

// As the library's: the token goes to the calls this thread makes; its
// marking is counted (kTokenMarked) and wakes a call held until cancel.
void RunWithCancel(const Token& token, const std::function<void()>& call) {
  fakevkfp::State& s = fakevkfp::S();
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    epoch = s.epoch;
  }
  // The epoch is captured by value, so a mark that arrives after a Reset is ignored. Taking the
  // lock before the notify means a call cannot miss the wake-up between testing its condition and
  // going to sleep.
  token->OnCancel([&s, epoch] {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.epoch != epoch) return;
    ++s.calls[fakevkfp::kTokenMarked];
    s.cv.notify_all();
  });
  // Remembered so that a nested RunWithCancel gives the outer token back when it ends.
  const Token* outer = fakevkfp::t_handed;
  // A mark after the call returned reaches no call.
  struct Restore {
    const Token& token;
    const Token* outer;
    // Runs when call throws as well. It puts the outer token back and replaces the callback with
    // an empty one.
    ~Restore() {
      fakevkfp::t_handed = outer;
      token->OnCancel({});
    }
  } restore{token, outer};
  fakevkfp::t_handed = &token;
  call();
}

}  // namespace cancel
}  // namespace vesk

using fakevkfp::CopyOut;
using fakevkfp::CopyWithCapacity;
using fakevkfp::Enter;
using fakevkfp::Output;
using fakevkfp::S;

extern "C" {

void VkFpFuncInit() { Enter("VkFpFuncInit"); }
void VkFpFuncUnInit() { Enter("VkFpFuncUnInit"); }
int VkFpCoreProcess(int, const char* request, char* response) {
  const int result = Enter("VkFpCoreProcess", {request});
  if (result == 0) CopyOut(Output("VkFpCoreProcess"), response, kVkFpResponseSize);
  return result;
}
// The epoch is read before Enter because Enter may hold this call. If a Reset comes meanwhile, the
// cancel belongs to an earlier test and must not end a call of the new one.
void VkFpCancel() {
  fakevkfp::State& s = S();
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    epoch = s.epoch;
  }
  Enter("VkFpCancel");
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.epoch != epoch) return;
  ++s.cancels;
  s.cv.notify_all();
}
int VkFpCheckState() { return Enter("VkFpCheckState"); }
// A UUID stored is what the next read gives, as on the device.
int VkFpSetUUID(const char* uuid) {
  const int result = Enter("VkFpSetUUID", {uuid});
  if (result == 0) fakevkfp::SetOutput("VkFpGetUUID", uuid);
  return result;
}
int VkFpGetUUID(char* uuid) {
  const int result = Enter("VkFpGetUUID");
  if (result == 0) CopyOut(Output("VkFpGetUUID"), uuid, kVkFpUuidSize);
  return result;
}
int VkFpEnroll(const char* alias, int aliasLen) {
  // Records the alias cut to the given length, that length, and the length up to the zero, so a
  // test can check that they agree: "ab" with 2 gives "ab", "2", "2".
  const int result = Enter("VkFpEnroll", {std::string(alias, static_cast<size_t>(aliasLen)),
                                          std::to_string(aliasLen), std::to_string(strlen(alias))});
  return fakevkfp::Leave("VkFpEnroll", result);
}
int VkFpVerify() { return Enter("VkFpVerify"); }
int VkFpRemoveAll() { return Enter("VkFpRemoveAll"); }
int VkFpRemove(const char* alias, int aliasLen, int index) {
  return Enter("VkFpRemove", {alias, std::to_string(aliasLen), std::to_string(index)});
}
// Reports 0 whatever SetFingers was given.
int VkFpGetEnrollNum(int* count) {
  const int result = Enter("VkFpGetEnrollNum");
  if (count != nullptr) *count = 0;
  return result;
}
int VkFpGetFpInfo(finger_list_info* list, int* count) {
  const int result = Enter("VkFpGetFpInfo");
  // Locked only after Enter has returned, since Enter takes the same mutex. The list is filled
  // even when the result is an error.
  std::lock_guard<std::mutex> lock(S().mu);
  const size_t n = std::min(S().fingers.size(), kVkFpFingerListCount);
  for (size_t i = 0; i < n; ++i) {
    list[i].index = S().fingers[i].index;
    const std::string& name = S().fingers[i].name;
    // Longer names are cut to the field; nameLen carries the length, as no zero is written.
    const size_t len = std::min(name.size(), static_cast<size_t>(FINGER_LIST_NAME_MAX));
    list[i].nameLen = static_cast<uint32_t>(len);
    memcpy(list[i].name, name.data(), len);
  }
  *count = S().fingerCount;
  return result;
}
int VkFpEnrollStatus() {
  // Entered for the count and the holds; its result is dropped and the status comes from the
  // state.
  Enter("VkFpEnrollStatus");
  std::lock_guard<std::mutex> lock(S().mu);
  return S().enrollStatus;
}
int VkFpGetDeviceID(char* identifier, char* version) {
  const int result = Enter("VkFpGetDeviceID");
  if (result == 0) {
    CopyOut(Output("VkFpGetDeviceID"), identifier, kVkFpDeviceIdSize);
    // The version has an output of its own, set under the name with ".version" added.
    CopyOut(Output("VkFpGetDeviceID.version"), version, kVkFpVersionSize);
  }
  return result;
}
int VkFpReset() { return Enter("VkFpReset"); }
int VkFpGetVerifystatus(int* retryCount) {
  Enter("VkFpGetVerifystatus");
  std::lock_guard<std::mutex> lock(S().mu);
  if (retryCount != nullptr) *retryCount = S().retryCount;
  return S().verifyStatus;
}
int VkFpQuerryReg(int, userinfo_list* list, int* count) {
  const int result = Enter("VkFpQuerryReg");
  std::lock_guard<std::mutex> lock(S().mu);
  const size_t n = std::min(S().registrations.size(), kVkFpRegistrationCount);
  for (size_t r = 0; r < n; ++r) {
    const auto& rec = S().registrations[r];
    list[r].appID = rec.appID;
    // The count the test chose, which may differ from the number of keys filled in below.
    list[r].keyCount = rec.reportedKeyCount;
    const size_t keys = std::min(rec.keys.size(), static_cast<size_t>(kUserInfoKeyCount));
    for (size_t k = 0; k < keys; ++k) {
      list[r].keyIDs[k] = rec.keys[k].first;
      list[r].userNames[k] = rec.keys[k].second;
    }
  }
  *count = S().registrationCount;
  return result;
}
int VkFpDelReg(int, const char* appID, const char* keyID) { return Enter("VkFpDelReg", {appID, keyID}); }
int VkFpOtpGenKey(const char* userName, char* key, int capacity) {
  const int result = Enter("VkFpOtpGenKey", {userName, std::to_string(capacity)});
  return CopyWithCapacity(result, Output("VkFpOtpGenKey"), key, capacity);
}
int VkFpOtpDhKeyOpt(int operation, char* key, int capacity) {
  // The key goes in as an argument and is recorded; nothing is written back to the buffer.
  return Enter("VkFpOtpDhKeyOpt", {std::to_string(operation), key, std::to_string(capacity)});
}
int VkFpGetOtpAuthData(char*) { return Enter("VkFpGetOtpAuthData"); }
int VkFpPubRegister(int mode, const char* userName, const char* alias, char* assertion, int capacity) {
  const int result = Enter("VkFpPubRegister", {std::to_string(mode), userName, alias, std::to_string(capacity)});
  // The copy is made before Leave, so the assertion is already in place while the return is held,
  // and a text that is too long also becomes the final enrolment status.
  return fakevkfp::Leave("VkFpPubRegister", CopyWithCapacity(result, Output("VkFpPubRegister"), assertion, capacity));
}
int VkFpPubDecData(const char* userName, const char* encrypted, char* feature, int* length) {
  const int result = Enter("VkFpPubDecData", {userName, encrypted});
  if (result != 0) return result;
  // Adding the input makes the result differ for different inputs: output "F:" with "abc" gives
  // "F:abc" and length 5, unless SetDecodedLength has set another length.
  const std::string text = Output("VkFpPubDecData") + encrypted;
  CopyOut(text, feature, kVkFpFeatureSize);
  std::lock_guard<std::mutex> lock(S().mu);
  *length = S().decodedLength >= 0 ? S().decodedLength : static_cast<int>(text.size());
  return 0;
}
int VkFpPubSign(const char* challenge, const char* userName, fpData_List* features, char* assertion,
                int capacity) {
  std::vector<std::string> args = {challenge, userName, std::to_string(features->count)};
  // Bounded by the array as well as by the count, which is recorded as given. strnlen covers a
  // feature that fills its slot without a zero.
  for (int i = 0; i < features->count && i < kFpDataFeatureCount; ++i) {
    args.emplace_back(features->feature[i], strnlen(features->feature[i], kFpDataFeatureSize));
  }
  const int result = Enter("VkFpPubSign", args);
  if (result == 0) CopyOut(Output("VkFpPubSign"), assertion, static_cast<size_t>(capacity));
  return result;
}
int VkFpCertCheckUserInfo(const char*, const char*) { return Enter("VkFpCertCheckUserInfo"); }
int VkFpCertRestoreCert(const char*, const char*) { return Enter("VkFpCertRestoreCert"); }
int VkFpGetVerifyID() { return Enter("VkFpGetVerifyID"); }
void VkFpDeviceEvent() { Enter("VkFpDeviceEvent"); }

}  // extern "C"
