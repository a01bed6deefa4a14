// The order in which the daemon received its requests, across both
// listeners: the connection front numbers a request when it holds the
// whole of it, and the worker that serves it carries the number while the
// handler runs. A cancel stops the finger operations that arrived before
// it by this order, whichever worker reaches the dispatcher first.
#pragma once

#include <cstdint>

namespace uafhost {

// The next number, never 0; from any thread.
uint64_t TakeArrival();

// The number of the request this thread serves; 0 when none.
uint64_t CurrentArrival();

// Makes arrival this thread's current request while it lives; 0 takes a
// fresh number (a request that came by no front, as in tests).
class ArrivalScope {
 public:
  explicit ArrivalScope(uint64_t arrival);
  ~ArrivalScope();
  ArrivalScope(const ArrivalScope&) = delete;
  ArrivalScope& operator=(const ArrivalScope&) = delete;

 private:
  const uint64_t previous_;
};

}  // namespace uafhost
