#include "daemon/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "daemon/RequestArrival.h"

namespace uafhost {
namespace {

std::atomic<bool> g_stopSeen{false};
std::atomic<uint64_t> g_stopSeenAt{0};
std::atomic<std::chrono::steady_clock::rep> g_stopSeenTime{0};

// The first to see the stop stamps it; later sightings keep that stamp.
// The time is stamped before the arrival, so it is set once either is.
void NoteStopSeen() {
  if (g_stopSeenAt.load(std::memory_order_acquire) != 0) return;
  std::chrono::steady_clock::rep noTime = 0;
  g_stopSeenTime.compare_exchange_strong(noTime, std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t none = 0;
  g_stopSeenAt.compare_exchange_strong(none, TakeArrival());
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// A signal's number from a signalfd, or 0.
int ReadSignal(int fd) {
  signalfd_siginfo info{};
  ssize_t n;
  while ((n = read(fd, &info, sizeof info)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace

void HoldStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignalled() {
  if (g_stopSeen.load(std::memory_order_acquire)) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  const bool pendingStop = sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
  if (pendingStop) NoteStopSeen();
  return pendingStop;
}

uint64_t StopSeenArrival() { return g_stopSeenAt.load(std::memory_order_acquire); }

std::chrono::steady_clock::time_point StopSeenAt() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(g_stopSeenTime.load(std::memory_order_acquire)));
}

namespace {

// Takes the signal itself; the flag is set just after.
int TakeSignal(const sigset_t& set) {
  int signal = 0;
  while ((signal = sigwaitinfo(&set, nullptr)) < 0 && errno == EINTR) {
  }
  NoteStopSeen();
  g_stopSeen.store(true, std::memory_order_release);
  return signal > 0 ? signal : SIGTERM;
}

}  // namespace

// The signal stays pending (so StopSignalled sees it) until the flag is
// set: the signalfd is polled, which takes nothing, and read only then.
int WaitForStopSignal() {
  const sigset_t set = StopSet();
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return TakeSignal(set);
  pollfd ready{fd, POLLIN, 0};
  int n;
  while ((n = poll(&ready, 1, -1)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    close(fd);
    return TakeSignal(set);
  }
  NoteStopSeen();
  g_stopSeen.store(true, std::memory_order_release);
  const int signal = ReadSignal(fd);
  close(fd);
  return signal != 0 ? signal : SIGTERM;
}

}  // namespace uafhost
