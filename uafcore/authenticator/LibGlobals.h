// Library-wide state of the fingerprint operations, shared by the device
// loops, the matcher and the library front end, and the policy file that
// sets the limits.
#pragma once

#include <atomic>

// 1 asks the running enrolment or verification to stop. Set by the cancel
// request from any thread; the device loops read it at every poll.
extern std::atomic<int> cancel_flag;

// Limits of one enrolment and one verification, in seconds; 30 from load.
extern int enrollTimeOut;
extern int verifyTimeOut;

// Loads the logging switch and the enrolment and verification limits from
// "dllOption.ini" in the working directory, creating it first.
void checkDllPolicy();
