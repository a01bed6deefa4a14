// The order in which the daemon received its requests, across both
// listeners and every connection: a request's arrival is when the bytes
// that made it whole reached this host, as the kernel stamped them on
// receipt (ConnectionFront.cpp reads the stamps). So a request keeps its
// place however late the front reads it: behind a TLS handshake, in a busy
// poll pass or in a worker's look for a connection's next request. The
// request carries its arrival to the dispatcher (RequestContext).
// A cancel stops the finger operations that arrived before it by this
// order, whichever worker reaches the dispatcher first.
//
// Arrivals are nanoseconds of CLOCK_BOOTTIME. The kernel stamps with the
// wall clock; each stamp is turned into the boot clock as it is read, so a
// step of the wall clock (a time sync) cannot place a cancel ahead of the
// requests that follow it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace uafhost {

// Now, as an arrival: strictly increasing over its calls, never 0; from any
// thread. For a request that came by no front (as in tests), and for bytes
// read without a stamp.
uint64_t TakeArrival() noexcept;

// The arrival of bytes the kernel stamped `received` (wall clock) on
// receipt, read now.
uint64_t ArrivalOfStamp(const timespec& received) noexcept;

// The arrival of a connection's request whose bytes came with `read` (the
// arrival of the read that made it whole): after the connection's previous
// request, so requests that came in one read keep their order.
inline uint64_t NextOnConnection(uint64_t read, uint64_t previous) {
  return std::max(read != 0 ? read : TakeArrival(), previous + 1);
}

// Whether the client of a request has gone: it closed (or half-closed
// after sending) the connection that carries the request. The front
// (ConnectionFront.cpp) gives one to the request it serves; it looks at
// the socket's state only, never at its bytes, and once the request was
// answered it says "not gone" for good.
using GoneProbe = std::function<bool()>;

// What the front knows of a request beside its bytes; it goes with the
// request through the HTTP handler to the dispatcher.
struct RequestContext {
  // Its place in the order of arrivals; 0 for a request that came by no
  // front (as in tests): it arrives as the dispatcher takes it.
  uint64_t arrival = 0;
  // Whether its client has gone; empty: nothing tells.
  GoneProbe gone;

  // Sets what the request answers, as this layer's text, when the daemon's
  // stop must end before its worker wrote an answer (a worker starved of
  // the CPU): the stop then writes it itself. Each layer wraps it as it
  // wraps its own answer; empty: such a request is closed unanswered.
  std::function<void(const std::string&)> stopAnswer;

  bool Gone() const { return gone && gone(); }
  void AnswerAtStop(const std::string& text) const {
    if (stopAnswer) stopAnswer(text);
  }
};

}  // namespace uafhost
