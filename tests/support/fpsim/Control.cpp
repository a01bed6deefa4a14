// Control socket: one text line per request, one answer line back. Every
// wait is bounded so that a stuck peer cannot hang a test.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/fpsim/ControlServer.h"
#include "support/fpsim/FpSim.h"

namespace fpsim {
namespace {

constexpr int kIdleMs = 5000;  // a connection silent this long is closed
constexpr size_t kMaxLine = 1024;

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line ending in '\n' within `timeoutMs`; false on time-out, EOF,
// error or an overlong line.
bool ReadLine(int fd, std::string* line, int timeoutMs) {
  line->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line->size() >= kMaxLine) return false;
    *line += c;
  }
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// The thread starts with SIGTERM and SIGINT blocked: under fpsim_run it
// starts during static initialisation, before the program under test
// blocks them for its own handling, and such a signal delivered here would
// take the default action. The process must act as it does on real USB.
std::thread StartBlocked(std::function<void()> body) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

}  // namespace

ControlServer::ControlServer(Simulator* sim, int fd, std::string path)
    : sim_(sim), fd_(fd), path_(std::move(path)), thread_(StartBlocked([this] { Run(); })) {}

ControlServer::~ControlServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
  unlink(path_.c_str());
}

void ControlServer::Run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    std::string line;
    // Lines until the peer closes, goes quiet, or the simulator stops.
    while (!stop_ && ReadLine(c, &line, kIdleMs)) {
      if (!WriteAll(c, sim_->Control(line) + "\n")) break;
    }
    close(c);
  }
}

bool Simulator::StartControl(const std::string& path) {
  StopControl();
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  control_ = std::make_unique<ControlServer>(this, fd, path);
  return true;
}

bool Simulator::StartControlFromEnv() {
  const char* path = std::getenv("FPSIM_CONTROL_SOCKET");
  return path != nullptr && StartControl(path);
}

void Simulator::StopControl() { control_.reset(); }

std::string SendControl(const std::string& socketPath, const std::string& line, int timeoutMs) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, &addr)) return "error socket path";
  if (line.find('\n') != std::string::npos) return "error line holds a newline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = -1;
  // The server may still be starting: retry the connect until the deadline.
  for (;;) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "error socket";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    close(fd);
    fd = -1;
    if (std::chrono::steady_clock::now() >= deadline) return "error cannot connect";
    usleep(10000);
  }
  std::string answer;
  const int left = static_cast<int>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now())
             .count()));
  if (!WriteAll(fd, line + "\n") || !ReadLine(fd, &answer, left)) answer = "error no answer";
  close(fd);
  return answer;
}

}  // namespace fpsim
