#include "utils/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/Helpers.h"
#include "utils/Platform.h"

int LOGTAG = 1;

namespace {

constexpr size_t kMessageBuffer = 20480;
constexpr long kMaxFileSize = 1073741824L;
constexpr char kFallbackPath[] = "/opt/apps/com.vesk.fido/fidouaf.log";

// The broken-down local time of the last second this thread asked for:
// localtime_r takes the C library's time-zone lock, which every logging
// thread would otherwise queue on twice a line.
struct LocalSecond {
  bool valid = false;
  time_t at = 0;
  struct tm tm;
};
thread_local LocalSecond t_localSecond;

void LocalNow(struct tm* out) {
  const time_t now = UtilNow();
  LocalSecond& last = t_localSecond;
  if (!last.valid || last.at != now) {
    last.valid = localtime_r(&now, &last.tm) != nullptr;
    last.at = now;
    if (!last.valid) {
      std::memset(out, 0, sizeof *out);
      return;
    }
  }
  *out = last.tm;
}

// A calendar field kept to its printed width.
unsigned Field(int v, unsigned limit) { return static_cast<unsigned>(v) % limit; }

// What the password database says of the real user.
struct UserEntry {
  bool found = false;
  std::string name;
  std::string home;
};

UserEntry LookUpUser() {
  UserEntry user;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* pw = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &pw)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || pw == nullptr) return user;
  user.found = true;
  user.name = pw->pw_name;
  user.home = pw->pw_dir;
  return user;
}

// Always under /home, whatever the home directory says (also for root).
std::string LogDirOf(const UserEntry& user) { return std::string("/home/") + user.name + "/fidoUaf/logs/"; }

// The console lines of a look-up; the fallback text when there is no entry.
std::string PrintFindings(const UserEntry& user) {
  if (!user.found) {
    printf("pw is NULL \n");
    return kFallbackPath;
  }
  printf("login user name is %s \n", user.name.c_str());
  printf("login user dir is %s \n", user.home.c_str());
  const std::string path = LogDirOf(user);
  printf("logpath is %s \n", path.c_str());
  return path;
}

// Each thread keeps the user's entry it last looked up (again when the
// real user changes, and on every call while there is none, so a passing
// failure of the user database is not kept) and its open log file.
struct LogCache {
  bool haveUser = false;
  uid_t uid = 0;
  UserEntry user;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  LogCache() = default;
  LogCache(const LogCache&) = delete;
  LogCache& operator=(const LogCache&) = delete;
  ~LogCache() { CloseFile(); }

  void CloseFile() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

thread_local LogCache t_log;

// One write of the whole line: lines from several threads never mix.
void AppendStamped(int fd, const char* text, unsigned int len) {
  char stamp[21] = {0};
  get_local_time(stamp);
  std::string line;
  line.reserve(20 + len + 2);
  line.append(stamp, 20).append(text, len).append("\r\n");
  UtilWriteAll(fd, line.data(), line.size());
}

// The directory made when missing, and the day's file in it.
std::string DailyPathIn(std::string dir) {
  char name[128] = {0};
  CreateDir(dir.c_str());
  get_local_data(name);
  return dir + name;
}

}  // namespace

std::string GetLogPath() {
  const uid_t uid = getuid();
  if (!t_log.haveUser || t_log.uid != uid) {
    t_log.user = LookUpUser();
    t_log.haveUser = t_log.user.found;
    t_log.uid = uid;
  }
  return PrintFindings(t_log.user);
}

int CreateDir(const char* path) {
  if (path == nullptr) return -1;
  const size_t len = strlen(path);
  if (len >= 256) return -1;
  if (len <= 1) return 0;
  char copy[256];
  std::memcpy(copy, path, len + 1);
  // The whole directory part already there means every prefix is: one
  // look-up instead of one per level, with the same result.
  char* last = strrchr(copy, '/');
  if (last != nullptr && last != copy) {
    *last = '\0';
    const bool there = access(copy, F_OK) == 0;
    *last = '/';
    if (there) return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if (copy[i] != '/') continue;
    copy[i] = '\0';
    // Another thread may make the same directory at the same moment.
    if (access(copy, F_OK) != 0 && mkdir(copy, 0755) != 0 && errno != EEXIST) return -1;
    copy[i] = '/';
  }
  return 0;
}

void get_local_data(char* out) {
  if (out == nullptr) return;
  struct tm t;
  LocalNow(&t);
  snprintf(out, 19, "uaf-%04u-%02u-%02u.log", Field(t.tm_year + 1900, 10000), Field(t.tm_mon + 1, 100),
           Field(t.tm_mday, 100));
}

void get_local_time(char* out) {
  if (out == nullptr) return;
  struct tm t;
  LocalNow(&t);
  snprintf(out, 21, "%04u-%02u-%02u %02u:%02u:%02u ", Field(t.tm_year + 1900, 10000), Field(t.tm_mon + 1, 100),
           Field(t.tm_mday, 100), Field(t.tm_hour, 100), Field(t.tm_min, 100), Field(t.tm_sec, 100));
}

long get_file_size(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

namespace {

void AppendLine(const char* path, const char* text, unsigned int len) {
  if (LOGTAG == 0) return;
  if (path == nullptr || text == nullptr || len >= kMessageBuffer) return;
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && st.st_size > kMaxFileSize) {
    t_log.CloseFile();
    unlink(path);
    return;
  }
  // The open file is still the one at the path: same device and inode
  // (an inode held open is never reused for another file).
  if (!exists || t_log.fd < 0 || t_log.dev != st.st_dev || t_log.ino != st.st_ino) {
    t_log.CloseFile();
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      printf(" fopen logfile is error \n");
      return;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      AppendStamped(fd, text, len);
      close(fd);
      return;
    }
    t_log.fd = fd;
    t_log.dev = opened.st_dev;
    t_log.ino = opened.st_ino;
  }
  AppendStamped(t_log.fd, text, len);
}

void DumpBytes(const char* title, const unsigned char* data, int len) {
  if (len > 1024) return;
  std::string hex;
  if (len > 0 && data != nullptr) {
    std::vector<unsigned char> text(static_cast<size_t>(len) * 2);
    int textLen = 0;
    if (hextoasc(data, len, text.data(), &textLen) == 1) hex.assign(text.begin(), text.begin() + textLen);
  }
  printf("--- %s --- \n", title != nullptr ? title : "");
  printf(" %s \n", hex.c_str());
}

void DumpNumber(const char* title, int number) {
  printf("--- %s --- \n", title != nullptr ? title : "");
  printf(" %d \n", number);
}

void DumpText(const char* title, const std::string& text) {
  printf("--- %s --- \n", title != nullptr ? title : "");
  printf(" %s \n", text.c_str());
}

}  // namespace

// The exported names carry the mutable pointer types that callers built
// against the library's declared signatures link to; nothing is written
// through them.
void write_to_file(char* path, char* text, unsigned int len) { AppendLine(path, text, len); }
void write_to_file(const char* path, const char* text, unsigned int len) { AppendLine(path, text, len); }

void WriteLog(const char* format, ...) {
  if (format == nullptr) return;
  // Longer messages are cut to the buffer.
  std::vector<char> msg(kMessageBuffer, '\0');
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg.data(), msg.size(), format, ap);
  va_end(ap);
  const size_t len = strlen(msg.data());
  // One take of the console's lock for the message and the directory's lines.
  flockfile(stdout);
  fwrite(msg.data(), 1, len, stdout);
  fputs("\r\n", stdout);
  std::string dir = GetLogPath();
  funlockfile(stdout);
  write_to_file(DailyPathIn(std::move(dir)).c_str(), msg.data(), static_cast<unsigned int>(len));
}

void WriteLogData(char* title, unsigned char* data, int len) { DumpBytes(title, data, len); }
void WriteLogData(char* title, int number) { DumpNumber(title, number); }
void WriteLogData(char* title, std::string text) { DumpText(title, text); }
void WriteLogData(const char* title, const unsigned char* data, int len) { DumpBytes(title, data, len); }
void WriteLogData(const char* title, unsigned char* data, int len) { DumpBytes(title, data, len); }
void WriteLogData(const char* title, int number) { DumpNumber(title, number); }
void WriteLogData(const char* title, const std::string& text) { DumpText(title, text); }

long writeFileData(const char* text) {
  if (text == nullptr) return 0;
  openlog("fidouaf", LOG_CONS | LOG_PID, 0);
  syslog(LOG_USER | LOG_INFO, "%s", text);
  closelog();
  const size_t len = strlen(text);
  write_to_file(DailyPathIn(GetLogPath()).c_str(), text, static_cast<unsigned int>(len < kMessageBuffer ? len : kMessageBuffer));
  return 0;
}
