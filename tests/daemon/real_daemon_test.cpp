// The real uafhostd on the real libuafcore, run to a normal return from
// main: refused as a second instance, it tears down (the static server,
// the library's uninit and its last log line) and exits 1, with nothing
// after its own lines and no sanitizer report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "DaemonTestUtil.h"
#include "daemon/HostConstants.h"

namespace {

using daemontest::ReadFile;
using daemontest::TempDir;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs the daemon in `dir` with its output in `out`; its exit status, or
// -1 when it did not end by itself within the time.
int RunDaemon(const TempDir& dir, const std::string& out, int timeoutMs) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || chdir(dir.path().c_str()) != 0) _exit(90);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execl(UAFHOSTD_REAL, UAFHOSTD_REAL, static_cast<char*>(nullptr));
    _exit(92);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(RealDaemon, SecondInstanceEndsCleanly) {
  // This process holds the single-instance lock (or another daemon of the
  // machine does): either way the daemon is the second instance. The file
  // is neither truncated nor written.
  ASSERT_EQ(system((std::string("mkdir -p ") + uafhost::kAppDirectory).c_str()), 0);
  const int fd = open(uafhost::kPidFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool ours = fcntl(fd, F_SETLK, &fl) == 0;
  ASSERT_TRUE(ours || errno == EAGAIN || errno == EACCES) << strerror(errno);

  TempDir dir;
  const std::string outPath = dir.File("out.txt");
  const int status = RunDaemon(dir, outPath, 60000);
  close(fd);
  const std::string out = ReadFile(outPath);
  EXPECT_EQ(status, 1) << out;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"}) {
    EXPECT_EQ(out.find(report), std::string::npos) << out;
  }
  EXPECT_NE(out.find("Error: fidouaf already_running \n\r\n"), std::string::npos) << out;
  // The library's last log line, written by the static server's teardown,
  // with the log folder's lines that follow every line, then the client's
  // farewell on the console: then nothing.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string findings = std::string("login user name is ") + pw->pw_name + " \nlogin user dir is " +
                               pw->pw_dir + " \nlogpath is /home/" + pw->pw_name + "/fidoUaf/logs/ \n";
  EXPECT_TRUE(EndsWith(out, "fidoUafUninit\r\n" + findings + "clientFactory Uninit \n")) << out;
}

}  // namespace
