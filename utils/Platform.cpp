#include "utils/Platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {
std::atomic<time_t (*)()> g_clock{nullptr};
}

time_t UtilNow() {
  time_t (*clock)() = g_clock.load();
  return clock != nullptr ? clock() : time(nullptr);
}

void UtilSetClockForTest(time_t (*clock)()) { g_clock.store(clock); }

bool UtilSecureRandom(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool UtilWriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool UtilReplaceFile(const std::string& path, const std::string& content) {
  static std::atomic<unsigned> seq{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(seq++);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = UtilWriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
  }
  return false;
}
