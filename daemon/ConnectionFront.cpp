#include "daemon/ConnectionFront.h"

#include "daemon/HostLog.h"
#include "daemon/RequestArrival.h"
#include "daemon/RequestFraming.h"
#include "daemon/WorkerSlots.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace uafhost {

static_assert(kMaxRequestLine == CPPHTTPLIB_REQUEST_URI_MAX_LENGTH, "the library's request line limit changed");
static_assert(kMaxHeaderLine == CPPHTTPLIB_HEADER_MAX_LENGTH, "the library's header line limit changed");

namespace {

// Trivially destroyed: nothing a thread's end runs reads it.
thread_local Serving tServing;

}  // namespace

ServingScope::ServingScope(const Serving& serving) : previous_(tServing) { tServing = serving; }

ServingScope::~ServingScope() { tServing = previous_; }

const Serving& ServingScope::Current() { return tServing; }

void RunOncePerProcess(const std::function<void()>& warm) {
  static std::once_flag done;
  std::call_once(done, warm);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 4096;
// Reads of one connection per turn of the poll thread while it closes.
constexpr int kClosingReadsPerTurn = 16;
constexpr auto kPollRetry = std::chrono::milliseconds(100);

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

// recv() that also gives the arrival of the bytes read: the kernel's
// receive stamp of the last of them (SO_TIMESTAMPNS). A read that brings
// no stamp (the option refused, or bytes the kernel received before any
// socket asked for stamps) counts as arriving when it is read.
ssize_t ReceiveStamped(int fd, void* into, size_t size, uint64_t& arrival) noexcept {
  iovec iov{into, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t r = ::recvmsg(fd, &msg, 0);
  if (r <= 0) return r;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec received{};
      memcpy(&received, CMSG_DATA(c), sizeof received);
      arrival = ArrivalOfStamp(received);
      return r;
    }
  }
  arrival = TakeArrival();
  return r;
}

// A TLS session reads its socket through this BIO, which keeps the arrival
// of what it read last (ReceiveStamped); it writes as the socket BIO does.
// Its calls come from the TLS library: they throw nothing.
struct StampedSocket {
  int fd;
  uint64_t arrival = 0;
};

StampedSocket& SocketOf(BIO* bio) noexcept { return *static_cast<StampedSocket*>(BIO_get_data(bio)); }

int StampedRead(BIO* bio, char* into, size_t size, size_t* read) noexcept {
  BIO_clear_retry_flags(bio);
  *read = 0;
  for (;;) {
    const ssize_t r = ReceiveStamped(SocketOf(bio).fd, into, size, SocketOf(bio).arrival);
    if (r > 0) {
      *read = static_cast<size_t>(r);
      return 1;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return 0;
  }
}

int StampedWrite(BIO* bio, const char* from, size_t size, size_t* written) noexcept {
  BIO_clear_retry_flags(bio);
  *written = 0;
  for (;;) {
    const ssize_t r = ::send(SocketOf(bio).fd, from, size, MSG_NOSIGNAL);
    if (r >= 0) {
      *written = static_cast<size_t>(r);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

long StampedControl(BIO* bio, int command, long, void* out) noexcept {
  switch (command) {
    case BIO_CTRL_FLUSH:  // every write goes straight to the socket
      return 1;
    case BIO_C_GET_FD:
      if (out != nullptr) *static_cast<int*>(out) = SocketOf(bio).fd;
      return SocketOf(bio).fd;
    default:
      return 0;
  }
}

int StampedDestroy(BIO* bio) noexcept {
  delete static_cast<StampedSocket*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

// The socket stays open: the connection closes it.
BIO* NewStampedBio(int fd) {
  static BIO_METHOD* const method = [] {
    const int index = BIO_get_new_index();
    BIO_METHOD* m = index < 0 ? nullptr
                              : BIO_meth_new(index | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "stamped socket");
    if (m != nullptr && (BIO_meth_set_read_ex(m, StampedRead) != 1 || BIO_meth_set_write_ex(m, StampedWrite) != 1 ||
                         BIO_meth_set_ctrl(m, StampedControl) != 1 || BIO_meth_set_destroy(m, StampedDestroy) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new StampedSocket{fd});
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace

void StampReceipts(int fd) {
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &yes, sizeof yes);
}

// Its own frame, for the ThreadSanitizer suppression of tests/daemon/tsan.supp:
// the library accepts (and its clients close) unseen by ThreadSanitizer, so
// the close of a reused descriptor number looks racy there.
__attribute__((noinline)) void CloseAcceptedSocket(int fd) { ::close(fd); }

// One connection, owned by one thread at a time: the poll thread while it
// waits, a worker while it is served.
struct ConnectionFront::Connection {
  enum class Phase { kHandshake, kIdle, kRequest, kClosing };

  Connection(int socket, SSL* session, size_t maxHead, size_t maxBody)
      : fd(socket), ssl(session), framer(maxHead, maxBody) {}
  ~Connection() {
    Settle();
    if (ssl != nullptr) {
      // A close notice when the session was set up; never waits.
      if (!shutDown && SSL_is_init_finished(ssl) == 1) SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
    CloseAcceptedSocket(fd);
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
          readArrival = SocketOf(SSL_get_rbio(ssl)).arrival;
          return Io::kData;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) return Io::kWaitRead;
        if (e == SSL_ERROR_WANT_WRITE) return Io::kWaitWrite;
        return Io::kClosed;
      }
      const ssize_t r = ReceiveStamped(fd, chunk, want, readArrival);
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

  // No longer counted among the connections arriving.
  void Settle() {
    if (arriving != nullptr) arriving->fetch_sub(1);
    arriving = nullptr;
  }

  // Numbers the request now whole at the buffer's start (RequestArrival.h):
  // its last bytes came with the latest read, as a pipelined request's
  // came with the read that also brought the one before it.
  void NumberRequest() { arrival = NextOnConnection(readArrival, arrival); }

  // Forgets the request just served: what it carried is dropped.
  void DropServed() {
    buffer.erase(0, framer.End());
    framer.Reset();
  }

  const int fd;
  SSL* const ssl;
  Phase phase = Phase::kIdle;
  std::string buffer;  // received and not yet served
  RequestFramer framer;  // where the request at the buffer's start ends
  Clock::time_point deadline;
  uint64_t order = 0;  // when it began to wait; the oldest go first
  std::atomic<size_t>* arriving = nullptr;  // counted there until settled
  bool stepped = false;  // back from a handshake step, still in the handshake
  // The server's side of the handshake was written (a step returned for
  // the client's answer): from here the client may send its request.
  bool helloAnswered = false;
  uint64_t readArrival = 0;  // of the bytes read last
  uint64_t arrival = 0;      // the request's, taken when it is whole
  size_t served = 0;
  bool wantWrite = false;
  bool shutDown = false;
  bool evicted = false;
};

namespace {

// Writes all of [ptr, ptr + size) to the connection by `until`.
bool WriteWhole(int fd, SSL* ssl, const char* ptr, size_t size, Clock::time_point until) {
  size_t done = 0;
  while (done < size) {
    const size_t left = std::min<size_t>(size - done, INT_MAX);
    if (ssl != nullptr) {
      ERR_clear_error();
      const int r = SSL_write(ssl, ptr + done, static_cast<int>(left));
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl, r);
      const short wait = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
      if (wait == 0 || !WaitReady(fd, wait, until)) return false;
      continue;
    }
    const ssize_t r = ::send(fd, ptr + done, left, MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<size_t>(r);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(fd, POLLOUT, until)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Who writes the answer of a request being served: its worker, or the stop
// when the worker has not begun by the stop's bound. The first to take it
// writes; the stop writes under the lock, so the worker, and the end of the
// request, wait for that write.
struct ConnectionFront::StopAnswer {
  StopAnswer(int socket, SSL* session) : fd(socket), ssl(session) {}

  void Set(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mu);
    if (taker == Taker::kNone) bytes = text;
  }
  bool TakeForWorker() {
    const std::lock_guard<std::mutex> lock(mu);
    if (taker == Taker::kNone) taker = Taker::kWorker;
    return taker == Taker::kWorker;
  }
  // As the request's serving ends: the stop may no longer write. Whether
  // the stop wrote.
  bool Close() {
    const std::lock_guard<std::mutex> lock(mu);
    if (taker == Taker::kNone) taker = Taker::kWorker;
    return taker == Taker::kStop;
  }
  void WriteForStop(Clock::time_point until) {
    const std::lock_guard<std::mutex> lock(mu);
    if (taker != Taker::kNone || bytes.empty()) return;
    taker = Taker::kStop;
    if (!WriteWhole(fd, ssl, bytes.data(), bytes.size(), until)) return;
    // The answer says the connection closes; the process ends next.
    if (ssl != nullptr && SSL_is_init_finished(ssl) == 1) {
      ERR_clear_error();
      SSL_shutdown(ssl);
      ERR_clear_error();
    }
    ::shutdown(fd, SHUT_WR);
  }

  enum class Taker { kNone, kWorker, kStop };
  std::mutex mu;
  const int fd;
  SSL* const ssl;
  Taker taker = Taker::kNone;
  std::string bytes;  // the whole HTTP answer; empty: none set
};

std::string ClosingAnswer(const httplib::Headers& headers, const std::string& contentType, const std::string& body) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: " + contentType +
          "\r\n\r\n" + body;
  return text;
}

namespace {

// The library's view of a connection while a worker serves one request:
// the request's bytes, then the end of the stream; the whole answer within
// the write time-out.
class FrontStream : public httplib::Stream {
 public:
  FrontStream(ConnectionFront::Connection& c, ConnectionFront::StopAnswer& answer,
              std::chrono::milliseconds writeTimeout)
      : c_(c), answer_(answer), writeTimeout_(writeTimeout) {}

  bool failed() const { return failed_; }
  // The status of the final answer written, 0 before one.
  int status() const { return status_; }

  bool is_readable() const override { return offset_ < c_.framer.End(); }

  bool is_writable() const override { return WaitReady(c_.fd, POLLOUT, WriteUntil()); }

  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, c_.framer.End() - offset_);
    memcpy(ptr, c_.buffer.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // The stop wrote this request's answer itself: nothing more goes out.
    if (!answer_.TakeForWorker()) return Fail();
    NoteStatus(ptr, size);
    if (!WriteWhole(c_.fd, c_.ssl, ptr, size, WriteUntil())) return Fail();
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
  Clock::time_point WriteUntil() const {
    if (writeDeadline_ == Clock::time_point()) writeDeadline_ = Clock::now() + writeTimeout_;
    return writeDeadline_;
  }

  ssize_t Fail() {
    failed_ = true;
    return -1;
  }

  // The library writes each answer's status line and headers in one piece,
  // an interim 100 first where the request expects it.
  void NoteStatus(const char* ptr, size_t size) {
    if (status_ != 0) return;
    constexpr std::string_view kLine = "HTTP/1.1 ";
    const std::string_view piece(ptr, size);
    if (piece.size() < kLine.size() + 3 || piece.compare(0, kLine.size(), kLine) != 0) return;
    int code = 0;
    for (size_t i = kLine.size(); i < kLine.size() + 3; ++i) code = code * 10 + (piece[i] - '0');
    if (code >= 200) status_ = code;
  }

  ConnectionFront::Connection& c_;
  ConnectionFront::StopAnswer& answer_;
  const std::chrono::milliseconds writeTimeout_;
  mutable Clock::time_point writeDeadline_{};  // set by the first write
  size_t offset_ = 0;
  bool failed_ = false;
  int status_ = 0;
};

// Whether the client of the request being served has gone (GoneProbe in
// RequestArrival.h): its socket shows the client's FIN (also a half-close
// after sending), a reset or an error. Bytes of a next request are not a
// leave, and nothing is read: the worker owns the socket's data, and a TLS
// record is never touched. Closed for good when the request was answered,
// before the connection may be closed and its number reused.
class PeerWatch {
 public:
  explicit PeerWatch(int fd) : fd_(fd) {}

  bool Gone() {
    const std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void Close() {
    const std::lock_guard<std::mutex> lock(mu_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
};

// The context of one request while it is served: its arrival, and a probe
// that goes blind once the request was answered (the dispatcher may keep
// a copy).
class WatchedRequest {
 public:
  WatchedRequest(int fd, uint64_t arrival, const std::shared_ptr<ConnectionFront::StopAnswer>& answer)
      : watch_(std::make_shared<PeerWatch>(fd)),
        context_{arrival, [watch = watch_] { return watch->Gone(); },
                 [answer](const std::string& text) { answer->Set(text); }} {}
  ~WatchedRequest() { watch_->Close(); }
  WatchedRequest(const WatchedRequest&) = delete;
  WatchedRequest& operator=(const WatchedRequest&) = delete;

  const RequestContext& Context() const { return context_; }

 private:
  const std::shared_ptr<PeerWatch> watch_;
  const RequestContext context_;
};

// An answer the library gives to a request it refuses itself; 404 (no
// route) is an answer to a taken request.
bool LibraryRefused(const Served& served, int status) {
  return !served.headTaken || status == 0 || (status >= 400 && status != 404);
}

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
  if (tls_ != nullptr) {
    for (size_t i = 0; i < settings_.handshakeThreads; ++i) handshakers_.emplace_back([this] { HandshakeLoop(); });
  }
}

void ConnectionFront::AnswerBefore(uint64_t cut) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!stopping_) answerBefore_ = cut;
}

// The cut holds from AnswerBefore on, not only from Stop: a worker freed
// before the listening thread reaches Stop must not serve what came after.
bool ConnectionFront::Answered(const Connection& c) const {
  return answerBefore_ != 0 ? c.arrival < answerBefore_ : !stopping_;
}

void ConnectionFront::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    pollerDone_ = !started_;
  }
  Wake();
  jobsReady_.notify_all();
  handshakesReady_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (auto& w : workers_) w.join();
  workers_.clear();
  for (auto& h : handshakers_) h.join();
  handshakers_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  inbox_.clear();
  jobs_.clear();
  handshakes_.clear();
  waitingCount_ = 0;
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void ConnectionFront::AnswerLeft(Clock::time_point until) {
  std::vector<std::shared_ptr<StopAnswer>> serving;
  {
    std::lock_guard<std::mutex> lock(mu_);
    serving = serving_;
  }
  for (const auto& answer : serving) answer->WriteForStop(until);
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
  // Beyond the bound the accept loop would outrun the poll thread and the
  // handshakes: closed before any TLS work.
  if (arriving_.fetch_add(1) >= settings_.maxArriving) {
    arriving_.fetch_sub(1);
    CloseAcceptedSocket(fd);
    return;
  }
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    BIO* bio = ssl != nullptr ? NewStampedBio(fd) : nullptr;
    if (bio == nullptr) {
      SSL_free(ssl);
      ERR_clear_error();
      arriving_.fetch_sub(1);
      CloseAcceptedSocket(fd);
      return;
    }
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
  }
  auto c = std::make_unique<Connection>(fd, ssl, settings_.maxHeadBytes, settings_.maxBodyBytes);
  c->arriving = &arriving_;
  SetNonBlocking(fd);
  SetNoDelay(fd);
  StampReceipts(fd);
  c->phase = ssl != nullptr ? Connection::Phase::kHandshake : Connection::Phase::kIdle;
  const auto now = Clock::now();
  c->deadline = now + (ssl != nullptr ? settings_.requestDeadline : settings_.idleTimeout);
  ToPollThread(std::move(c));
}

void ConnectionFront::ToPollThread(std::unique_ptr<Connection> c) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_ || stopping_) return;  // closed by its destructor
  inbox_.push_back(std::move(c));
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void ConnectionFront::StepHandshake(std::unique_ptr<Connection> c) {
  std::unique_ptr<Connection> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // Newest first: beyond the bound the oldest waiting step is dropped.
    if (handshakes_.size() >= settings_.maxHandshakes) {
      dropped = std::move(handshakes_.front());
      handshakes_.pop_front();
    }
    handshakes_.push_back(std::move(c));
  }
  handshakesReady_.notify_one();
}

void ConnectionFront::HandshakeLoop() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      handshakesReady_.wait(lock, [&] { return stopping_ || !handshakes_.empty(); });
      if (stopping_) return;
      c = std::move(handshakes_.back());
      handshakes_.pop_back();
      ++stepping_;
    }
    if (c->deadline > Clock::now() && StepTls(*c)) {
      c->stepped = c->phase == Connection::Phase::kHandshake;
    } else {
      c.reset();  // too slow, or the handshake failed
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      --stepping_;
      // At the stop the poll thread's last pass takes it from the inbox:
      // its client may have sent a request before the stop's cut.
      if (c != nullptr && !pollerDone_ && (started_ && (!stopping_ || answerBefore_ != 0))) {
        inbox_.push_back(std::move(c));
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
      }
    }
    stepsEnded_.notify_all();
  }
}

bool ConnectionFront::StepTls(Connection& c) const {
  ERR_clear_error();
  const int r = SSL_accept(c.ssl);
  if (r == 1) {
    c.Settle();
    c.phase = Connection::Phase::kIdle;
    c.deadline = Clock::now() + settings_.idleTimeout;
    c.wantWrite = false;
    return true;
  }
  const int e = SSL_get_error(c.ssl, r);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
  c.wantWrite = e == SSL_ERROR_WANT_WRITE;
  c.helloAnswered = true;
  return true;
}

void ConnectionFront::HandOver(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Beyond the bound the connection is closed (by c's destructor).
    if (pollerDone_ || !Answered(*c) || jobs_.size() >= settings_.maxQueued) return;
    jobs_.push_back(std::move(c));
  }
  jobsReady_.notify_one();
}

bool ConnectionFront::Advance(std::unique_ptr<Connection>& c) {
  if (c->phase == Connection::Phase::kHandshake) {
    StepHandshake(std::move(c));
    return false;
  }
  if (c->phase == Connection::Phase::kClosing) {
    for (int i = 0; i < kClosingReadsPerTurn; ++i) {
      c->buffer.clear();
      const Io io = c->ReadSome(kReadChunk);
      if (io == Io::kClosed) break;
      if (io != Io::kData) {
        c->wantWrite = io == Io::kWaitWrite;
        return true;
      }
    }
    c.reset();  // the client closed, or keeps sending
    return false;
  }
  for (;;) {
    if (c->phase == Connection::Phase::kRequest && c->framer.Ready(c->buffer)) {
      c->NumberRequest();
      HandOver(std::move(c));
      return false;
    }
    const Io io = c->ReadSome(c->framer.ReadCap());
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

// A new TLS connection, or one back from a handshake step, waits for its
// socket first; a handshake keeps its age across its steps.
void ConnectionFront::Welcome(std::unique_ptr<Connection> c, std::vector<std::unique_ptr<Connection>>& waiting) {
  const bool stepped = c->stepped;
  c->stepped = false;
  if (!stepped) c->order = nextOrder_++;
  if (c->ssl == nullptr) c->Settle();
  if (c->phase == Connection::Phase::kHandshake || Advance(c)) waiting.push_back(std::move(c));
}

// Beyond the cap of connections waiting for a request, those closing go
// first, then the idle kept-alive ones, then the oldest. Handshakes in
// progress have a bound of their own, oldest first.
void ConnectionFront::Evict(std::vector<std::unique_ptr<Connection>>& waiting) const {
  std::vector<Connection*> requests;
  std::vector<Connection*> handshakes;
  for (const auto& c : waiting) (c->phase == Connection::Phase::kHandshake ? handshakes : requests).push_back(c.get());
  const auto rank = [](const Connection* c) {
    if (c->phase == Connection::Phase::kClosing) return 0;
    return c->phase == Connection::Phase::kIdle && c->served > 0 ? 1 : 2;
  };
  const auto mark = [](std::vector<Connection*>& set, size_t cap, auto before) {
    if (set.size() <= cap) return;
    std::sort(set.begin(), set.end(), before);
    for (size_t i = 0; i < set.size() - cap; ++i) set[i]->evicted = true;
  };
  mark(requests, settings_.maxWaiting, [&rank](const Connection* a, const Connection* b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a->order < b->order;
  });
  mark(handshakes, settings_.maxHandshakes, [](const Connection* a, const Connection* b) { return a->order < b->order; });
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const auto& c) { return c->evicted; }), waiting.end());
}

void ConnectionFront::PollSet(const std::vector<std::unique_ptr<Connection>>& waiting,
                              std::vector<pollfd>& fds) const {
  fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
  for (const auto& c : waiting) fds.push_back(pollfd{c->fd, static_cast<short>(c->wantWrite ? POLLOUT : POLLIN), 0});
}

void ConnectionFront::AdvanceReady(std::vector<std::unique_ptr<Connection>>& waiting, const std::vector<pollfd>& fds,
                                   int ready) {
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Connection>> still;
  still.reserve(waiting.size());
  for (size_t i = 0; i < waiting.size(); ++i) {
    auto& c = waiting[i];
    if (ready > 0 && fds[i + 1].revents != 0) {
      if (!Advance(c)) continue;
    }
    if (c->deadline <= now) continue;  // closed: too slow or idle too long
    still.push_back(std::move(c));
  }
  waiting.swap(still);
}

void ConnectionFront::PollLoop() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  bool pollFailing = false;
  for (;;) {
    std::vector<std::unique_ptr<Connection>> arrived;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping = stopping_;
      arrived.swap(inbox_);
    }
    for (auto& c : arrived) Welcome(std::move(c), waiting);
    if (stopping) break;
    Evict(waiting);
    {
      std::lock_guard<std::mutex> lock(mu_);
      waitingCount_ = waiting.size();
    }

    PollSet(waiting, fds);
    Clock::time_point until = Clock::now() + std::chrono::hours(1);
    for (const auto& c : waiting) until = std::min(until, c->deadline);
    int r = settings_.poll(fds.data(), fds.size(), MillisecondsUntil(until));
    if (r < 0 && errno != EINTR) {
      // The port must keep answering: say why, wait a little, try again;
      // the deadlines below still close connections meanwhile.
      if (!pollFailing) uaf_printf("Error: the connection front cannot wait for its connections: %s", strerror(errno));
      pollFailing = true;
      std::this_thread::sleep_for(kPollRetry);
    } else if (r >= 0 && pollFailing) {
      uaf_printf("the connection front waits for its connections again");
      pollFailing = false;
    }
    if (r > 0 && fds[0].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
    }

    AdvanceReady(waiting, fds, r);
    std::lock_guard<std::mutex> lock(mu_);
    waitingCount_ = waiting.size();
  }
  HandOverLast(waiting);
  std::lock_guard<std::mutex> lock(mu_);
  waitingCount_ = 0;
}

void ConnectionFront::HandOverLast(std::vector<std::unique_ptr<Connection>>& waiting) {
  bool any = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    any = answerBefore_ != 0;
    // A handshake step under way (one call of the TLS library on a
    // non-blocking socket) may end with a request behind it: waited for,
    // and what the handshake threads left is taken here.
    stepsEnded_.wait(lock, [&] { return stepping_ == 0; });
    for (auto& c : inbox_) waiting.push_back(std::move(c));
    inbox_.clear();
    for (auto& c : handshakes_) waiting.push_back(std::move(c));
    handshakes_.clear();
  }
  for (auto& c : waiting) {
    if (!any) continue;
    // A client whose handshake the server answered may have sent its last
    // handshake bytes and its request before the cut, still unread: the
    // handshake is ended here (no key is made any more on this step) and
    // the request read. One never answered carries no request.
    if (c->phase == Connection::Phase::kHandshake && c->helloAnswered && !StepTls(*c)) continue;
    // A closing connection carries none either.
    const bool request = c->phase == Connection::Phase::kIdle || c->phase == Connection::Phase::kRequest;
    if (request) Advance(c);  // hands a whole one over, or closes it
  }
  waiting.clear();
  {
    std::lock_guard<std::mutex> lock(mu_);
    pollerDone_ = true;
  }
  jobsReady_.notify_all();
}

ConnectionFront::After ConnectionFront::ServeOne(Connection& c) {
  ++c.served;
  const bool last = c.served >= settings_.maxRequestsPerConnection;
  const int refusal = c.framer.Refusal();
  Served served;
  const auto answer = std::make_shared<StopAnswer>(c.fd, c.ssl);
  {
    std::lock_guard<std::mutex> lock(mu_);
    serving_.push_back(answer);
  }
  FrontStream stream(c, *answer, settings_.writeTimeout);
  bool stopAnswered = false;
  {
    const WatchedRequest watched(c.fd, c.arrival, answer);
    try {
      serve_(stream, c.ssl, last, refusal, watched.Context(), served);
    } catch (...) {
      served.keep = false;  // the library answers the handlers' failures; anything else ends the connection
    }
    stopAnswered = answer->Close();
    std::lock_guard<std::mutex> lock(mu_);
    serving_.erase(std::find(serving_.begin(), serving_.end(), answer));
  }
  const bool refused = refusal != 0 || LibraryRefused(served, stream.status());
  c.DropServed();
  if (stream.failed() || stopAnswered) return After::kClose;
  if (served.keep && !served.closeRequested && !last && !refused) return After::kKeep;
  // The client may still be sending: a close now could reset the
  // connection before it read the answer.
  return refused || !c.buffer.empty() || c.Pending() ? After::kClosing : After::kClose;
}

void ConnectionFront::StartClosing(Connection& c) const {
  if (c.ssl != nullptr && SSL_is_init_finished(c.ssl) == 1) {
    ERR_clear_error();
    SSL_shutdown(c.ssl);
    ERR_clear_error();
  }
  c.shutDown = true;
  ::shutdown(c.fd, SHUT_WR);
  c.phase = Connection::Phase::kClosing;
  c.buffer.clear();
  c.wantWrite = false;
  c.deadline = Clock::now() + settings_.closingTime;
}

ConnectionFront::Next ConnectionFront::NextRequest(Connection& c, std::chrono::milliseconds linger) const {
  c.wantWrite = false;
  const auto now = Clock::now();
  if (c.buffer.empty()) {
    c.phase = Connection::Phase::kIdle;
    c.deadline = now + settings_.idleTimeout;
  } else {
    c.phase = Connection::Phase::kRequest;
    c.deadline = now + settings_.requestDeadline;
    if (c.framer.Ready(c.buffer)) return Next::kServe;
  }
  const auto until = now + linger;
  for (;;) {
    if (!c.Pending() && !WaitReady(c.fd, c.wantWrite ? POLLOUT : POLLIN, until)) return Next::kWait;
    const Io io = c.ReadSome(c.framer.ReadCap());
    if (io == Io::kClosed) return Next::kClosed;
    if (io != Io::kData) {
      c.wantWrite = io == Io::kWaitWrite;
      continue;
    }
    if (c.phase == Connection::Phase::kIdle) {
      c.phase = Connection::Phase::kRequest;
      c.deadline = Clock::now() + settings_.requestDeadline;
    }
    if (c.framer.Ready(c.buffer)) return Next::kServe;
  }
}

void ConnectionFront::WorkerLoop() {
  LockWaitSlot::BindThread(&lockWaitSlots_);
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // At the stop the line is served out: what the poll thread's last
      // pass hands over included.
      jobsReady_.wait(lock, [&] { return pollerDone_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      c = std::move(jobs_.front());
      jobs_.pop_front();
      if (!Answered(*c)) continue;  // closed by c's destructor
    }
    Next next = Next::kServe;
    while (next == Next::kServe) {
      const After after = ServeOne(*c);
      bool stopping = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        stopping = stopping_;
      }
      if (after == After::kKeep) {
        // Stopping: only a next request already here, never one awaited.
        next = NextRequest(*c, stopping ? std::chrono::milliseconds(0) : settings_.linger);
        if (next == Next::kServe) c->NumberRequest();
        if (next == Next::kServe) {
          std::lock_guard<std::mutex> lock(mu_);
          if (!Answered(*c)) next = Next::kClosed;
        }
      } else if (after == After::kClosing) {
        StartClosing(*c);
        next = Next::kWait;
      } else {
        next = Next::kClosed;
      }
    }
    if (next == Next::kClosed) continue;  // closed by c's destructor
    ToPollThread(std::move(c));
  }
}

}  // namespace uafhost
