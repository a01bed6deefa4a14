// The connections of one listener between their requests. The server
// library's accept loop hands each new connection over at once; here it
// waits in one poll set, not on a worker, until its next request has
// arrived whole (request line, headers and any announced body), and only
// then goes to one of the listener's workers, which serves that one request
// through the library and hands the connection back. So connections that
// send nothing, send slowly, or announce a body they never send never keep
// a worker from a page's poll. A worker reads nothing from the socket: the
// library sees the request's bytes and then the end of the stream, and what
// a request carried is never read as the next request. Each request goes to
// its route with its context (RequestContext in RequestArrival.h): its
// arrival, and a probe through which the handler may ask whether the
// client has gone; the socket's state is looked at, never its bytes.
//
// Deadlines: a connection waits at most idleTimeout for the first byte of
// a request; from that byte the whole request (head and body) must arrive
// within requestDeadline, or the connection is closed. A TLS handshake
// waits in the poll set as well, within requestDeadline from the accept;
// its steps (the crypto) run on handshake threads of their own, newest
// first, so that a flood of ClientHellos does not slow the poll thread.
// Connections accepted and not yet settled (a plain one until the poll
// thread takes it, a TLS one until its handshake ends) are bounded by
// maxArriving: beyond it a new one is closed at once, before any TLS work.
// A request is numbered by the kernel's receive stamp of the bytes that
// made it whole (RequestArrival.h), also when the front reads it late.
// A request the framer refuses (RequestFraming.h: a head over
// maxHeadBytes, a body over maxBodyBytes, ...) is never given to the
// library as it came: the library answers the refusal's status on a stand-in
// that reaches no route, and the connection is then closed. So is one the
// library refuses itself (an error answer other than 404): nothing behind
// a refused request is served.
// When more than maxWaiting connections wait for a request, closing and
// idle kept-alive ones go first, then the oldest; TLS handshakes have a
// bound of their own, maxHandshakes. At most maxQueued whole requests wait
// for a worker; beyond that a connection is closed. Of the workers,
// workersKeptFree never wait for the dispatch lock (WorkerSlots.h).
#pragma once

#include <httplib.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "daemon/HostConstants.h"
#include "daemon/RequestArrival.h"
#include "daemon/StopSignals.h"

namespace uafhost {

// Limits of the front alone; the others are in HostConstants.h.
// Whole requests waiting for a worker, per listener.
constexpr size_t kMaxQueuedRequests = 64;
// TLS handshakes in progress waiting for their client, per listener (a
// burst of new HTTPS connections is not cut by the idle connections' cap),
// and as many ready for a step on a handshake thread.
constexpr size_t kMaxHandshakes = 256;
// Accepted connections not yet settled, per listener (twice the
// handshakes' bound, so the oldest handshakes go first).
constexpr size_t kMaxArriving = 2 * kMaxHandshakes;
// Threads that run TLS handshake steps, per HTTPS listener.
constexpr size_t kHandshakeThreads = 2;
// After a refused or cut-short request the connection reads and drops what
// the client still sends for this long before it is closed, so that the
// answer is not lost to a reset.
constexpr long kClosingTimeMs = 1000;
// Pages reconnect after every fifth answer: a burst of new connections
// must not overflow the listen queue.
constexpr int kListenBacklog = 128;

struct FrontSettings {
  size_t workers = kWorkerThreads;
  size_t workersKeptFree = kWorkersKeptFree;
  size_t maxRequestsPerConnection = kKeepAliveMaxRequests;
  std::chrono::milliseconds idleTimeout{kKeepAliveTimeoutSeconds * 1000};
  std::chrono::milliseconds requestDeadline{kRequestDeadlineSeconds * 1000};
  std::chrono::milliseconds writeTimeout{kWriteTimeoutSeconds * 1000};  // one whole answer
  // After an answer a worker looks this long for the connection's next
  // request before it hands the connection back: a page's polls and load
  // tests follow at once and skip the trip through the poll thread.
  std::chrono::milliseconds linger{kNextRequestLingerMs};
  std::chrono::milliseconds closingTime{kClosingTimeMs};
  size_t maxWaiting = kMaxWaitingConnections;
  size_t maxHandshakes = kMaxHandshakes;
  size_t maxArriving = kMaxArriving;
  size_t handshakeThreads = kHandshakeThreads;
  size_t maxQueued = kMaxQueuedRequests;
  size_t maxHeadBytes = kMaxRequestHead;
  // The library's own limit: a longer body gets its 413.
  size_t maxBodyBytes = kMaxRequestBody;
  int backlog = kListenBacklog;
  // The poll thread's wait (tests put a failing one in).
  int (*poll)(pollfd*, nfds_t, int) = ::poll;
};

// What serving one request came to.
struct Served {
  bool keep = false;            // the library would keep the connection
  bool closeRequested = false;  // the request asked to close it
  bool headTaken = false;       // the library took its line and headers
};

// Serves one request from the stream (ssl: the connection's TLS session, or
// nullptr). lastRequest: the connection's last allowed one. refusal: 0 to
// serve the request's bytes, else the status to refuse it with, answered
// without reading them or running any route. request: its arrival and
// gone probe, for the route that serves it.
using ServeRequest = std::function<void(httplib::Stream& stream, SSL* ssl, bool lastRequest, int refusal,
                                        const RequestContext& request, Served& served)>;

// A route handler that is given its request's context beside the request.
using ContextHandler =
    std::function<void(const httplib::Request& req, httplib::Response& res, const RequestContext& request)>;

// What FrontedServer::Serve serves on this thread, for the library's
// error handler and routes, which are given no more than the request.
struct Serving {
  int refusal = 0;                          // the status a refusal is answered with, 0 when none
  const RequestContext* request = nullptr;  // the context of the request served, nullptr when none
};

// Sets what this thread serves while it lives; the one way the front's
// context crosses the library, which runs the route on the same thread,
// within Serve.
class ServingScope {
 public:
  explicit ServingScope(const Serving& serving);
  ~ServingScope();
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

  // What this thread serves: none outside a scope.
  static const Serving& Current();

 private:
  const Serving previous_;
};

// The library's stream for a refusal: a stand-in request the library
// refuses before any route (an empty request line), the answer to `out`.
class RefusalStream : public httplib::Stream {
 public:
  explicit RefusalStream(httplib::Stream& out) : out_(out) {}
  bool is_readable() const override { return offset_ < sizeof kStandIn - 1; }
  bool is_writable() const override { return out_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, sizeof kStandIn - 1 - offset_);
    std::copy(kStandIn + offset_, kStandIn + offset_ + n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override { return out_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { out_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { out_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return out_.socket(); }

 private:
  static constexpr char kStandIn[] = "\r\n";
  httplib::Stream& out_;
  size_t offset_ = 0;
};

// The whole answer the stop writes itself (ConnectionFront::AnswerLeft):
// status 200, the headers given and the body, and the connection closes.
std::string ClosingAnswer(const httplib::Headers& headers, const std::string& contentType, const std::string& body);

// close() of a socket the library accepted.
void CloseAcceptedSocket(int fd);

// Asks the kernel to stamp what the socket receives (a listening socket
// passes it on to the sockets it accepts, and keeps the stamping on from
// before the first one).
void StampReceipts(int fd);

class ConnectionFront {
 public:
  // tls: the context of a TLS listener, nullptr for plain HTTP.
  ConnectionFront(const FrontSettings& settings, SSL_CTX* tls, ServeRequest serve);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Starts the poll thread and the workers.
  void Start();
  // Takes an accepted socket (any thread); closed at once when stopped.
  void Adopt(int fd);
  // The stop to come answers every request that was whole before `cut`
  // (an arrival, RequestArrival.h): those the workers serve, those in
  // line for a worker, and those whose last bytes wait unread in their
  // socket. Others are closed unanswered. Before Stop; 0 (the default):
  // none is answered past those being served.
  void AnswerBefore(uint64_t cut);
  // Closes every waiting connection but those answered (AnswerBefore),
  // lets the workers finish them and the requests they serve, and joins
  // all threads. Idempotent.
  void Stop();

  // Before the process ends at the stop's bound, on the stopping thread:
  // writes, by `until`, the answer each request still being served set for
  // the stop (RequestContext::AnswerAtStop) when its worker has not begun
  // to write one, so that no such answer waits for a worker starved of the
  // CPU. Its worker then writes nothing and closes the connection.
  void AnswerLeft(std::chrono::steady_clock::time_point until);

  // Connections that wait for a request (for tests).
  size_t WaitingCount() const;
  // Accepted connections not yet settled (for tests).
  size_t ArrivingCount() const { return arriving_.load(); }

  struct Connection;
  struct StopAnswer;

 private:
  void PollLoop();
  void WorkerLoop();
  void HandshakeLoop();
  // Hands a TLS connection whose socket is ready to a handshake thread.
  void StepHandshake(std::unique_ptr<Connection> c);
  // One step of c's TLS handshake: false when it failed.
  bool StepTls(Connection& c) const;
  void Welcome(std::unique_ptr<Connection> c, std::vector<std::unique_ptr<Connection>>& waiting);
  // Moves a waiting connection on after its socket was ready (or it just
  // arrived): false when it leaves the waiting set (handed over or closed).
  bool Advance(std::unique_ptr<Connection>& c);
  // The poll set of the waiting connections, the wake-up descriptor first.
  void PollSet(const std::vector<std::unique_ptr<Connection>>& waiting, std::vector<pollfd>& fds) const;
  // Moves on the waiting connections that poll found ready (ready: poll's
  // result) and drops those handed over, closed or past their deadline.
  void AdvanceReady(std::vector<std::unique_ptr<Connection>>& waiting, const std::vector<pollfd>& fds, int ready);
  void Evict(std::vector<std::unique_ptr<Connection>>& waiting) const;
  void HandOver(std::unique_ptr<Connection> c);
  // Into the poll set (from the accept loop, a handshake step or a
  // worker); closed instead while the front stops.
  void ToPollThread(std::unique_ptr<Connection> c);
  // A worker's part: serves the request at hand.
  enum class After { kKeep, kClose, kClosing };
  After ServeOne(Connection& c);
  void StartClosing(Connection& c) const;
  // After an answer: the next request when it follows within linger,
  // else back to the poll set.
  enum class Next { kServe, kWait, kClosed };
  Next NextRequest(Connection& c, std::chrono::milliseconds linger) const;
  // Whether a request may still be served: whole before the stop's cut once
  // one is set (AnswerBefore), else while not stopping.
  bool Answered(const Connection& c) const;  // under mu_
  // The poll thread's last pass at the stop: the requests whole before the
  // cut, their bytes read now, go to the workers; the rest are closed.
  void HandOverLast(std::vector<std::unique_ptr<Connection>>& waiting);
  void Wake();

  const FrontSettings settings_;
  SSL_CTX* const tls_;
  const ServeRequest serve_;

  mutable std::mutex mu_;
  std::condition_variable jobsReady_;
  bool started_ = false;
  bool stopping_ = false;
  bool pollerDone_ = false;  // the poll thread hands nothing more over
  uint64_t answerBefore_ = 0;  // the stop's cut (AnswerBefore)
  std::vector<std::unique_ptr<Connection>> inbox_;  // adopted or served, for the poll thread
  std::deque<std::unique_ptr<Connection>> jobs_;     // heads complete, for a worker
  std::vector<std::shared_ptr<StopAnswer>> serving_;  // of the requests the workers serve
  std::deque<std::unique_ptr<Connection>> handshakes_;  // ready for a handshake step
  std::condition_variable handshakesReady_;
  size_t stepping_ = 0;  // handshake steps under way on the handshake threads
  std::condition_variable stepsEnded_;
  std::atomic<size_t> arriving_{0};  // accepted and not yet settled
  size_t waitingCount_ = 0;
  uint64_t nextOrder_ = 0;  // poll thread only
  int wakeFd_ = -1;         // eventfd that ends the poll thread's wait
  std::atomic<int> lockWaitSlots_;

  std::thread poller_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> handshakers_;
};

// Runs warm the first time it is called in the process; a call at the same
// time waits for it.
void RunOncePerProcess(const std::function<void()>& warm);

// A server of the library whose accepted connections go to a front of
// their own: the accept loop runs its tasks at once on its own thread,
// which only hands the socket over. Base: httplib::Server or SSLServer.
template <class Base>
class FrontedServer : public Base {
 public:
  template <class... Args>
  explicit FrontedServer(const FrontSettings& settings, Args&&... args)
      : Base(std::forward<Args>(args)...),
        backlog_(settings.backlog),
        front_(settings, TlsOf(*this),
               [this](httplib::Stream& stream, SSL* ssl, bool last, int refusal, const RequestContext& request,
                      Served& served) { Serve(stream, ssl, last, refusal, request, served); }) {
    this->new_task_queue = [] { return new RunAtOnce; };
    Base::set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
          // A refusal's answer carries the refusal's status (set before the
          // page is made from it).
          const int refusal = ServingScope::Current().refusal;
          if (refusal != 0) res.status = refusal;
          return errorHandler_ ? errorHandler_(req, res) : httplib::Server::HandlerResponse::Unhandled;
        }));
  }

  ~FrontedServer() override {
    if (listening_ >= 0) ::close(listening_);
  }
  FrontedServer(const FrontedServer&) = delete;
  FrontedServer& operator=(const FrontedServer&) = delete;

  // The error handler runs inside the front's own one, which sets the
  // status of the front's refusals.
  FrontedServer& set_error_handler(httplib::Server::HandlerWithResponse handler) {
    errorHandler_ = std::move(handler);
    return *this;
  }
  FrontedServer& set_error_handler(httplib::Server::Handler handler) {
    errorHandler_ = [handler](const httplib::Request& req, httplib::Response& res) {
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    };
    return *this;
  }

  // The library's routes take no more than the request: the route of a
  // ContextHandler is given the context that the front handed with the
  // request it serves (an empty one for a request no front handed over).
  // The plain routes stay as the library has them.
  using Base::Get;
  FrontedServer& Get(const std::string& pattern, ContextHandler handler) {
    Base::Get(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      const RequestContext* request = ServingScope::Current().request;
      handler(req, res, request != nullptr ? *request : RequestContext());
    });
    return *this;
  }

  // One request on the stream, as the front serves it (public for the
  // differential fuzz target).
  void Serve(httplib::Stream& stream, SSL* ssl, bool last, int refusal, const RequestContext& request,
             Served& served) {
    // The library's handlers get only the request: the rest goes by this thread, within this call.
    if (refusal != 0) {
      RefusalStream standIn(stream);
      const ServingScope serving(Serving{refusal, nullptr});
      bool closed = false;
      this->process_request(standIn, true, closed, [](httplib::Request&) {});
      return;
    }
    const ServingScope serving(Serving{0, &request});
    served.keep = this->process_request(stream, last, served.closeRequested, [ssl, &served](httplib::Request& req) {
      req.ssl = ssl;
      served.headTaken = true;
    });
  }

  // Binds the server's socket with bind (the library's bind_to_port),
  // unless new connections are refused already: false then.
  bool Bind(const std::function<bool()>& bind) {
    std::lock_guard<std::mutex> lock(listenMu_);
    if (refusing_.load() || !bind()) return false;
    HoldListening();
    return true;
  }

  // From now on new connections are refused: the listening socket is shut
  // down, which resets the connections the kernel queued for it and ends
  // the accept loop, and one not yet bound never is. A connection the
  // loop accepted all the same is closed unanswered. Returns at once.
  // Requests whole before `answerBefore` (an arrival) are still answered
  // (ConnectionFront::AnswerBefore).
  void RefuseNew(uint64_t answerBefore = 0) {
    front_.AnswerBefore(answerBefore);
    std::lock_guard<std::mutex> lock(listenMu_);
    refusing_.store(true);
    const int fd = listening_ >= 0 ? listening_ : static_cast<int>(this->svr_sock_.load());
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // The stop's last act for the requests still being served (AnswerLeft).
  void AnswerLeft(std::chrono::steady_clock::time_point until) { front_.AnswerLeft(until); }

  // Serves until stop() or RefuseNew(), as listen_after_bind(); the
  // front's threads run only meanwhile.
  bool ListenFronted() {
    {
      std::lock_guard<std::mutex> lock(listenMu_);
      HoldListening();
      // The library listens with a backlog of 5. A socket shut down by
      // RefuseNew must not be opened again by another listen().
      if (backlog_ > 0 && !refusing_.load()) ::listen(this->svr_sock_, backlog_);
    }
    StampReceipts(this->svr_sock_);
    WarmUp();
    front_.Start();
    const bool ok = this->listen_after_bind();
    {
      // The loop has closed its descriptor: ours was the last.
      std::lock_guard<std::mutex> lock(listenMu_);
      if (listening_ >= 0) ::close(listening_);
      listening_ = -1;
    }
    front_.Stop();
    return ok;
  }

  ConnectionFront& Front() { return front_; }

 private:
  class RunAtOnce : public httplib::TaskQueue {
   public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };

  // The library builds some tables lazily on its first request (the set
  // of request methods). Serving one request here, before any worker
  // exists, builds them while nothing else runs, so the workers' first
  // requests only read them; ThreadSanitizer cannot see the library's own
  // guard of such a table, as the library is not instrumented.
  // Once a process: the tables are the library's, shared by both ports.
  void WarmUp() {
    RunOncePerProcess([this] {
      // A path no page asks for; the answer stays in the stream.
      httplib::detail::BufferStream stream;
      constexpr char kRequest[] = "GET /warm-up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      stream.write(kRequest, sizeof kRequest - 1);
      bool closed = false;
      this->process_request(stream, true, closed, [](httplib::Request&) {});
    });
  }

  static SSL_CTX* TlsOf(Base& server) {
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
      return server.ssl_context();
    } else {
      (void)server;
      return nullptr;
    }
  }

  bool process_and_close_socket(socket_t sock) override {
    // Accepted after the stop signal arrived, however soon after: the
    // stop's refusal has not come yet, but this one is not served.
    if (refusing_.load() || StopSignalled()) {
      CloseAcceptedSocket(sock);
      return true;
    }
    front_.Adopt(sock);
    return true;
  }

  // A descriptor of our own for the listening socket, so RefuseNew never
  // acts on a number the accept loop has closed and another file reused.
  void HoldListening() {
    if (listening_ < 0 && this->svr_sock_ != INVALID_SOCKET) listening_ = ::dup(this->svr_sock_);
  }

  const int backlog_;
  std::mutex listenMu_;
  std::atomic<bool> refusing_{false};
  int listening_ = -1;  // under listenMu_
  httplib::Server::HandlerWithResponse errorHandler_;
  ConnectionFront front_;
};

}  // namespace uafhost
