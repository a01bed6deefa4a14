// A counting stand-in for libuafcore's exported VkFp* API, for the daemon's
// tests: every call is counted (and, with FAKEVKFP_ANNOUNCE set in the
// environment, announced on standard output as "fakevkfp: <name>", so a
// test can count calls in another process), results are settable, and
// VkFpDeviceEvent can be made to block until released.
#pragma once

#include <string>

namespace fakevkfp {

// How often the named function ("VkFpDeviceEvent", ...) was called.
int Calls(const std::string& name);
// Clears the counts and restores the default results.
void Reset();

// What the status queries answer.
void SetVerifyStatus(int status, int retryCount);
void SetEnrollStatus(int status);

// While held, VkFpDeviceEvent waits (as the real one waits for the
// library lock during an operation).
void HoldDeviceEvent(bool hold);

// Write "fakevkfp: <name>\n" to standard output on every call.
void AnnounceCalls(bool on);

}  // namespace fakevkfp
