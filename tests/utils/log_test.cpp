#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/utils/TestSupport.h"
#include "utils/Log.h"

using namespace utiltest;

namespace {

constexpr time_t kMarch1Noon = 1709294400;  // 2024-03-01 12:00:00 UTC: 1 March in every time zone

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Stamp(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S ", &tm);
  return buf;
}

// Directories (and a file) a test creates outside its temporary area; they
// are removed afterwards only when the test made them.
class Created {
 public:
  explicit Created(std::vector<std::string> paths) : paths_(std::move(paths)) {
    for (const auto& p : paths_) existed_.push_back(Exists(p));
  }
  ~Created() {
    for (size_t i = paths_.size(); i-- > 0;) {
      if (existed_[i]) continue;
      if (unlink(paths_[i].c_str()) != 0) rmdir(paths_[i].c_str());
    }
  }

 private:
  std::vector<std::string> paths_;
  std::vector<bool> existed_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/uaflogXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

TEST(UtilLog, LineReachesTheDailyFileUnderHome) {
  const std::string user = LoginName();
  ASSERT_FALSE(user.empty());
  const std::string home = "/home/" + user, dir = home + "/fidoUaf/logs/", file = dir + "uaf-2024-03-01.log";
  Created cleanup({home, home + "/fidoUaf", dir, file});
  const std::string before = Exists(file) ? ReadFile(file) : "";
  FixedClock clock(kMarch1Noon);

  testing::internal::CaptureStdout();
  WriteLog("marker %d %s", 7, "100%s sure");
  WriteLog("ends in a line end\r\n");
  fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(GetLogPath(), dir);
  const std::string stamp = Stamp(kMarch1Noon);
  EXPECT_EQ(ReadFile(file).substr(before.size()),
            stamp + "marker 7 100%s sure\r\n" + stamp + "ends in a line end\r\n\r\n");
  EXPECT_NE(console.find("marker 7 100%s sure\r\n"), std::string::npos);
  EXPECT_NE(console.find("ends in a line end\r\n\r\n"), std::string::npos);
  EXPECT_NE(console.find("login user name is " + user + " \n"), std::string::npos);
  EXPECT_NE(console.find("logpath is " + dir + " \n"), std::string::npos);
}

// A user without a password entry logs to the fixed fallback location.
TEST(UtilLog, FallbackWithoutPasswordEntry) {
  uid_t uid = 61000;
  while (getpwuid(uid) != nullptr) ++uid;
  const std::string dir = "/opt/apps/com.vesk.fido";
  const std::string file = dir + "/fidouaf.loguaf-2024-03-01.log";
  Created cleanup({"/opt", "/opt/apps", dir, file});
  ASSERT_EQ(CreateDir((dir + "/").c_str()), 0);
  const std::string before = Exists(file) ? ReadFile(file) : "";
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the unprivileged child writes here
  // This thread's entry is known before the fork: the child, which
  // changes its user next, must not take it over.
  ASSERT_NE(GetLogPath(), "/opt/apps/com.vesk.fido/fidouaf.log");

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UtilSetClockForTest([] { return kMarch1Noon; });
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    if (GetLogPath() != "/opt/apps/com.vesk.fido/fidouaf.log") _exit(3);
    WriteLog("fallback marker");
    fflush(stdout);
    _exit(0);
  }
  int status = -1;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  chmod(dir.c_str(), st.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(file).substr(before.size()), Stamp(kMarch1Noon) + "fallback marker\r\n");
}

// Runs fn in a child whose /home is `home` (a mount of its own, so the
// machine's log folder is neither touched nor needed) and whose standard
// output goes to `console`. 0 when fn returned, 77 when this machine gives
// no mount namespace.
int InPrivateHome(const std::string& home, const std::string& console, const std::function<void()>& fn) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(home.c_str(), "/home", nullptr, MS_BIND, nullptr) != 0) {
      _exit(77);
    }
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(2);
    fn();
    fflush(stdout);
    _exit(0);
  }
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A line's way from the formatted text to the console and the day's file:
// the exact bytes of both, the folder made when it is missing (also when it
// goes away between lines), the next day's file after midnight, and the
// 20480-byte and 1 GiB rules on the day's file.
TEST(UtilLog, LineFromTextToConsoleAndDailyFile) {
  const std::string user = LoginName();
  ASSERT_FALSE(user.empty());
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string findings = "login user name is " + user + " \nlogin user dir is " + pw->pw_dir +
                               " \nlogpath is /home/" + user + "/fidoUaf/logs/ \n";
  struct tm tm = {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  const time_t lastSecond = mktime(&tm);

  TempDir home;
  const std::string console = home.path() + "/console.txt";
  const std::string logs = home.path() + "/" + user + "/fidoUaf/logs/";
  const std::string day1 = logs + "uaf-2024-02-29.log", day2 = logs + "uaf-2024-03-01.log";
  const std::string tooLong(20480, 'L');
  const int rc = InPrivateHome(home.path(), console, [&] {
    FixedClock clock(lastSecond);
    WriteLog("a 100%% %s", "b%d");                  // no folder yet
    EmitLogLine("flushed\r\n", 9, true);
    FixedClock::Set(lastSecond + 1);
    EmitLogLine("next day", 8, true);
    EmitLogLine(tooLong.data(), tooLong.size(), true);  // console only
    // The folder goes away (kept aside for the checks) and comes back.
    if (rename(("/home/" + user + "/fidoUaf").c_str(), ("/home/" + user + "/fidoUaf.before").c_str()) != 0) _exit(3);
    EmitLogLine("folder again", 12, false);
    if (get_file_size(("/home/" + user + "/fidoUaf/logs/uaf-2024-03-01.log").c_str()) != 20 + 12 + 2) _exit(5);
    // Over 1 GiB: the next line deletes the file and is dropped; the one
    // after starts a new file.
    if (truncate(("/home/" + user + "/fidoUaf/logs/uaf-2024-03-01.log").c_str(), 1073741825L) != 0) _exit(4);
    EmitLogLine("dropped", 7, false);
    EmitLogLine("fresh", 5, false);
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);

  EXPECT_EQ(ReadFile(console), "a 100% b%d\r\n" + findings + "flushed\r\n\r\n" + findings + "next day\r\n" +
                                   findings + tooLong + "\r\n" + findings + "folder again\r\n" + findings +
                                   "dropped\r\n" + findings + "fresh\r\n" + findings);
  const std::string before = home.path() + "/" + user + "/fidoUaf.before/logs/";
  EXPECT_EQ(ReadFile(before + "uaf-2024-02-29.log"),
            Stamp(lastSecond) + "a 100% b%d\r\n" + Stamp(lastSecond) + "flushed\r\n\r\n");
  EXPECT_EQ(ReadFile(before + "uaf-2024-03-01.log"), Stamp(lastSecond + 1) + "next day\r\n");
  EXPECT_FALSE(Exists(day1));
  EXPECT_EQ(ReadFile(day2), Stamp(lastSecond + 1) + "fresh\r\n");
}

TEST(UtilLog, WriteToFileLimits) {
  TempDir tmp;
  const std::string path = tmp.path() + "/a.log";
  std::string text(20480, 'z');
  write_to_file(path.c_str(), text.data(), 20480);
  EXPECT_FALSE(Exists(path));
  write_to_file(path.c_str(), text.data(), 20479);
  EXPECT_EQ(get_file_size(path.c_str()), 20 + 20479 + 2);
  write_to_file(path.c_str(), nullptr, 3);
  EXPECT_EQ(get_file_size(path.c_str()), 20 + 20479 + 2);
  LOGTAG = 0;
  write_to_file(path.c_str(), "x", 1);
  LOGTAG = 1;
  EXPECT_EQ(get_file_size(path.c_str()), 20 + 20479 + 2);

  // Exactly 1 GiB still takes a line; over it, the next line deletes the file.
  ASSERT_EQ(truncate(path.c_str(), 1073741824L), 0);
  write_to_file(path.c_str(), "x", 1);
  EXPECT_EQ(get_file_size(path.c_str()), 1073741824L + 23);
  write_to_file(path.c_str(), "y", 1);
  EXPECT_FALSE(Exists(path));
  write_to_file(path.c_str(), "y", 1);
  EXPECT_EQ(get_file_size(path.c_str()), 23);
  EXPECT_EQ(get_file_size((tmp.path() + "/none").c_str()), 0);

  testing::internal::CaptureStdout();
  write_to_file((tmp.path() + "/no/such/dir.log").c_str(), "x", 1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " fopen logfile is error \n");
}

// The thread keeps its log file open between lines: a file deleted, or
// replaced by another under the same name, still gets the next line.
TEST(UtilLog, NextLineFollowsTheFileAtThePath) {
  TempDir tmp;
  const std::string path = tmp.path() + "/k.log", moved = tmp.path() + "/k.old";
  write_to_file(path.c_str(), "one", 3);
  ASSERT_EQ(unlink(path.c_str()), 0);
  write_to_file(path.c_str(), "two", 3);
  EXPECT_EQ(ReadFile(path).substr(20), "two\r\n");

  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  std::ofstream(path) << "new\n";
  write_to_file(path.c_str(), "three", 5);
  EXPECT_EQ(ReadFile(moved).substr(20), "two\r\n");
  EXPECT_EQ(ReadFile(path).substr(0, 4), "new\n");
  EXPECT_EQ(ReadFile(path).substr(4 + 20), "three\r\n");

  // Another path in between, then the first again: each gets its own lines.
  const std::string other = tmp.path() + "/other.log";
  write_to_file(other.c_str(), "x", 1);
  write_to_file(path.c_str(), "four", 4);
  EXPECT_EQ(get_file_size(other.c_str()), 23);
  EXPECT_EQ(get_file_size(path.c_str()), 4 + 27 + 26);
}

TEST(UtilLog, LinesFromManyThreadsNeverInterleave) {
  TempDir tmp;
  const std::string path = tmp.path() + "/t.log";
  constexpr int kThreads = 8, kLines = 100, kLen = 6000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      const std::string text(kLen, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) write_to_file(path.c_str(), text.data(), kLen);
    });
  }
  for (auto& th : threads) th.join();
  const std::string all = ReadFile(path);
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kLines * (20 + kLen + 2)));
  for (size_t pos = 0; pos < all.size(); pos += 20 + kLen + 2) {
    const char c = all[pos + 20];
    ASSERT_EQ(all.substr(pos + 20, kLen), std::string(kLen, c)) << "at " << pos;
    ASSERT_EQ(all.substr(pos + 20 + kLen, 2), "\r\n");
  }
}

// Writes its lines when the thread ends, from a thread-local destructor.
struct LateWriter {
  std::string path;
  ~LateWriter() {
    if (path.empty()) return;
    write_to_file(path.c_str(), "late", 4);
    write_to_file(path.c_str(), "later", 5);
  }
};

// A thread-local object made before the thread's first line is destroyed
// after the thread's log cache: its lines are still whole, and what they
// needed goes with each line (the sanitizer build's leak check would name
// a cache left behind).
TEST(UtilLog, LinesFromLateThreadLocalDestructorsAreWhole) {
  TempDir tmp;
  const std::string path = tmp.path() + "/late.log";
  std::thread([&path] {
    thread_local LateWriter late;
    late.path = path;
    write_to_file(path.c_str(), "first", 5);
  }).join();
  const std::string all = ReadFile(path);
  ASSERT_EQ(all.size(), 3u * (20 + 2) + 5 + 4 + 5) << all;
  EXPECT_EQ(all.substr(20, 7), "first\r\n");
  EXPECT_EQ(all.substr(27 + 20, 6), "late\r\n");
  EXPECT_EQ(all.substr(27 + 26 + 20, 7), "later\r\n");
}

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// The file the threads of ThreadsLeaveNothingWhereverTheyLog write to.
const char* g_threadLog = nullptr;
void LogOneLine(void* = nullptr) { write_to_file(g_threadLog, "x", 1); }

// Logs from its destructor, made by the thread before any line of its own.
struct LogsWhenDestroyed {
  bool armed = false;
  ~LogsWhenDestroyed() {
    if (armed) LogOneLine();
  }
};

// Each thread keeps its log file open while it lives; whatever the point of
// its life at which it logs (its body, a thread-local destructor, a key
// destructor after the C library ran the thread-local ones), nothing of it
// is left once it has ended: no descriptor (counted here) and no memory
// (the sanitizer build's leak check). As ctest runs it, in a process of its
// own, one key is made before the logger's first line and one after.
TEST(UtilLog, ThreadsLeaveNothingWhereverTheyLog) {
  TempDir tmp;
  const std::string path = tmp.path() + "/threads.log";
  g_threadLog = path.c_str();
  pthread_key_t older;
  ASSERT_EQ(pthread_key_create(&older, LogOneLine), 0);
  LogOneLine();
  pthread_key_t newer;
  ASSERT_EQ(pthread_key_create(&newer, LogOneLine), 0);
  static int s_value;  // a key destructor runs only for a value that is set

  struct Case {
    const char* name;
    std::function<void()> body;
    int lines;  // per thread
  };
  const Case cases[] = {
      {"body", [] { LogOneLine(); LogOneLine(); }, 2},
      {"thread-local destructor first", [] {
         thread_local LogsWhenDestroyed late;
         late.armed = true;
       }, 1},
      {"key destructor first, older key", [&] { pthread_setspecific(older, &s_value); }, 1},
      {"key destructor first, newer key", [&] { pthread_setspecific(newer, &s_value); }, 1},
      {"body, thread-local and key destructors", [&] {
         thread_local LogsWhenDestroyed late;
         late.armed = true;
         pthread_setspecific(older, &s_value);
         pthread_setspecific(newer, &s_value);
         LogOneLine();
       }, 4},
  };
  constexpr int kThreads = 50;
  long expected = get_file_size(path.c_str());
  for (const Case& c : cases) {
    const size_t before = OpenDescriptors();
    for (int i = 0; i < kThreads; ++i) std::thread(c.body).join();
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
    expected += static_cast<long>(kThreads) * c.lines * (20 + 1 + 2);
    EXPECT_EQ(get_file_size(path.c_str()), expected) << c.name;
  }
  pthread_key_delete(newer);
  pthread_key_delete(older);
}

TEST(UtilLog, CreateDir) {
  TempDir tmp;
  const std::string base = tmp.path();
  EXPECT_EQ(CreateDir((base + "/a/b/c/").c_str()), 0);
  EXPECT_TRUE(Exists(base + "/a/b/c"));
  EXPECT_EQ(CreateDir((base + "/a/b/c/").c_str()), 0);  // all there already
  EXPECT_EQ(CreateDir((base + "/a/b/d/").c_str()), 0);  // the last level missing
  EXPECT_TRUE(Exists(base + "/a/b/d"));
  EXPECT_EQ(CreateDir((base + "/x/y/name.log").c_str()), 0);
  EXPECT_TRUE(Exists(base + "/x/y"));
  EXPECT_FALSE(Exists(base + "/x/y/name.log"));
  EXPECT_EQ(CreateDir("/"), 0);
  EXPECT_EQ(CreateDir(""), 0);
  std::ofstream(base + "/file") << "f";
  EXPECT_EQ(CreateDir((base + "/file/sub/").c_str()), -1);
  const std::string longPath = base + "/" + std::string(256, 'l') + "/";
  EXPECT_EQ(CreateDir(longPath.c_str()), -1);
  EXPECT_FALSE(Exists(longPath));
}

TEST(UtilLog, DailyNameFollowsLocalMidnight) {
  struct tm tm = {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  const time_t lastSecond = mktime(&tm);
  FixedClock clock(lastSecond);
  char name[19], stamp[21];
  get_local_data(name);
  EXPECT_STREQ(name, "uaf-2024-02-29.log");
  get_local_time(stamp);
  EXPECT_STREQ(stamp, "2024-02-29 23:59:59 ");
  FixedClock::Set(lastSecond + 1);
  get_local_data(name);
  EXPECT_STREQ(name, "uaf-2024-03-01.log");
}

TEST(UtilLog, ConsoleDumps) {
  const Bytes small = {0x0A, 0xFF};
  Bytes big(1024, 0xAB);
  testing::internal::CaptureStdout();
  WriteLogData("t", small.data(), 2);
  WriteLogData("n", -5);
  WriteLogData("s", std::string("text"));
  WriteLogData("e", small.data(), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "--- t --- \n 0AFF \n--- n --- \n -5 \n--- s --- \n text \n--- e --- \n  \n");

  testing::internal::CaptureStdout();
  WriteLogData("big", big.data(), 1024);
  fflush(stdout);
  std::string hex;
  for (int i = 0; i < 1024; ++i) hex += "AB";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- big --- \n " + hex + " \n");
  big.push_back(0);
  testing::internal::CaptureStdout();
  WriteLogData("big", big.data(), 1025);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
