#include "utils/Log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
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

// A calendar field kept to its printed width, as zero-padded digits: the
// stamp is written for every line, and printf's machinery costs more than
// the rest of the line's work.
char* Digits(char* out, int v, unsigned width) {
  unsigned limit = 1;
  for (unsigned i = 0; i < width; ++i) limit *= 10;
  unsigned n = static_cast<unsigned>(v) % limit;
  for (unsigned i = width; i-- > 0;) {
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD" at out; returns the end.
char* DateDigits(char* out, const struct tm& t) {
  out = Digits(out, t.tm_year + 1900, 4);
  *out++ = '-';
  out = Digits(out, t.tm_mon + 1, 2);
  *out++ = '-';
  return Digits(out, t.tm_mday, 2);
}

// What the password database says of the real user, with the console
// lines that name it made once.
struct UserEntry {
  bool found = false;
  std::string name;
  std::string home;
  std::string logDir;    // what GetLogPath returns
  std::string findings;  // what GetLogPath prints
};

// Always under /home, whatever the home directory says (also for root).
std::string LogDirOf(const std::string& name) { return std::string("/home/") + name + "/fidoUaf/logs/"; }

UserEntry LookUpUser() {
  UserEntry user;
  user.logDir = kFallbackPath;
  user.findings = "pw is NULL \n";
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
  user.logDir = LogDirOf(user.name);
  user.findings = "login user name is " + user.name + " \nlogin user dir is " + user.home + " \nlogpath is " +
                  user.logDir + " \n";
  return user;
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
  std::string path;  // scratch for the day's file path, reused
  time_t uidCheckedAt = 0;
  bool kept = false;  // the thread's end frees it; else it goes with its line
  void* pin = nullptr;  // this library's handle, held while the cache lives

  LogCache() = default;
  LogCache(const LogCache&) = delete;
  LogCache& operator=(const LogCache&) = delete;
  ~LogCache() { CloseFile(); }

  void CloseFile() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The cache sits behind a plain thread-local pointer, which stays readable
// through the whole teardown: static destructors log after main returns.
// A thread's cache is freed by a key destructor, because a thread may log
// at any point of its life, its key destructors included, and a
// thread-local destructor registered then would never run. Key destructors
// run after the thread-local ones, and ours marks the end: a line logged
// after it keeps a cache for that line only (LineScope).
//
// Lock order: whatever may take the dynamic loader's lock (dlopen, dladdr,
// the user database, which may load its modules, a thread's first touch of
// this library's thread-locals) runs at the start of a line, before the
// line takes stdout's lock. A thread that holds the loader's lock while a
// library's constructor prints would otherwise wait for stdout's lock held
// by a line that waits for the loader. Under stdout's lock run only the C
// library's stream functions: resolving a lazily bound symbol takes the
// loader's lock only when it is found in a library loaded later with
// RTLD_GLOBAL, which these, found in what the process started with, are
// not.
thread_local LogCache* t_log = nullptr;
// Trivially destructible, so it can be read to the thread's last moment.
thread_local bool t_ended = false;
// This thread is the process's main thread and its cache the one
// g_mainCache holds between its lines.
thread_local bool t_main = false;
// How deep this thread is in nested log entries.
thread_local int t_depth = 0;

void EndThreadCache(void* cache);

// Our own name for dlopen, found at load (the loader's lock is then held by
// the loading thread already); null in the executable, which is never
// unloaded and needs no hold.
const char* g_object = nullptr;

__attribute__((constructor(101))) void FindOwnObject() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&EndThreadCache), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
          0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    return;
  }
  g_object = map->l_name;
}

// The cache's key, and the key that drops a thread's hold on the library.
// A host may unload the library while a thread that logged still lives:
// each kept cache of a thread other than the main one holds the library
// open (a dlopen of itself), and the C library's own dlclose, as the second
// key's destructor, lets go after our destructor has returned, so no code
// of ours runs once it is unmapped. Trivially destructible, so it can be
// read through the whole teardown.
struct ThreadKeys {
  std::atomic<bool> ready{false};
  pthread_key_t cache{};
  pthread_key_t pin{};
};
ThreadKeys g_keys;

// The main thread's cache takes no hold on the library: the main thread
// ends with the process only, so a hold would keep the library mapped for
// good. Between the main thread's lines its cache sits here; a line takes
// it out and puts it back, and the library's unload takes it and frees it.
// A line that finds it gone knows the unload freed it; an unload that
// finds it gone (a line of the main thread under way while the process
// ends) leaves it to that line.
std::atomic<LogCache*> g_mainCache{nullptr};

// Makes the keys once; its end (the library unloaded, or the process
// ending) deletes them, so that a thread that ends later frees nothing, and
// frees the main thread's cache.
struct KeysLife {
  KeysLife() {
    if (pthread_key_create(&g_keys.cache, EndThreadCache) != 0) return;
    // The C library calls dlclose with the handle as a destructor's
    // argument; its result is of no use there.
    const auto drop = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));
    if (pthread_key_create(&g_keys.pin, drop) != 0) {
      pthread_key_delete(g_keys.cache);
      return;
    }
    g_keys.ready = true;
  }
  ~KeysLife() {
    if (!g_keys.ready.exchange(false)) return;
    pthread_key_delete(g_keys.pin);
    pthread_key_delete(g_keys.cache);
    LogCache* main = g_mainCache.exchange(nullptr);
    if (main == nullptr) return;
    if (t_log == main) {  // run by the main thread
      t_log = nullptr;
      t_main = false;
    }
    delete main;
  }
  KeysLife(const KeysLife&) = delete;
  KeysLife& operator=(const KeysLife&) = delete;
};

ThreadKeys& Keys() {
  static KeysLife life;
  return g_keys;
}

void EndThreadCache(void* p) {
  auto* cache = static_cast<LogCache*>(p);
  void* pin = cache->pin;
  // The main thread leaving by pthread_exit: its cache is freed here
  // unless the unload took it first.
  const bool mine = !t_main || g_mainCache.exchange(nullptr) == cache;
  t_main = false;
  if (t_log == cache) t_log = nullptr;
  if (mine) delete cache;
  t_ended = true;
  // Without the key the hold stays: the library is then never unmapped.
  if (pin != nullptr && g_keys.ready) pthread_setspecific(g_keys.pin, pin);
}

bool IsMainThread() { return gettid() == getpid(); }

// Hands the cache to the thread's end; false leaves it to its line.
bool KeepUntilThreadEnd(LogCache* cache) {
  ThreadKeys& keys = Keys();
  if (t_ended || !keys.ready) return false;
  const bool main = IsMainThread();
  if (g_object != nullptr && !main) {
    cache->pin = dlopen(g_object, RTLD_LAZY | RTLD_NOLOAD);
    if (cache->pin == nullptr) return false;
  }
  if (pthread_setspecific(keys.cache, cache) != 0) {
    if (cache->pin != nullptr) dlclose(cache->pin);  // the caller's own hold remains
    cache->pin = nullptr;
    return false;
  }
  t_main = main;
  return true;
}

// Called by every entry's LineScope, before anything else of the line.
LogCache& Cache() {
  if (t_log == nullptr) {
    t_log = new LogCache;
    t_log->kept = KeepUntilThreadEnd(t_log);
  }
  return *t_log;
}

// Around every entry that may make a cache: a cache the thread's end will
// not free goes with the line, so nothing outlives the thread. On the main
// thread the outermost scope takes the cache out of g_mainCache and puts it
// back. It makes the thread's cache, so that what may need the loader's
// lock runs before the line takes any other.
struct LineScope {
  LineScope() {
    if (t_depth++ == 0 && t_main && g_mainCache.exchange(nullptr) == nullptr) {
      // The unload freed it.
      t_log = nullptr;
      t_main = false;
    }
    Cache();
  }
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;
  ~LineScope() {
    if (--t_depth != 0 || t_log == nullptr) return;
    if (!t_log->kept) {
      delete t_log;
      t_log = nullptr;
    } else if (t_main) {
      g_mainCache.store(t_log);
    }
  }
};

// getuid is a system call, which costs as much as the rest of a line's
// work together: the real user is looked at again when the second
// changes, and at once in a forked child (which may change it next).
const UserEntry& CurrentUser() {
  LogCache& cache = Cache();
  const time_t now = time(nullptr);
  if (cache.haveUser && cache.uidCheckedAt == now) return cache.user;
  const uid_t uid = getuid();
  cache.uidCheckedAt = now;
  if (!cache.haveUser || cache.uid != uid) {
    cache.user = LookUpUser();
    cache.haveUser = cache.user.found;
    cache.uid = uid;
  }
  return cache.user;
}

// The forking thread's cache is the child's only one.
[[maybe_unused]] const int kForgetUserInChild = pthread_atfork(nullptr, nullptr, [] {
  if (t_log != nullptr) t_log->uidCheckedAt = 0;
});

// Writes every byte of the pieces; the kernel takes a line of an O_APPEND
// file in one piece, so lines from several threads never mix.
void WriteAllV(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<size_t>(n);
    }
  }
}

// Time stamp, text and "\r\n" with one write.
void AppendStamped(int fd, const char* text, unsigned int len) {
  char stamp[21] = {0};
  get_local_time(stamp);
  char lineEnd[] = "\r\n";
  struct iovec iov[3] = {
      {stamp, 20},
      {const_cast<char*>(text), len},
      {lineEnd, 2},
  };
  WriteAllV(fd, iov, 3);
}

// The rules of write_to_file for a path whose stat the caller made (st
// valid when exists).
void AppendLineAt(const char* path, bool exists, const struct stat& st, const char* text, unsigned int len) {
  LogCache& cache = Cache();
  if (exists && st.st_size > kMaxFileSize) {
    cache.CloseFile();
    unlink(path);
    return;
  }
  // The open file is still the one at the path: same device and inode
  // (an inode held open is never reused for another file).
  if (!exists || cache.fd < 0 || cache.dev != st.st_dev || cache.ino != st.st_ino) {
    cache.CloseFile();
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
    cache.fd = fd;
    cache.dev = opened.st_dev;
    cache.ino = opened.st_ino;
  }
  AppendStamped(cache.fd, text, len);
}

bool Appendable(const char* path, const char* text, unsigned int len) {
  return LOGTAG != 0 && path != nullptr && text != nullptr && len < kMessageBuffer;
}

void AppendLine(const char* path, const char* text, unsigned int len) {
  if (!Appendable(path, text, len)) return;
  struct stat st = {};
  const bool exists = stat(path, &st) == 0;
  AppendLineAt(path, exists, st, text, len);
}

// The day's file in the directory, made when missing, receives the line.
// One look at the file answers both questions: a file that is there has
// its directories, so they are made only when it is not.
void AppendToDailyFile(const std::string& dir, const char* text, unsigned int len) {
  char name[128] = {0};
  get_local_data(name);
  std::string& path = Cache().path;
  path.assign(dir).append(name);
  struct stat st = {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists) CreateDir(dir.c_str());
  if (Appendable(path.c_str(), text, len)) AppendLineAt(path.c_str(), exists, st, text, len);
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

std::string GetLogPath() {
  LineScope scope;
  const UserEntry& user = CurrentUser();
  fputs(user.findings.c_str(), stdout);
  return user.logDir;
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
  std::memcpy(out, "uaf-", 4);
  char* end = DateDigits(out + 4, t);
  std::memcpy(end, ".log", 5);
}

void get_local_time(char* out) {
  if (out == nullptr) return;
  struct tm t;
  LocalNow(&t);
  char* p = DateDigits(out, t);
  *p++ = ' ';
  p = Digits(p, t.tm_hour, 2);
  *p++ = ':';
  p = Digits(p, t.tm_min, 2);
  *p++ = ':';
  p = Digits(p, t.tm_sec, 2);
  *p++ = ' ';
  *p = '\0';
}

long get_file_size(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

void EmitLogLine(const char* text, size_t len, bool flushConsole) {
  if (text == nullptr) return;
  LineScope scope;
  const unsigned int fileLen = static_cast<unsigned int>(len < kMessageBuffer ? len : kMessageBuffer);
  if (flushConsole) {
    // What this thread left in the stream's buffer goes first; the line
    // and the folder's lines then leave with one write outside the
    // stream's lock: threads that log at once do not queue on that lock
    // while one of them is in the system call.
    fflush(stdout);
    const UserEntry& user = CurrentUser();
    char lineEnd[] = "\r\n";
    struct iovec iov[3] = {
        {const_cast<char*>(text), len},
        {lineEnd, 2},
        {const_cast<char*>(user.findings.data()), user.findings.size()},
    };
    WriteAllV(STDOUT_FILENO, iov, 3);
    AppendToDailyFile(user.logDir, text, fileLen);
    return;
  }
  // Unflushed, the message and the folder's lines join the stream's
  // buffer under one take of its lock, taken once the user is known.
  const UserEntry& user = CurrentUser();
  flockfile(stdout);
  fwrite(text, 1, len, stdout);
  fputs("\r\n", stdout);
  fputs(user.findings.c_str(), stdout);
  funlockfile(stdout);
  AppendToDailyFile(user.logDir, text, fileLen);
}

// The exported names carry the mutable pointer types that callers built
// against the library's declared signatures link to; nothing is written
// through them.
void write_to_file(char* path, char* text, unsigned int len) {
  LineScope scope;
  AppendLine(path, text, len);
}
void write_to_file(const char* path, const char* text, unsigned int len) {
  LineScope scope;
  AppendLine(path, text, len);
}

void WriteLog(const char* format, ...) {
  if (format == nullptr) return;
  // Longer messages are cut to the buffer; vsnprintf ends the text, so the
  // buffer needs no clearing first.
  char msg[kMessageBuffer];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  if (n < 0) msg[0] = '\0';
  EmitLogLine(msg, strnlen(msg, sizeof msg), false);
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
  LineScope scope;
  const std::string dir = GetLogPath();
  AppendToDailyFile(dir, text, static_cast<unsigned int>(len < kMessageBuffer ? len : kMessageBuffer));
  return 0;
}
