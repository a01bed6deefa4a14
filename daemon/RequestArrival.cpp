#include "daemon/RequestArrival.h"

#include <atomic>
#include <climits>

namespace uafhost {

namespace {

std::atomic<uint64_t> g_lastTaken{0};

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t ClockNow(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return Nanoseconds(t);
}

// The wall clock ahead of the boot clock, read between two reads of the
// boot clock; of a few tries the tightest, unless one is tight at once
// (a thread preempted between the reads would skew it).
int64_t WallAheadOfBoot(int64_t& bootNow) {
  constexpr int kTries = 3;
  constexpr int64_t kTight = 1000;  // ns between the two reads of the boot clock
  int64_t best = 0;
  int64_t bestSpread = INT64_MAX;
  for (int i = 0; i < kTries && bestSpread > kTight; ++i) {
    const int64_t before = ClockNow(CLOCK_BOOTTIME);
    const int64_t wall = ClockNow(CLOCK_REALTIME);
    const int64_t after = ClockNow(CLOCK_BOOTTIME);
    if (after - before < bestSpread) {
      bestSpread = after - before;
      best = wall - (before + bestSpread / 2);
      bootNow = after;
    }
  }
  return best;
}

}  // namespace

uint64_t TakeArrival() noexcept {
  const auto now = static_cast<uint64_t>(ClockNow(CLOCK_BOOTTIME));
  uint64_t last = g_lastTaken.load();
  uint64_t next = 0;
  do {
    next = std::max(now, last + 1);
  } while (!g_lastTaken.compare_exchange_weak(last, next));
  return next;
}

uint64_t ArrivalOfStamp(const timespec& received) noexcept {
  int64_t bootNow = 0;
  const int64_t ahead = WallAheadOfBoot(bootNow);
  // Never later than now: a wall clock set back since the receipt.
  const int64_t arrival = std::min(Nanoseconds(received) - ahead, bootNow);
  return arrival > 0 ? static_cast<uint64_t>(arrival) : 1;
}

}  // namespace uafhost
