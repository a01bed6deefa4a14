// The requests to competing fingerprint services, seen on a private system
// bus (dbus-daemon with a test configuration, dbus-monitor capturing the
// method calls), and with no bus at all.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExportFixture.h"

// Runs a throwaway message bus and checks which CloseDevice calls the exported stop function puts
// on it. The fixture starts a daemon on a socket in a temporary directory, then a monitor writing
// to a capture file, and the test polls that file for the calls. Library and helpers share just
// the bus address, which the tests pass through an environment variable. A second, fixture-free
// test points that variable at a missing socket and times the call.
extern char** environ;

namespace exporttest {
namespace {

// A file that cannot be opened reads as an empty string, so polling may start before the monitor
// has created its capture.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts argv with its output in `outPath` (or /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath = "/dev/null") {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call; the const_cast is there because
  // posix_spawn takes char* const[].
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so callers pass absolute paths. It returns an error number,
  // which becomes the pid -1 that Stop ignores.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid) {
  // Covers a process that was never started; kill with -1 would signal each process this user may
  // signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Allows 200 polls of 10 ms, about 2 s, for a clean exit before SIGKILL. Either way waitpid
  // reaps the child, so no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Polls `done` for up to 5 s.
template <class Pred>
bool WaitFor(Pred done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<std::string> CloseDeviceCalls(const std::string& capture) {
  std::vector<std::string> calls;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 is a prefix test: a message header starts its line, while the monitor
    // indents the arguments below it.
    if (line.rfind("method call", 0) == 0 && line.find("member=CloseDevice") != std::string::npos) {
      calls.push_back(line);
    }
  }
  return calls;
}

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-bus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ + "/bus";
    std::string conf = ReadFile(EXPORT_TEST_BUS_CONFIG);
    const std::string mark = "@SOCKET@";
    conf.replace(conf.find(mark), mark.size(), socket_);
    std::ofstream(dir_ + "/bus.conf") << conf;
    // With --nofork the spawned pid stays the daemon's own, so Stop reaches the right process.
    daemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork"});
    ASSERT_GT(daemon_, 0);
    struct stat st {};
    ASSERT_TRUE(WaitFor([&] { return stat(socket_.c_str(), &st) == 0; })) << "no bus socket";
    capture_ = dir_ + "/capture.txt";
    monitor_ = Spawn({"/usr/bin/dbus-monitor", "--address", "unix:path=" + socket_,
                      "type='method_call',member='CloseDevice'"},
                     capture_);
    ASSERT_GT(monitor_, 0);
    // The monitor announces itself once it is in place.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(capture_).find("NameLost") != std::string::npos; }))
        << ReadFile(capture_);
  }
  // Also runs after a failed assertion in SetUp, when the pids may still be -1. The files go first
  // because rmdir removes just an empty directory.
  void TearDown() override {
    Stop(monitor_);
    Stop(daemon_);
    unlink(capture_.c_str());
    unlink((dir_ + "/bus.conf").c_str());
    unlink(socket_.c_str());
    rmdir(dir_.c_str());
  }

  std::string dir_, socket_, capture_;
  pid_t daemon_ = -1, monitor_ = -1;
};

TEST_F(PrivateBus, ThreeCloseDeviceCallsInOrder) {
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket_).c_str(), 1), 0);
  EXPECT_EQ(VESK_FingerDev_StopSystemService(), VESK_FINGERDEV_RET_OK);
  // Waits for at least three, then the exact comparison below fails if a fourth was captured too.
  ASSERT_TRUE(WaitFor([&] { return CloseDeviceCalls(ReadFile(capture_)).size() >= 3; })) << ReadFile(capture_);
  const auto calls = CloseDeviceCalls(ReadFile(capture_));
  ASSERT_EQ(calls.size(), 3u);
  const char* names[] = {"zr204", "plum7", "vesk"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string svc = std::string("com.morvatine.") + names[i] + ".fprint";
    // The trailing space, like the semicolons below, ends the match, so a longer name with the
    // same beginning does not pass.
    EXPECT_NE(calls[i].find("destination=" + svc + " "), std::string::npos) << calls[i];
    EXPECT_NE(calls[i].find(std::string("path=/com/morvatine/") + names[i] + ";"), std::string::npos) << calls[i];
    EXPECT_NE(calls[i].find("interface=" + svc + ";"), std::string::npos) << calls[i];
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(NoBus, StopSystemServiceReturnsPromptly) {
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test/bus", 1), 0);
  const auto start = std::chrono::steady_clock::now();
  // An unreachable bus is not reported as an error: the result is still OK.
  EXPECT_EQ(VESK_FingerDev_StopSystemService(), VESK_FINGERDEV_RET_OK);
  // Each request is bounded; far below this even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace exporttest
