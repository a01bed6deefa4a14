// The stress group's measure of the host's stalls, run beside the daemon
// and the clients: one thread on each CPU this process may use, pinned
// there, wakes every tick; a wake later than due by the threshold or more
// is printed, once it has ended, as
//
//   stall CPU FROM TO
//
// FROM the thread's previous wake, TO the late one, in milliseconds since
// 1970 (CLOCK_REALTIME: the clock of node's Date.now(), so the group can
// lay them beside its records). Each thread asks for real-time priority
// first: then a CPU merely kept busy (the loops beside a pinned run) shows
// no lateness, and what shows is time in which nothing could run. Without
// the right it runs at the usual priority, and says so. It ends when its
// standard input closes (the group went), and with its parent.
//
//   e2e_lag_monitor [THRESHOLD_MS=20] [TICK_MS=10]
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex outMu;

int64_t Nanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec AsTimespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Real-time priority, just above the ordinary; false when not allowed.
bool RealTime() {
  sched_param p{};
  p.sched_priority = 1;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void Watch(int cpu, int64_t thresholdNs, int64_t tickNs) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  const bool realTime = RealTime();
  {
    std::lock_guard<std::mutex> lock(outMu);
    std::printf("watching %d %s\n", cpu, realTime ? "real-time" : "ordinary");
    std::fflush(stdout);
  }
  int64_t prev = Nanos(CLOCK_MONOTONIC);
  int64_t due = prev + tickNs;
  for (;;) {
    const timespec at = AsTimespec(due);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    const int64_t now = Nanos(CLOCK_MONOTONIC);
    if (now - due >= thresholdNs) {
      // Both ends on the wall clock, read now: the stall is over.
      const int64_t wall = Nanos(CLOCK_REALTIME);
      const int64_t from = (wall - (now - prev)) / 1000000;
      std::lock_guard<std::mutex> lock(outMu);
      std::printf("stall %d %lld %lld\n", cpu, static_cast<long long>(from), static_cast<long long>(wall / 1000000));
      std::fflush(stdout);
    }
    prev = now;
    // After a stall the next tick counts from now, not from the missed ones.
    due = now + tickNs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t thresholdMs = argc > 1 ? std::atoll(argv[1]) : 20;
  const int64_t tickMs = argc > 2 ? std::atoll(argv[2]) : 10;
  if (thresholdMs <= 0 || tickMs <= 0) {
    std::fprintf(stderr, "usage: e2e_lag_monitor [THRESHOLD_MS=20] [TICK_MS=10]\n");
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    std::perror("e2e_lag_monitor: sched_getaffinity");
    return 1;
  }
  std::vector<std::thread> watchers;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) watchers.emplace_back(Watch, cpu, thresholdMs * 1000000, tickMs * 1000000);
  }
  // Until the group closes our input.
  char buf[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  std::_Exit(0);
}
