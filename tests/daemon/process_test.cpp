// The test daemon (the daemon's main() on the fake VkFp library) as a
// process: the fixed ports, the pid file, a second instance, hot-plug.
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "DaemonTestUtil.h"
#include "daemon/HostConstants.h"

namespace {

using daemontest::ReadFile;
using daemontest::TempDir;

// How long a daemon may take to start, log or end by itself: a minute, so
// that only one that never does meets it; a loaded two-core runner takes
// seconds for a start.
constexpr int kStartBoundMs = 60000;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One daemon process, its working directory and its captured output.
class Daemon {
 public:
  explicit Daemon(const TempDir& dir, const std::string& outName = "out.txt", int failThread = 0)
      : out_(dir.File(outName)) {
    fifo_ = dir.File("usb.fifo");
    mkfifo(fifo_.c_str(), 0600);
    pid_ = fork();
    if (pid_ == 0) {
      // Dies with the test, also when the test itself is killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(dir.path().c_str()) != 0) _exit(90);
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(91);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      setenv("FAKEVKFP_ANNOUNCE", "1", 1);
      setenv("UAFHOSTD_TEST_USB_FIFO", fifo_.c_str(), 1);
      if (failThread > 0) setenv("UAFHOSTD_TEST_FAIL_THREAD", std::to_string(failThread).c_str(), 1);
      execl(UAFHOSTD_TESTBIN, UAFHOSTD_TESTBIN, static_cast<char*>(nullptr));
      _exit(92);
    }
  }
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadFile(out_); }
  bool WaitForOutput(const std::string& what, size_t count = 1, int timeoutMs = kStartBoundMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (CountOf(Output(), what) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return CountOf(Output(), what) >= count;
  }
  // The exit status, once the process has ended by itself.
  int Wait(int timeoutMs = kStartBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }
  void UsbCommand(const std::string& line) const {
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }

 private:
  std::string out_;
  std::string fifo_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon's own directory; without it the daemon runs unguarded.
    ASSERT_EQ(system((std::string("mkdir -p ") + uafhost::kAppDirectory).c_str()), 0);
    ASSERT_FALSE(daemontest::WaitForPort(uafhost::kHttpPort, 1)) << "port 7998 is already served";
  }
  void WithKeyFiles() { ASSERT_TRUE(daemontest::MakeDerPair(dir_.File("server.cer"), dir_.File("server.pvk"))); }
  std::string Query(const std::string& callback) const {
    return "/fidoUaf?callback=" + callback + "&params=" + daemontest::UrlBase64("{\"opt\":\"checkConnect\"}");
  }

  TempDir dir_;
};

TEST_F(ProcessTest, ServesBothPortsAndHoldsThePidFile) {
  WithKeyFiles();
  Daemon daemon(dir_);
  ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpPort, kStartBoundMs)) << daemon.Output();
  ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpsPort, kStartBoundMs)) << daemon.Output();

  EXPECT_EQ(ReadFile(uafhost::kPidFile), std::to_string(daemon.pid()) + std::string(1, '\0'));

  httplib::Client http("127.0.0.1", uafhost::kHttpPort);
  httplib::SSLClient https("127.0.0.1", uafhost::kHttpsPort);
  https.enable_server_certificate_verification(false);
  auto plain = http.Get(Query("cb").c_str());
  auto secure = https.Get(Query("cb").c_str());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(secure);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(secure->status, 200);
  EXPECT_EQ(plain->body.substr(0, 3), "cb(");
  EXPECT_EQ(plain->body.back(), ')');
  EXPECT_EQ(secure->body, plain->body);
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(secure->has_header("Access-Control-Allow-Origin"));

  auto bare = http.Get("/fidoUaf");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body, "{\"description\":\"Parameter error!\",\"statusCode\":5099,\"uafResponse\":\"\"}");
  auto redirect = https.Get("/");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->get_header_value("Location"), "/fidoUaf");
}

// A stop joins every thread the daemon started before main returns (the
// test daemon names those still there at the exit: only its own control
// thread may be), so none outlives the main thread and holds the process,
// and its pid lock, after it; a daemon started right after the exit serves.
TEST_F(ProcessTest, AStopJoinsEveryThreadAndADaemonStartedRightAfterServes) {
  WithKeyFiles();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Daemon daemon(dir_, "out" + std::to_string(round) + ".txt");
    ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpPort, kStartBoundMs)) << daemon.Output();
    ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpsPort, kStartBoundMs)) << daemon.Output();
    EXPECT_EQ(ReadFile(uafhost::kPidFile), std::to_string(daemon.pid()) + std::string(1, '\0'));
    httplib::Client http("127.0.0.1", uafhost::kHttpPort);
    ASSERT_TRUE(http.Get(Query("cb").c_str()));
    ASSERT_EQ(kill(daemon.pid(), round % 2 == 0 ? SIGTERM : SIGINT), 0);
    ASSERT_EQ(daemon.Wait(), 0) << daemon.Output();
    const std::string out = daemon.Output();
    const size_t at = out.find("testdaemon: threads at exit:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, out.find('\n', at) - at), "testdaemon: threads at exit: usbfifo") << out;
    EXPECT_EQ(out.find("without"), std::string::npos) << out;
  }
}

TEST_F(ProcessTest, SecondInstanceIsRefused) {
  Daemon first(dir_);
  ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpPort, kStartBoundMs)) << first.Output();
  Daemon second(dir_, "second.txt");
  EXPECT_EQ(second.Wait(), 1);
  const std::string out = second.Output();
  EXPECT_NE(out.find("Error: fidouaf already_running \n\r\n"), std::string::npos) << out;
  // The library was started before the guard ran, and stopped at exit.
  EXPECT_NE(out.find("fakevkfp: VkFpFuncInit\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fakevkfp: VkFpFuncUnInit\n"), std::string::npos) << out;
  // The first keeps the file and its id.
  EXPECT_EQ(ReadFile(uafhost::kPidFile), std::to_string(first.pid()) + std::string(1, '\0'));
}

TEST_F(ProcessTest, WithoutKeyFilesServesHttpOnly) {
  Daemon daemon(dir_);
  ASSERT_TRUE(daemontest::WaitForPort(uafhost::kHttpPort, kStartBoundMs)) << daemon.Output();
  ASSERT_TRUE(daemon.WaitForOutput("server has an error...\n")) << daemon.Output();
  // The file, the folder it was looked for in, and the system's reason.
  char cwd[PATH_MAX];
  ASSERT_NE(realpath(dir_.path().c_str(), cwd), nullptr);
  const std::string why = std::string("Error: no HTTPS listener: certificate file ./server.cer (working directory ") +
                          cwd + "): No such file or directory\n\r\n";
  ASSERT_TRUE(daemon.WaitForOutput(why)) << daemon.Output();
  EXPECT_FALSE(daemontest::WaitForPort(uafhost::kHttpsPort, 300));
  httplib::Client http("127.0.0.1", uafhost::kHttpPort);
  auto res = http.Get(Query("cb").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ProcessTest, KnownDeviceArrivalAndDepartureRebuildTheLibrary) {
  Daemon daemon(dir_);
  ASSERT_TRUE(daemon.WaitForOutput("before 50 usleep while libusb_handle_events_completed")) << daemon.Output();
  daemon.UsbCommand("plug 4b7d 1008");
  ASSERT_TRUE(daemon.WaitForOutput("fakevkfp: VkFpDeviceEvent\n")) << daemon.Output();
  const std::string out = daemon.Output();
  EXPECT_NE(out.find("\tVENDOR(0x4b7d) PRODUCT(0x1008)\n"), std::string::npos);
  EXPECT_NE(out.find("tolmer device plugin arrive .. \n"), std::string::npos);
  EXPECT_LT(out.find("device plugin arrive out .. \n"), out.find("fakevkfp: VkFpDeviceEvent\n"));

  daemon.UsbCommand("plug 4b7d 1013");
  ASSERT_TRUE(daemon.WaitForOutput("PRODUCT(0x1013)")) << daemon.Output();
  daemon.UsbCommand("unplug 1");  // the known device leaves: the library forgets it
  ASSERT_TRUE(daemon.WaitForOutput("Remove usb device: CLASS(0x0)")) << daemon.Output();
  ASSERT_TRUE(daemon.WaitForOutput("fakevkfp: VkFpDeviceEvent\n", 2)) << daemon.Output();
  daemon.UsbCommand("plug 2109 763a");
  ASSERT_TRUE(daemon.WaitForOutput("brevo device plugin arrive .. \n")) << daemon.Output();
  ASSERT_TRUE(daemon.WaitForOutput("fakevkfp: VkFpDeviceEvent\n", 3)) << daemon.Output();
  // The calls of a pass are made before the next pass starts.
  const char* const pass = "before 50 usleep while libusb_handle_events_completed";
  ASSERT_TRUE(daemon.WaitForOutput(pass, CountOf(daemon.Output(), pass) + 1)) << daemon.Output();
  EXPECT_EQ(CountOf(daemon.Output(), "fakevkfp: VkFpDeviceEvent\n"), 3u);
}

// A listening socket of this process on 127.0.0.1:port.
int Occupy(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connections of earlier tests may linger on the port; a listening
  // socket keeps it from every other bind all the same.
  int yes = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Both ports taken: each listener says which port and why, and the daemon
// runs on (the hot-plug loop) without a listener.
TEST_F(ProcessTest, TakenPortsAreNamedWithTheReason) {
  WithKeyFiles();
  const int http = Occupy(uafhost::kHttpPort);
  const int https = Occupy(uafhost::kHttpsPort);
  ASSERT_GE(http, 0);
  ASSERT_GE(https, 0);
  Daemon daemon(dir_);
  EXPECT_TRUE(daemon.WaitForOutput("Error: cannot listen on 127.0.0.1:7998: Address already in use\n\r\n"))
      << daemon.Output();
  EXPECT_TRUE(daemon.WaitForOutput("Error: cannot listen on 127.0.0.1:7997: Address already in use\n\r\n"))
      << daemon.Output();
  EXPECT_TRUE(daemon.WaitForOutput("before 50 usleep while libusb_handle_events_completed")) << daemon.Output();
  EXPECT_EQ(daemon.Wait(200), -2) << daemon.Output();  // still running
  close(http);
  close(https);
}

// A thread that cannot start ends the daemon with -1; the listeners that
// were already started are stopped first, so the process ends promptly,
// its teardown runs and the ports are free again.
TEST_F(ProcessTest, ThreadThatCannotStartEndsTheDaemon) {
  WithKeyFiles();
  struct Case {
    int failing;
    const char* message;
  };
  const Case cases[] = {
      {1, "Error: pthread_create http server failed\n"},
      {2, "Error: pthread_create failed\n"},
      {3, "Error: pthread_create device event failed\n"},
  };
  for (const Case& c : cases) {
    Daemon daemon(dir_, "fail" + std::to_string(c.failing) + ".txt", c.failing);
    EXPECT_EQ(daemon.Wait(), 255) << c.failing << "\n" << daemon.Output();
    const std::string out = daemon.Output();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The teardown runs, unless the stop's bound passed first (a loaded host
    // takes that long to end the started threads, or the teardown), which
    // the daemon then says; one not begun does not show.
    const bool tornDown = out.find("fakevkfp: VkFpFuncUnInit\n") != std::string::npos;
    const bool callsLeft = out.find("ending without the library's teardown") != std::string::npos;
    const bool teardownLeft = out.find("the library's teardown did not end with the stop") != std::string::npos;
    EXPECT_TRUE(tornDown || callsLeft || teardownLeft) << out;
    EXPECT_FALSE(tornDown && callsLeft) << out;
    EXPECT_FALSE(daemontest::WaitForPort(uafhost::kHttpPort, 50)) << c.failing;
    EXPECT_FALSE(daemontest::WaitForPort(uafhost::kHttpsPort, 50)) << c.failing;
  }
}

}  // namespace
