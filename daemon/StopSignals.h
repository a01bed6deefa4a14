// The daemon's stop signals, SIGTERM and SIGINT. They are held (blocked)
// in every thread from the process's first instruction on, so that none
// ends the process by the default action and main alone takes them; a
// signal that arrives while they are held waits for main. From the moment
// one has arrived, StopSignalled() says so: a connection accepted then is
// closed unanswered, however late main gets to run.
#pragma once

#include <chrono>
#include <cstdint>

namespace uafhost {

// Holds the stop signals in the calling thread; threads it starts inherit
// that. Safe before any initialiser has run (it only calls the C library).
void HoldStopSignals();
// Whether a stop signal has arrived: one waits for main, or
// WaitForStopSignal has seen one.
bool StopSignalled();
// When a stop signal was first seen (by either of the above), as an
// arrival (RequestArrival.h); 0 while none was. Requests whole before it
// reached the daemon before the stop and are answered.
uint64_t StopSeenArrival();
// The same moment on the steady clock, the instant every time of the stop
// counts from; the epoch while none was seen.
std::chrono::steady_clock::time_point StopSeenAt();
// Waits until a stop signal arrives and returns its number. It counts as
// arrived for StopSignalled before this returns, with no gap.
int WaitForStopSignal();

}  // namespace uafhost
