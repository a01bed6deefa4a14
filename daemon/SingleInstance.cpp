#include "daemon/SingleInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "daemon/HostConstants.h"
#include "daemon/StartupFailure.h"

namespace uafhost {
namespace {

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// How long a start waits for a holder that is ending: a stop's own bound.
constexpr std::chrono::milliseconds kEndingHolderWait{3000};
constexpr std::chrono::milliseconds kEndingHolderLook{10};

}  // namespace

PidLockHolder HolderOf(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &fl) != 0) return PidLockHolder::kRunning;
  // The holder may have let go since the attempt that failed.
  if (fl.l_type == F_UNLCK) return PidLockHolder::kGone;
  // 0: a holder in another pid namespace, which we cannot look at.
  if (fl.l_pid <= 0) return PidLockHolder::kRunning;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(fl.l_pid));
  const int stat = open(path, O_RDONLY | O_CLOEXEC);
  if (stat < 0) return errno == ENOENT ? PidLockHolder::kGone : PidLockHolder::kRunning;
  char text[512];
  const ssize_t n = read(stat, text, sizeof text - 1);
  const int readErrno = errno;
  close(stat);
  // A process reaped after the open reads as ESRCH.
  if (n < 0 && readErrno == ESRCH) return PidLockHolder::kGone;
  if (n <= 0) return PidLockHolder::kRunning;
  text[n] = '\0';
  // "pid (name) S ...": the name may hold anything, the state follows its
  // last parenthesis.
  const char* end = strrchr(text, ')');
  if (end == nullptr || end[1] != ' ') return PidLockHolder::kRunning;
  return end[2] == 'Z' || end[2] == 'X' ? PidLockHolder::kEnding : PidLockHolder::kRunning;
}

int LockFile(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, also past later growth
  return fcntl(fd, F_SETLK, &fl);
}

int ProcessAlreadyRunning(const char* pidPath) {
  // No symlink is followed: the path lies in a root-owned directory that a
  // link could otherwise redirect to any file we would then truncate.
  const int fd = open(pidPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SayGuardFailure("open", pidPath, errno);
    return 0;
  }
  // A daemon whose main thread has ended holds the lock until its last
  // threads are gone: a start right after its stop waits for them.
  const auto until = std::chrono::steady_clock::now() + kEndingHolderWait;
  while (LockFile(fd) < 0) {
    if (errno != EAGAIN && errno != EACCES) {
      SayGuardFailure("lock", pidPath, errno);
      return 0;
    }
    const PidLockHolder holder = HolderOf(fd);
    if (holder == PidLockHolder::kRunning || std::chrono::steady_clock::now() >= until) {
      close(fd);
      return 1;
    }
    if (holder == PidLockHolder::kEnding) std::this_thread::sleep_for(kEndingHolderLook);
  }
  if (ftruncate(fd, 0) != 0) return 0;
  char buf[16] = {0};
  const int n = snprintf(buf, sizeof buf, "%ld", static_cast<long>(getpid()));
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    WriteAll(fd, buf, static_cast<size_t>(n) + 1);  // the digits and their zero byte
  }
  return 0;  // fd stays open: the lock lasts until the process ends
}

}  // namespace uafhost

int process_already_running() { return uafhost::ProcessAlreadyRunning(uafhost::kPidFile); }
int lockfile(int fd) { return uafhost::LockFile(fd); }
