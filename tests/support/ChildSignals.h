// The signal state a program we start must not inherit, for the tests of
// the code that starts one: the daemon blocks its stop signals for its
// signal thread and may ignore SIGPIPE, and a service manager's stop must
// still end what it started.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <string>
#include <vector>

namespace vesktest {

// While it lives, this thread blocks SIGTERM and SIGINT and the process
// ignores SIGPIPE; both are put back as they were.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    blocked_ = pthread_sigmask(SIG_BLOCK, &stops, &maskBefore_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ignored_ = sigaction(SIGPIPE, &ignore, &pipeBefore_) == 0;
  }
  ~StopSignalsHeld() {
    if (ignored_) sigaction(SIGPIPE, &pipeBefore_, nullptr);
    if (blocked_) pthread_sigmask(SIG_SETMASK, &maskBefore_, nullptr);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  bool Held() const { return blocked_ && ignored_; }

 private:
  sigset_t maskBefore_{};
  struct sigaction pipeBefore_ {};
  bool blocked_ = false;
  bool ignored_ = false;
};

// The shell lines that write the "SigBlk:" and "SigIgn:" lines of the
// shell's own /proc status to FILE. Read by the shell itself: a command it
// forks would see the mask the shell holds around its forks.
inline std::string OwnSignalsTo(const std::string& file) {
  return "while IFS= read -r l; do case \"$l\" in SigBlk:*|SigIgn:*) printf '%s\\n' \"$l\";; esac; done "
         "< /proc/$$/status > " + file;
}

// Whether a started program's "SigBlk:" and "SigIgn:" lines show no
// signal blocked and SIGINT, SIGTERM and SIGPIPE at their defaults.
inline ::testing::AssertionResult StartedWithCleanSignals(const std::vector<std::string>& lines) {
  if (lines.size() != 2) return ::testing::AssertionFailure() << lines.size() << " lines, not SigBlk and SigIgn";
  std::string wrong;
  if (lines[0] != "SigBlk:\t0000000000000000") wrong += " blocked: " + lines[0] + ";";
  if (lines[1].rfind("SigIgn:\t", 0) != 0) return ::testing::AssertionFailure() << wrong << " no SigIgn line: " << lines[1];
  const unsigned long long ignored = std::stoull(lines[1].substr(8), nullptr, 16);
  for (const int sig : {SIGINT, SIGTERM, SIGPIPE}) {
    if ((ignored & (1ull << (sig - 1))) != 0) wrong += " signal " + std::to_string(sig) + " ignored;";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong;
}

}  // namespace vesktest
