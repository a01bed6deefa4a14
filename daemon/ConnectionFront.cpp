#include "daemon/ConnectionFront.h"

#include "daemon/WorkerSlots.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

namespace uafhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 4096;
// Where a head ends: the empty line after the request line and headers
// (a line break, then CR LF; the library ends the head at such a line).
constexpr char kHeadEnd[] = "\n\r\n";
constexpr size_t kHeadEndLength = sizeof kHeadEnd - 1;

int MillisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
}

// Waits until fd is ready for events or `until` passed; true when ready
// (an error or hang-up counts as ready: the next call reports it).
bool WaitReady(int fd, short events, Clock::time_point until) {
  for (;;) {
    const int ms = MillisecondsUntil(until);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) continue;  // rounding: the loop looks at the clock again
    if (errno != EINTR) return false;
  }
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetNoDelay(int fd) {
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool AddressText(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return false;
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) == nullptr) return false;
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

enum class Io { kData, kWaitRead, kWaitWrite, kClosed };

}  // namespace

// One connection, owned by one thread at a time: the poll thread while it
// waits, a worker while it is served.
struct ConnectionFront::Connection {
  enum class Phase { kHandshake, kIdle, kRequest };

  Connection(int socket, SSL* session) : fd(socket), ssl(session) {}
  ~Connection() {
    if (ssl != nullptr) {
      // A close notice when the session was set up; never waits.
      if (SSL_is_init_finished(ssl) == 1) SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
    ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what is there into `buffer` (at most `limit` bytes held).
  Io ReadSome(size_t limit) {
    char chunk[kReadChunk];
    for (;;) {
      if (buffer.size() >= limit) return Io::kData;
      const size_t want = std::min(sizeof chunk, limit - buffer.size());
      if (ssl != nullptr) {
        ERR_clear_error();
        const int r = SSL_read(ssl, chunk, static_cast<int>(want));
        if (r > 0) {
          buffer.append(chunk, static_cast<size_t>(r));
          return Io::kData;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) return Io::kWaitRead;
        if (e == SSL_ERROR_WANT_WRITE) return Io::kWaitWrite;
        return Io::kClosed;
      }
      const ssize_t r = ::recv(fd, chunk, want, 0);
      if (r > 0) {
        buffer.append(chunk, static_cast<size_t>(r));
        return Io::kData;
      }
      if (r == 0) return Io::kClosed;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::kWaitRead : Io::kClosed;
    }
  }

  // Whether more decrypted bytes wait inside the TLS session, which the
  // socket's readiness does not show.
  bool Pending() const { return ssl != nullptr && SSL_pending(ssl) > 0; }

  const int fd;
  SSL* const ssl;
  Phase phase = Phase::kIdle;
  std::string buffer;  // received and not yet served
  size_t scanned = 0;  // the head's end was looked for up to here
  Clock::time_point deadline;
  uint64_t order = 0;  // when it began to wait; the oldest go first
  size_t served = 0;
  bool wantWrite = false;
};

namespace {

// The library's view of a connection while a worker serves one request:
// first the bytes the front gathered, then the socket, every read within
// the request's deadline and the whole answer within the write time-out.
class FrontStream : public httplib::Stream {
 public:
  FrontStream(ConnectionFront::Connection& c, Clock::time_point requestDeadline,
              std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
      : c_(c), requestDeadline_(requestDeadline), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  bool failed() const { return failed_; }

  // The bytes left over after the request (a next one sent early).
  void KeepRest() { c_.buffer.erase(0, offset_); }

  bool is_readable() const override {
    if (offset_ < c_.buffer.size() || c_.Pending()) return true;
    return WaitReady(c_.fd, POLLIN, ReadUntil());
  }

  bool is_writable() const override { return WaitReady(c_.fd, POLLOUT, WriteUntil()); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ >= c_.buffer.size()) {
      c_.buffer.clear();
      offset_ = 0;
      if (!Fill()) return failed_ ? -1 : 0;
    }
    const size_t n = std::min(size, c_.buffer.size() - offset_);
    memcpy(ptr, c_.buffer.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const Clock::time_point until = WriteUntil();
    size_t done = 0;
    while (done < size) {
      const size_t left = std::min<size_t>(size - done, INT_MAX);
      if (c_.ssl != nullptr) {
        ERR_clear_error();
        const int r = SSL_write(c_.ssl, ptr + done, static_cast<int>(left));
        if (r > 0) {
          done += static_cast<size_t>(r);
          continue;
        }
        const int e = SSL_get_error(c_.ssl, r);
        const short wait = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
        if (wait == 0 || !WaitReady(c_.fd, wait, until)) return Fail();
        continue;
      }
      const ssize_t r = ::send(c_.fd, ptr + done, left, MSG_NOSIGNAL);
      if (r >= 0) {
        done += static_cast<size_t>(r);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReady(c_.fd, POLLOUT, until)) return Fail();
      } else if (errno != EINTR) {
        return Fail();
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressText(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressText(addr, ip, port);
  }

  socket_t socket() const override { return c_.fd; }

 private:
  Clock::time_point ReadUntil() const { return std::min(Clock::now() + readTimeout_, requestDeadline_); }

  Clock::time_point WriteUntil() const {
    if (writeDeadline_ == Clock::time_point()) writeDeadline_ = Clock::now() + writeTimeout_;
    return writeDeadline_;
  }

  ssize_t Fail() {
    failed_ = true;
    return -1;
  }

  // Reads the next bytes into the (empty) buffer; false at the end of the
  // stream or on failure (failed_ set).
  bool Fill() {
    const Clock::time_point until = ReadUntil();
    for (;;) {
      const Io io = c_.ReadSome(kReadChunk);
      switch (io) {
        case Io::kData:
          return true;
        case Io::kClosed:
          failed_ = true;
          return false;
        case Io::kWaitRead:
        case Io::kWaitWrite:
          break;
      }
      const short wait = io == Io::kWaitWrite ? POLLOUT : POLLIN;
      if (!WaitReady(c_.fd, wait, until)) {
        failed_ = true;
        return false;
      }
    }
  }

  ConnectionFront::Connection& c_;
  const Clock::time_point requestDeadline_;
  const std::chrono::milliseconds readTimeout_;
  const std::chrono::milliseconds writeTimeout_;
  mutable Clock::time_point writeDeadline_{};  // set by the first write
  size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace

ConnectionFront::ConnectionFront(const FrontSettings& settings, SSL_CTX* tls, ServeRequest serve)
    : settings_(settings),
      tls_(tls),
      serve_(std::move(serve)),
      lockWaitSlots_(static_cast<int>(settings.workers > settings.workersKeptFree + 1
                                          ? settings.workers - settings.workersKeptFree
                                          : 1)) {}

ConnectionFront::~ConnectionFront() { Stop(); }

void ConnectionFront::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stopping_) return;
  // A peer that went away must fail a write, not end the process.
  signal(SIGPIPE, SIG_IGN);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return;
  started_ = true;
  poller_ = std::thread([this] { PollLoop(); });
  for (size_t i = 0; i < settings_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void ConnectionFront::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  Wake();
  jobsReady_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (auto& w : workers_) w.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  inbox_.clear();
  jobs_.clear();
  waitingCount_ = 0;
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

size_t ConnectionFront::WaitingCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waitingCount_;
}

void ConnectionFront::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void ConnectionFront::Adopt(int fd) {
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
      return;
    }
    SSL_set_accept_state(ssl);
  }
  auto c = std::make_unique<Connection>(fd, ssl);
  SetNonBlocking(fd);
  SetNoDelay(fd);
  c->phase = ssl != nullptr ? Connection::Phase::kHandshake : Connection::Phase::kIdle;
  const auto now = Clock::now();
  c->deadline = now + (ssl != nullptr ? settings_.requestDeadline : settings_.idleTimeout);
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_ || stopping_) return;  // closed by its destructor
  inbox_.push_back(std::move(c));
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

bool ConnectionFront::HeadComplete(Connection& c) const {
  const size_t from = c.scanned >= kHeadEndLength ? c.scanned - (kHeadEndLength - 1) : 0;
  const bool found = c.buffer.find(kHeadEnd, from) != std::string::npos;
  c.scanned = c.buffer.size();
  return found || c.buffer.size() >= settings_.maxHeadBytes;
}

void ConnectionFront::HandOver(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(c));
  }
  jobsReady_.notify_one();
}

bool ConnectionFront::Advance(std::unique_ptr<Connection>& c) {
  if (c->phase == Connection::Phase::kHandshake) {
    ERR_clear_error();
    const int r = SSL_accept(c->ssl);
    if (r != 1) {
      const int e = SSL_get_error(c->ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        c.reset();
        return false;
      }
      c->wantWrite = e == SSL_ERROR_WANT_WRITE;
      return true;
    }
    c->phase = Connection::Phase::kIdle;
    c->deadline = Clock::now() + settings_.idleTimeout;
  }
  for (;;) {
    if (c->phase == Connection::Phase::kRequest && HeadComplete(*c)) {
      HandOver(std::move(c));
      return false;
    }
    const Io io = c->ReadSome(settings_.maxHeadBytes);
    if (io == Io::kClosed) {
      c.reset();
      return false;
    }
    if (io != Io::kData) {
      c->wantWrite = io == Io::kWaitWrite;
      return true;
    }
    if (c->phase == Connection::Phase::kIdle) {
      c->phase = Connection::Phase::kRequest;
      c->deadline = Clock::now() + settings_.requestDeadline;
    }
  }
}

void ConnectionFront::Welcome(std::unique_ptr<Connection> c, std::vector<std::unique_ptr<Connection>>& waiting) {
  c->order = nextOrder_++;
  if (Advance(c)) waiting.push_back(std::move(c));
}

void ConnectionFront::PollLoop() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    std::vector<std::unique_ptr<Connection>> arrived;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      arrived.swap(inbox_);
    }
    for (auto& c : arrived) Welcome(std::move(c), waiting);
    // Beyond the cap the oldest waiting connections go.
    if (waiting.size() > settings_.maxWaiting) {
      std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(waiting.size() - settings_.maxWaiting));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      waitingCount_ = waiting.size();
    }

    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    Clock::time_point until = Clock::now() + std::chrono::hours(1);
    for (const auto& c : waiting) {
      fds.push_back(pollfd{c->fd, static_cast<short>(c->wantWrite ? POLLOUT : POLLIN), 0});
      until = std::min(until, c->deadline);
    }
    const int r = ::poll(fds.data(), fds.size(), MillisecondsUntil(until));
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
    }

    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> still;
    still.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
      auto& c = waiting[i];
      if (r > 0 && fds[i + 1].revents != 0) {
        if (!Advance(c)) continue;
      }
      if (c->deadline <= now) continue;  // closed: too slow or idle too long
      still.push_back(std::move(c));
    }
    waiting.swap(still);
    std::lock_guard<std::mutex> lock(mu_);
    waitingCount_ = waiting.size();
  }
  waiting.clear();
  std::lock_guard<std::mutex> lock(mu_);
  waitingCount_ = 0;
}

bool ConnectionFront::ServeOne(Connection& c) {
  ++c.served;
  const bool last = c.served >= settings_.maxRequestsPerConnection;
  bool closeRequested = false;
  bool keep = false;
  FrontStream stream(c, c.deadline, settings_.readTimeout, settings_.writeTimeout);
  try {
    keep = serve_(stream, c.ssl, last, closeRequested);
  } catch (...) {
    keep = false;  // the library answers the handlers' failures; anything else ends the connection
  }
  keep = keep && !stream.failed() && !closeRequested && !last;
  if (keep) stream.KeepRest();
  return keep;
}

ConnectionFront::Next ConnectionFront::NextRequest(Connection& c) const {
  c.scanned = 0;
  c.wantWrite = false;
  const auto now = Clock::now();
  if (c.buffer.empty()) {
    c.phase = Connection::Phase::kIdle;
    c.deadline = now + settings_.idleTimeout;
  } else {
    c.phase = Connection::Phase::kRequest;
    c.deadline = now + settings_.requestDeadline;
    if (HeadComplete(c)) return Next::kServe;
  }
  const auto until = now + settings_.linger;
  for (;;) {
    if (!c.Pending() && !WaitReady(c.fd, c.wantWrite ? POLLOUT : POLLIN, until)) return Next::kWait;
    const Io io = c.ReadSome(settings_.maxHeadBytes);
    if (io == Io::kClosed) return Next::kClosed;
    if (io != Io::kData) {
      c.wantWrite = io == Io::kWaitWrite;
      continue;
    }
    if (c.phase == Connection::Phase::kIdle) {
      c.phase = Connection::Phase::kRequest;
      c.deadline = Clock::now() + settings_.requestDeadline;
    }
    if (HeadComplete(c)) return Next::kServe;
  }
}

void ConnectionFront::WorkerLoop() {
  LockWaitSlot::BindThread(&lockWaitSlots_);
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      jobsReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      c = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Next next = Next::kServe;
    while (next == Next::kServe) {
      if (!ServeOne(*c)) {
        next = Next::kClosed;
      } else {
        next = NextRequest(*c);
      }
    }
    if (next == Next::kClosed) continue;  // closed by c's destructor
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) continue;
    inbox_.push_back(std::move(c));
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

}  // namespace uafhost
