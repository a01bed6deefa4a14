/*
 * Runs short system commands as child processes with a time limit, to make other services let go
 * of the device. The two request functions build an argument list and pass it to one runner, which
 * spawns the program, polls for its end and kills it when overdue. Both requests block the caller
 * meanwhile and report success whatever the command did.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "COSAPI/VESK_Util.h"
#include "utils/SpawnSignals.h"

extern char** environ;

namespace {

// dbus-send gives up on an unanswered call after this; the child gets a
// little longer before it is killed.
constexpr int kReplyTimeoutMs = 1000;
constexpr int kDbusWaitMs = kReplyTimeoutMs + 500;
constexpr int kServiceWaitMs = 10000;
constexpr int kPollMs = 5;

const char kDbusSend[] = "/usr/bin/dbus-send";
const char kService[] = "/usr/sbin/service";

// The monotonic clock keeps a deadline valid when the wall clock is changed. As an example, 12 s
// and 345678901 ns give 12345.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool VESK_Util_RunBounded(const char* const* argv, int waitMs) {
  if (argv == nullptr || argv[0] == nullptr) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 && UtilSpawnWithCleanSignals(&attr);
  pid_t pid = -1;
  if (ok) {
    ok = posix_spawn(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ) == 0;
  }
  // Both objects are needed only during the spawn, so they are released here whether it worked or
  // not.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;

  const int64_t deadline = NowMs() + waitMs;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs. The child is polled before the deadline is
    // tested, so even a waitMs of 0 looks at it once.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (NowMs() >= deadline) break;
    const timespec pause{0, kPollMs * 1000000L};
    // A signal may cut the pause short, which only makes the next poll come earlier.
    nanosleep(&pause, nullptr);
  }
  // The child has not been reaped yet, so pid still refers to it. The blocking wait afterwards
  // keeps it from staying behind as a zombie.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

VeskRet VESK_Util_StopSystemService(const char* service, const char* objectPath) {
  if (service == nullptr || objectPath == nullptr) return VESK_RET_ARGUMENTBAD;
  const std::string dest = std::string("--dest=") + service;
  const std::string method = std::string(service) + ".CloseDevice";
  const std::string timeout = "--reply-timeout=" + std::to_string(kReplyTimeoutMs);
  // The strings above must outlive the call, as argv only points into them. For service "a.b" they
  // hold "--dest=a.b" and "a.b.CloseDevice".
  const char* const argv[] = {kDbusSend, "--system", "--print-reply", timeout.c_str(),
                              dest.c_str(), objectPath, method.c_str(), nullptr};
  VESK_Util_RunBounded(argv, kDbusWaitMs);  // an absent bus or service is no failure
  return VESK_RET_OK;
}

VeskRet VESK_Util_ControlKylinFingerService(bool start) {
  const char* const argv[] = {kService, "biometric-authentication", start ? "start" : "stop", nullptr};
  VESK_Util_RunBounded(argv, kServiceWaitMs);
  return VESK_RET_OK;
}
