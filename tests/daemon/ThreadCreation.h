// Thread creation under a test's control, for the daemon's paths where a
// thread cannot start or starts before its creator has gone on: this test
// executable's pthread_create forwards to the sanitizer's interceptor or
// the C library's unless a failure is armed. Every thread of the process
// counts, std::thread's included.
#pragma once

#include <chrono>

namespace threadcreation {

// After `skip` more creations succeed, the `count` next ones fail (EAGAIN).
void FailCreations(int skip, int count);
// A created thread runs at once, its creator only after `delay`.
void DelayCreators(std::chrono::milliseconds delay);
// Back to plain creation; returns how many failed since the last arming.
int Disarm();

}  // namespace threadcreation
