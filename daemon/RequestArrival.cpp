#include "daemon/RequestArrival.h"

#include <atomic>

namespace uafhost {

namespace {

std::atomic<uint64_t> g_lastArrival{0};

// Plain data: nothing to destroy at a thread's or the process's end.
thread_local uint64_t t_current = 0;

}  // namespace

uint64_t TakeArrival() { return g_lastArrival.fetch_add(1) + 1; }

uint64_t CurrentArrival() { return t_current; }

ArrivalScope::ArrivalScope(uint64_t arrival) : previous_(t_current) {
  t_current = arrival != 0 ? arrival : TakeArrival();
}

ArrivalScope::~ArrivalScope() { t_current = previous_; }

}  // namespace uafhost
