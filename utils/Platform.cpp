#include "utils/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/Log.h"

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

namespace {

// Rewrites an existing file where it lies: for a directory that takes no
// new file. The content is written first and the tail cut after it.
int RewriteInPlace(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (err == 0 && done < content.size()) {
    const ssize_t n = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ftruncate(fd, static_cast<off_t>(content.size())) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

// A new file beside `path` holding the content, with the old file's mode
// and owner when there is one. Its name in *tmp; 0 or an errno value.
int WriteTemporary(const std::string& path, const std::string& content, const struct stat* old, std::string* tmp) {
  static std::atomic<unsigned> seq{0};
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    *tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(seq++);
    fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old != nullptr ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (old != nullptr) {
    if ((old->st_uid != geteuid() || old->st_gid != getegid()) && fchown(fd, old->st_uid, old->st_gid) != 0) {
      err = errno;
    }
    if (err == 0 && fchmod(fd, old->st_mode & 07777) != 0) err = errno;
  }
  if (err == 0 && !UtilWriteAll(fd, content.data(), content.size())) err = errno != 0 ? errno : EIO;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlink(tmp->c_str());
  return err;
}

int ReplaceFile(const std::string& path, const std::string& content) {
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string tmp;
  int err = WriteTemporary(path, content, exists ? &st : nullptr, &tmp);
  if (err == 0) {
    if (rename(tmp.c_str(), path.c_str()) == 0) return 0;
    err = errno;
    unlink(tmp.c_str());
  }
  // The directory takes no new file, or the old owner cannot be given to
  // one: the existing file is rewritten where it is.
  if (!exists) return err;
  return RewriteInPlace(path, content);
}

}  // namespace

int UtilReplaceFile(const std::string& path, const std::string& content) {
  const int err = ReplaceFile(path, content);
  if (err != 0) WriteLog("file %s not written: %s", path.c_str(), strerror(err));
  return err;
}
