// The process pieces: logger formatting, the pid-file guard, the TLS
// context of the HTTPS listener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/syscall.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestUtil.h"
#include "daemon/HostLog.h"
#include "daemon/SingleInstance.h"
#include "daemon/TlsSetup.h"
#include "utils/Log.h"

namespace uafhost {
void PrintTo(PidLockHolder holder, std::ostream* os) {
  *os << (holder == PidLockHolder::kGone ? "kGone" : holder == PidLockHolder::kEnding ? "kEnding" : "kRunning");
}
}  // namespace uafhost

namespace {

using daemontest::ReadFile;
using daemontest::TempDir;

TEST(HostLog, PercentInArgumentsIsWrittenAsFormatted) {
  EXPECT_EQ(uafhost::FormatLogMessage("value %s", "100%d%n"), "value 100%d%n");
}

// A constant text and a lone "%s" skip printf; they must give what printf
// gives, cuts and null texts included.
TEST(HostLog, ShortcutFormatsMatchPrintf) {
  const char* volatile none = nullptr;
  const std::string big(30000, 'y');
  EXPECT_EQ(uafhost::FormatLogMessage("plain 100 text\n"), "plain 100 text\n");
  EXPECT_EQ(uafhost::FormatLogMessage("%s", "100%d%s%%"), "100%d%s%%");
  EXPECT_EQ(uafhost::FormatLogMessage("%s", ""), "");
  EXPECT_EQ(uafhost::FormatLogMessage("%s", none), "(null)");
  EXPECT_EQ(uafhost::FormatLogMessage("%s", big.c_str()), big.substr(0, uafhost::kLogBufferSize - 1));
  // A long constant text as the format, on purpose: it has no '%' and so
  // takes the shortcut. No literal that long is written here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(uafhost::FormatLogMessage(big.c_str()), big.substr(0, uafhost::kLogBufferSize - 1));
#pragma GCC diagnostic pop
  EXPECT_EQ(uafhost::FormatLogMessage("%%s"), "%s");
  EXPECT_EQ(uafhost::FormatLogMessage("%s%s", "a", "b"), "ab");
  EXPECT_EQ(uafhost::FormatLogMessage("%s \n", "a"), "a \n");
}

TEST(HostLog, LongMessageIsCutNotOverflowed) {
  const std::string big(30000, 'x');
  const std::string text = uafhost::FormatLogMessage("%s", big.c_str());
  EXPECT_EQ(text.size(), uafhost::kLogBufferSize - 1);
}

// Standard output gets the text, "\r\n" and the log folder's three lines
// as one piece, at once (no later output needed to push it out); the day's
// file gets the dated line.
TEST(HostLog, LineReachesConsoleAndTheDailyFile) {
  char name[128] = {0};
  get_local_data(name);
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string dir = std::string("/home/") + pw->pw_name + "/fidoUaf/logs/";
  const std::string path = dir + name;
  const std::string findings = std::string("login user name is ") + pw->pw_name + " \nlogin user dir is " + pw->pw_dir +
                               " \nlogpath is " + dir + " \n";
  const std::string marker = "host log marker 100% " + std::to_string(getpid());

  TempDir out;
  const std::string console = out.File("console.txt");
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  FILE* f = fopen(console.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_GE(dup2(fileno(f), STDOUT_FILENO), 0);
  printf("printed first\n");  // still in the stream's buffer: it goes before the line
  uaf_printf("%s", marker.c_str());
  uaf_printf("count %d%%\n", 5);
  const std::string seen = ReadFile(console);  // before anything flushes stdout again
  dup2(saved, STDOUT_FILENO);
  close(saved);
  fclose(f);

  EXPECT_EQ(seen, "printed first\n" + marker + "\r\n" + findings + "count 5%\n\r\n" + findings);
  const std::string log = ReadFile(path);
  const size_t at = log.find(marker + "\r\n");
  ASSERT_NE(at, std::string::npos) << path;
  ASSERT_GE(at, 20u);
  EXPECT_TRUE(std::regex_match(log.substr(at - 20, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")))
      << log.substr(at - 20, 20);
  EXPECT_NE(log.find("count 5%\n\r\n", at), std::string::npos);
}

// Workers log at the same moment: on the console each line comes whole,
// followed by its folder lines, whatever the order of the threads.
TEST(HostLog, ConcurrentLinesStayWholeOnTheConsole) {
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string findings = std::string("login user name is ") + pw->pw_name + " \nlogin user dir is " + pw->pw_dir +
                               " \nlogpath is /home/" + pw->pw_name + "/fidoUaf/logs/ \n";
  constexpr int kThreads = 4, kLines = 50;
  constexpr size_t kLen = 3000;
  TempDir out;
  const std::string console = out.File("console.txt");
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  FILE* f = fopen(console.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_GE(dup2(fileno(f), STDOUT_FILENO), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text(kLen, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) uaf_printf("%s", text.c_str());
    });
  }
  for (auto& th : threads) th.join();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  fclose(f);

  const std::string all = ReadFile(console);
  const size_t chunk = kLen + 2 + findings.size();
  ASSERT_EQ(all.size(), chunk * kThreads * kLines);
  for (size_t at = 0; at < all.size(); at += chunk) {
    const char c = all[at];
    ASSERT_EQ(all.compare(at, kLen, std::string(kLen, c)), 0) << "at " << at;
    ASSERT_EQ(all.compare(at + kLen, 2 + findings.size(), "\r\n" + findings), 0) << "at " << at;
  }
}

// Runs ProcessAlreadyRunning in a child and returns its result; the
// child's standard output goes to `console` when one is named.
int GuardInChild(const std::string& path, const std::string& console = "") {
  const pid_t child = fork();
  if (child == 0) {
    if (!console.empty()) {
      const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(90);
    }
    _exit(uafhost::ProcessAlreadyRunning(path.c_str()));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, HoldsTheLockAndWritesThePid) {
  TempDir dir;
  const std::string pid = dir.File("fidouaf.pid");
  {
    std::ofstream old(pid);
    old << "999999999999 stale content";
  }
  ASSERT_EQ(uafhost::ProcessAlreadyRunning(pid.c_str()), 0);
  EXPECT_EQ(GuardInChild(pid), 1);  // another process: refused
  // Last: closing any descriptor of the file drops this process's lock.
  EXPECT_EQ(ReadFile(pid), std::to_string(getpid()) + std::string(1, '\0'));
}

// A holder of the lock in a child of its own: its main thread ends at
// once or stays (`mainEnds`), while another thread keeps the process until
// Release(). Its lock goes with its last thread.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool mainEnds) {
    if (pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(release_[1]);
      if (uafhost::ProcessAlreadyRunning(path.c_str()) != 0) _exit(80);
      const int in = release_[0];
      std::thread([in] {
        char c;
        (void)!read(in, &c, 1);
        _exit(0);
      }).detach();
      // The main thread alone ends (no unwinding into the test's frames).
      if (mainEnds) syscall(SYS_exit, 0);
      for (;;) pause();
    }
    close(release_[0]);
  }
  ~LockHolder() {
    Release();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // A byte, not the pipe's end: a child forked meanwhile holds its end too.
  void Release() {
    if (release_[1] < 0) return;
    (void)!write(release_[1], "x", 1);
    close(release_[1]);
    release_[1] = -1;
  }
  // Its main thread's state letter.
  char State() const {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
  }
  // Waits until it holds the lock with its main thread ended (or running).
  bool Settled(bool mainEnds, const std::string& path) const {
    for (int i = 0; i < 2000; ++i) {
      const bool locked = ReadFile(path) == std::to_string(pid_) + std::string(1, '\0');
      const char state = State();
      if (locked && (mainEnds ? state == 'Z' : state == 'S')) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

// A holder whose main thread has ended is going: a start waits for its
// last threads and takes the lock, also when the lock goes between the
// start's attempt and its look at the holder; one whose main thread runs
// refuses the start at once.
TEST(SingleInstance, AStartWaitsForAHolderThatIsEndingOnly) {
  for (const bool mainEnds : {true, false}) {
    SCOPED_TRACE(mainEnds ? "the holder's main thread ended" : "the holder runs");
    TempDir dir;
    const std::string path = dir.File("fidouaf.pid");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(uafhost::HolderOf(fd), uafhost::PidLockHolder::kGone);  // no holder yet
    LockHolder holder(path, mainEnds);
    ASSERT_TRUE(holder.Settled(mainEnds, path));
    EXPECT_EQ(uafhost::HolderOf(fd), mainEnds ? uafhost::PidLockHolder::kEnding : uafhost::PidLockHolder::kRunning);
    close(fd);
    if (mainEnds) {
      // Released in either order with the start: the start gets the lock.
      const pid_t start = fork();
      if (start == 0) _exit(uafhost::ProcessAlreadyRunning(path.c_str()));
      holder.Release();
      int status = 0;
      ASSERT_EQ(waitpid(start, &status, 0), start);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_EQ(GuardInChild(path), 1);
    }
  }
}

TEST(SingleInstance, NewFileHasMode0644) {
  TempDir dir;
  const std::string pid = dir.File("new.pid");
  const mode_t old = umask(0);
  EXPECT_EQ(GuardInChild(pid), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(pid.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without its folder the daemon runs unguarded, and says so once.
TEST(SingleInstance, UnopenablePathRunsWithoutGuardAndSaysWhy) {
  TempDir dir;
  const std::string console = dir.File("console.txt");
  EXPECT_EQ(GuardInChild("/nonexistent-dir-for-uafhostd/fidouaf.pid", console), 0);
  const std::string out = ReadFile(console);
  EXPECT_EQ(out.find("Error: cannot open pid file /nonexistent-dir-for-uafhostd/fidouaf.pid: No such file or "
                     "directory; running without the single-instance guard\n\r\n"),
            0u)
      << out;
}

TEST(SingleInstance, SymlinkIsNotFollowed) {
  TempDir dir;
  const std::string target = dir.File("precious");
  {
    std::ofstream f(target);
    f << "keep me";
  }
  const std::string link = dir.File("fidouaf.pid");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(GuardInChild(link), 0);  // no guard, and nothing written
  EXPECT_EQ(ReadFile(target), "keep me");
}

class TlsSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(daemontest::MakeDerPair(dir_->File("server.cer"), dir_->File("server.pvk")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ctx_ = SSL_CTX_new(TLS_server_method()); }
  void TearDown() override { SSL_CTX_free(ctx_); }

  static TempDir* dir_;
  SSL_CTX* ctx_ = nullptr;
};
TempDir* TlsSetupTest::dir_ = nullptr;

TEST_F(TlsSetupTest, LoadsDerPairWithTheExactOptions) {
  ASSERT_TRUE(uafhost::SetUpTlsContext(*ctx_, dir_->File("server.cer"), dir_->File("server.pvk")));
  EXPECT_EQ(SSL_CTX_get_options(ctx_), 0x82030854ULL);
  EXPECT_NE(SSL_CTX_get0_certificate(ctx_), nullptr);
}

TEST_F(TlsSetupTest, RefusesMissingOrWrongFiles) {
  const std::string cert = dir_->File("server.cer");
  const std::string key = dir_->File("server.pvk");
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, dir_->File("missing.cer"), key));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, cert, dir_->File("missing.pvk")));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, key, cert));                           // swapped
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, cert + ".pem", key + ".pem"));         // PEM, not DER
}

// The reason names the file, the working directory and what is wrong.
TEST_F(TlsSetupTest, ReasonNamesFileFolderAndCause) {
  const std::string cert = dir_->File("server.cer");
  const std::string key = dir_->File("server.pvk");
  TempDir other;
  ASSERT_TRUE(daemontest::MakeDerPair(other.File("c.cer"), other.File("k.pvk")));
  { std::ofstream empty(other.File("empty.pvk")); }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string in = std::string(" (working directory ") + cwd + "): ";
  struct Case {
    std::string cert, key, problem;
  } cases[] = {
      {dir_->File("missing.cer"), key, "certificate file " + dir_->File("missing.cer") + in + "No such file or directory"},
      {cert, dir_->File("missing.pvk"), "private key file " + dir_->File("missing.pvk") + in + "No such file or directory"},
      {other.path(), key, "certificate file " + other.path() + in + "not a file of 1 to 1048576 bytes"},
      {cert, other.File("empty.pvk"), "private key file " + other.File("empty.pvk") + in + "not a file of 1 to 1048576 bytes"},
      {key, key, "certificate file " + key + in + "not a DER X.509 certificate"},
      {cert, cert, "private key file " + cert + in + "not a DER private key"},
      {cert, other.File("k.pvk"), "private key file " + other.File("k.pvk") + in + "the key does not match the certificate"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, c.cert, c.key, &problem));
    EXPECT_EQ(problem, c.problem);
  }
  std::string problem = "untouched";
  EXPECT_TRUE(uafhost::SetUpTlsContext(*ctx_, cert, key, &problem));
  EXPECT_EQ(problem, "untouched");
}

TEST_F(TlsSetupTest, RefusesAKeyOfAnotherCertificate) {
  TempDir other;
  ASSERT_TRUE(daemontest::MakeDerPair(other.File("c.cer"), other.File("k.pvk")));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, dir_->File("server.cer"), other.File("k.pvk")));
}

}  // namespace
