#include "daemon/SingleInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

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
  if (LockFile(fd) < 0) {
    if (errno == EAGAIN || errno == EACCES) {
      close(fd);
      return 1;
    }
    SayGuardFailure("lock", pidPath, errno);
    return 0;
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
