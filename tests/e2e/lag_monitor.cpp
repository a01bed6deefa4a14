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
// It also measures what delayed the processes it is told of: a line
// "pid N" on its standard input adds process N (dropped once gone). Each
// tick a further thread reads the run-queue wait of each of their threads
// (the second field of /proc/N/task/T/schedstat: nanoseconds a runnable
// thread waited for a CPU, counted by the kernel whenever it was read) and
// prints, for each thread that waited a millisecond or more since the
// previous reading,
//
//   wait PID TID FROM TO WAITED_US RUNS
//
// FROM and TO the two readings (milliseconds on the same wall clock), RUNS
// the times it was given a CPU meanwhile (the third field). The kernel
// adds a wait when the wait ends: one long wait shows whole in the reading
// in which the thread ran at last. The counters are cumulative, so a late
// reading coarsens the interval and loses nothing; what waited less in a
// reading is left out. "waits unmeasured" when the kernel keeps no
// such counter.
//
// Beside them, for each process a reading in which its threads ran:
//
//   ran PID FROM TO ONCPU_US
//
// ONCPU_US the time all its threads were on a CPU between the two readings
// (the first field of the same files), printed before that reading's
// waits: what the process itself kept busy while one of its threads waited.
//
// And for each thread that was on a CPU a millisecond or more in a
// reading,
//
//   cpu PID TID FROM TO ONCPU_US
//
// so that a thread that keeps a CPU busy (a loop that spins) shows in
// every reading, one that sleeps between its short steps in few.
//
// A line "mark N" is answered "mark N" once every reading begun after it
// has been printed: what the process waited for until then is out.
//
//   e2e_lag_monitor [THRESHOLD_MS=20] [TICK_MS=10]
#include <dirent.h>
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
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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

std::mutex pidsMu;
std::set<long> pids;         // guarded by pidsMu
std::vector<long> marks;     // guarded by pidsMu: answered after the next reading
bool sampling = true;        // guarded by pidsMu: false once waits are unmeasured

void PrintMarks(const std::vector<long>& done) {
  if (done.empty()) return;
  std::lock_guard<std::mutex> lock(outMu);
  for (const long n : done) std::printf("mark %ld\n", n);
  std::fflush(stdout);
}

struct Waited {
  int64_t ns = -1;  // in the run queue; -1 when the thread is gone
  int64_t runs = 0;
  int64_t onCpuNs = 0;
};

// The run-queue wait of one thread and its times on a CPU.
Waited RunDelay(const std::string& statFile) {
  std::ifstream in(statFile);
  long long onCpu = 0;
  long long waited = -1;
  long long runs = 0;
  if (!(in >> onCpu >> waited >> runs)) return {};
  return {waited, runs, onCpu};
}

// Each watched process's threads at the last reading.
using Readings = std::map<long, Waited>;

Readings ReadProcess(long pid) {
  Readings out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const Waited waited = RunDelay(dir + "/" + e->d_name + "/schedstat");
    if (waited.ns >= 0) out[std::atol(e->d_name)] = waited;
  }
  closedir(d);
  return out;
}

void Sample(int64_t tickNs) {
  if (RunDelay("/proc/self/schedstat").ns < 0) {
    std::vector<long> done;
    {
      std::lock_guard<std::mutex> lock(pidsMu);
      sampling = false;
      done.swap(marks);
    }
    {
      std::lock_guard<std::mutex> lock(outMu);
      std::printf("waits unmeasured\n");
      std::fflush(stdout);
    }
    PrintMarks(done);
    return;
  }
  RealTime();
  std::map<long, Readings> last;
  int64_t prevWall = Nanos(CLOCK_REALTIME);
  int64_t due = Nanos(CLOCK_MONOTONIC) + tickNs;
  for (;;) {
    const timespec at = AsTimespec(due);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    due = Nanos(CLOCK_MONOTONIC) + tickNs;
    std::set<long> now;
    std::vector<long> done;
    {
      std::lock_guard<std::mutex> lock(pidsMu);
      now = pids;
      done.swap(marks);
    }
    const int64_t wall = Nanos(CLOCK_REALTIME);
    std::map<long, Readings> readings;
    for (const long pid : now) {
      Readings r = ReadProcess(pid);
      if (r.empty()) {
        std::lock_guard<std::mutex> lock(pidsMu);
        pids.erase(pid);
        continue;
      }
      const auto before = last.find(pid);
      if (before != last.end()) {
        // A thread born since the last reading waited and ran all of its counts since.
        const auto since = [&](long tid) {
          const auto was = before->second.find(tid);
          return was == before->second.end() ? Waited{0, 0, 0} : was->second;
        };
        int64_t ran = 0;
        for (const auto& [tid, waited] : r) ran += waited.onCpuNs - since(tid).onCpuNs;
        std::lock_guard<std::mutex> lock(outMu);
        // First what the process ran, so that a wait's reader has it.
        if (ran >= 1000) {
          std::printf("ran %ld %lld %lld %lld\n", pid, static_cast<long long>(prevWall / 1000000),
                      static_cast<long long>(wall / 1000000), static_cast<long long>(ran / 1000));
        }
        for (const auto& [tid, waited] : r) {
          const Waited was = since(tid);
          if (waited.onCpuNs - was.onCpuNs >= 1000000) {
            std::printf("cpu %ld %ld %lld %lld %lld\n", pid, tid, static_cast<long long>(prevWall / 1000000),
                        static_cast<long long>(wall / 1000000), static_cast<long long>((waited.onCpuNs - was.onCpuNs) / 1000));
          }
          const int64_t d = waited.ns - was.ns;
          if (d < 1000000) continue;
          std::printf("wait %ld %ld %lld %lld %lld %lld\n", pid, tid, static_cast<long long>(prevWall / 1000000),
                      static_cast<long long>(wall / 1000000), static_cast<long long>(d / 1000),
                      static_cast<long long>(waited.runs - was.runs));
        }
        std::fflush(stdout);
      }
      readings[pid] = std::move(r);
    }
    last = std::move(readings);
    prevWall = wall;
    PrintMarks(done);
  }
}

// "pid N" and "mark N" lines until the input closes.
void ReadCommands() {
  std::string pending;
  char buf[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
    if (n < 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::istringstream line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string word;
      long number = 0;
      if (!(line >> word >> number) || number <= 0) continue;
      if (word == "pid") {
        std::lock_guard<std::mutex> lock(pidsMu);
        pids.insert(number);
      } else if (word == "mark") {
        std::unique_lock<std::mutex> lock(pidsMu);
        if (sampling) {
          marks.push_back(number);
        } else {
          lock.unlock();
          PrintMarks({number});
        }
      }
    }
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
  std::thread(Sample, tickMs * 1000000).detach();
  // Until the group closes our input.
  ReadCommands();
  std::_Exit(0);
}
