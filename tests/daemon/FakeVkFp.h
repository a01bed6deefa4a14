// A counting stand-in for libuafcore's exported VkFp* API, for the daemon's
// tests: every call is counted (and, with FAKEVKFP_ANNOUNCE set in the
// environment, announced on standard output as "fakevkfp: <name>", so a
// test can count calls in another process), results and output texts are
// settable, the text arguments of the last call are kept, and any
// function can be held at its entry (a latch) until released, as the real
// library holds an operation while it waits for a finger.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakevkfp {

// How often the named function ("VkFpDeviceEvent", ...) was called.
int Calls(const std::string& name);
// Calls of the named function begun, a call waiting at a hold included.
int Entered(const std::string& name);
// Counted as a call: a cancel token handed to a call (RunWithCancel) was
// marked, before the call or while it ran.
constexpr char kTokenMarked[] = "cancel token marked";
// Clears counts, arguments, results, outputs and lists, and releases every
// held function.
void Reset();

// What the status queries answer.
void SetVerifyStatus(int status, int retryCount);
void SetEnrollStatus(int status);

// The code the named function returns (default 0).
void SetResult(const std::string& name, int code);
// The text the named function writes into its output buffer on success.
// Outputs: "VkFpCoreProcess", "VkFpGetUUID", "VkFpGetDeviceID" (the
// identifier), "VkFpGetDeviceID.version", "VkFpOtpGenKey",
// "VkFpPubRegister", "VkFpPubDecData", "VkFpPubSign". Functions with a
// capacity answer 5001 when the text does not fit it with a zero after it.
// A VkFpSetUUID that succeeds sets the output of "VkFpGetUUID" to its text.
void SetOutput(const std::string& name, const std::string& text);
// The length VkFpPubDecData reports (default: the output's length).
void SetDecodedLength(int length);

// The fingers VkFpGetFpInfo lists and the count it reports.
struct Finger {
  uint32_t index;
  std::string name;
};
void SetFingers(const std::vector<Finger>& fingers, int reportedCount);
// The registrations VkFpQuerryReg lists and the count it reports.
struct Registration {
  std::string appID;
  std::vector<std::pair<std::string, std::string>> keys;  // key ID, user name
  int reportedKeyCount;
};
void SetRegistrations(const std::vector<Registration>& records, int reportedCount);

// Arguments of the last call of the named function, as texts (numbers in
// decimal; VkFpPubSign adds the count and each feature it was given).
std::vector<std::string> Args(const std::string& name);

// While held, the named function waits at its entry.
void Hold(const std::string& name);
// The same for the calls from one thread only; the others run on.
void HoldOnThread(const std::string& name, std::thread::id thread);
void Release(const std::string& name);
// While so held, the named function waits at its entry until its call's
// cancel token (RunWithCancel) is marked, before its entry or after, or
// until a VkFpCancel that comes after its entry (an earlier one is
// dropped: the library gives an operation of its own a fresh token), then
// returns code; Release lets it run on as usual.
void HoldUntilCancel(const std::string& name, int code);
// Waits until a call of the named function is waiting at its entry. The
// bound is a minute: only a broken run meets it, however slow the host.
bool WaitUntilHeld(const std::string& name, int timeoutMs = 60000);

// While on, VkFpEnroll and VkFpPubRegister move the enrolment state as the
// library does: 5111 once the call starts (after a hold at its entry), its
// result as a poll reads it when it ends, before it returns. Off after Reset.
void ModelEnrollState(bool on);
// While held, the named function (VkFpEnroll, VkFpPubRegister) waits
// after it set its final state, before it returns: WaitUntilHeld and
// Release take the name with ".return" added.
void HoldReturn(const std::string& name);

// While held, VkFpDeviceEvent waits (as the real one waits for the
// library lock during an operation).
void HoldDeviceEvent(bool hold);

// Write "fakevkfp: <name>\n" to standard output on every call.
void AnnounceCalls(bool on);

}  // namespace fakevkfp
