// The connection front on real sockets: a library server with one route
// and few workers, so that connections which send nothing or send slowly
// would show at once if they held a worker. A test sets a short timer only
// where the timer is what it checks; a verdict that needs such a timer not
// to have fired yet is set aside when a lag monitor saw the host stall in
// its window (LagMonitor below).
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "DaemonTestUtil.h"
#include "daemon/ConnectionFront.h"
#include "daemon/FingerOperations.h"
#include "daemon/HostConstants.h"
#include "daemon/RequestArrival.h"
#include "daemon/TlsSetup.h"
#include "daemon/WorkerSlots.h"

namespace {

using namespace std::chrono_literals;
using uafhost::FrontedServer;
using uafhost::FrontSettings;

// Longer than any stall of a loaded test host: a timer a test does not
// check never fires in it.
constexpr std::chrono::milliseconds kNoTimer = 120s;
// What a wait below allows before it gives up, in looks of 20 ms (or 10 ms)
// rather than by the clock, so a stall of the host uses none of it.
constexpr std::chrono::milliseconds kNoHang = 20s;

FrontSettings OneWorker() {
  FrontSettings s;
  s.workers = 1;
  s.idleTimeout = kNoTimer;
  s.requestDeadline = kNoTimer;
  s.maxWaiting = 4;
  return s;
}

using Clock = std::chrono::steady_clock;

// A lag monitor beside a test: a thread that asks for 5 ms sleeps and keeps
// every gap over 50 ms. A verdict that needs a short timer not to have fired
// yet (a connection still waiting, still open) cannot be judged across a
// stall that a correct front may have spent firing it.
class LagMonitor {
 public:
  LagMonitor() : thread_([this] { Run(); }) {}
  ~LagMonitor() {
    stop_ = true;
    thread_.join();
  }
  LagMonitor(const LagMonitor&) = delete;
  LagMonitor& operator=(const LagMonitor&) = delete;

  // The time the host stood still since `from`, in gaps over 50 ms.
  std::chrono::milliseconds StalledSince(Clock::time_point from) {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::duration sum{};
    for (const auto& [start, end] : gaps_) {
      if (end > from) sum += end - std::max(start, from);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(sum);
  }

 private:
  void Run() {
    auto last = Clock::now();
    while (!stop_.load()) {
      std::this_thread::sleep_for(5ms);
      const auto now = Clock::now();
      if (now - last > 50ms) {
        std::lock_guard<std::mutex> lock(mu_);
        gaps_.emplace_back(last, now);
      }
      last = now;
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> gaps_;
  std::thread thread_;
};

// A round whose verdicts a short timer bounds: it sets `setAside` instead
// of judging where the host stalled for half the timer or more since the
// round's connections were made, and is then run again.
struct Round {
  LagMonitor& lag;
  std::chrono::milliseconds timer;
  Clock::time_point from = Clock::now();
  bool setAside = false;
  std::string why;

  // Whether a failed timing check is the stall's: then the round ends.
  bool Excused(const std::string& check) {
    const auto stalled = lag.StalledSince(from);
    if (stalled * 2 < timer) return false;
    setAside = true;
    why = check + " (the host stood still " + std::to_string(stalled.count()) + " ms of a " +
          std::to_string(timer.count()) + " ms timer)";
    return true;
  }
};

// A check that a short timer bounds, in a round: a failure that a stall of
// the host explains sets the round aside and ends it; any other fails.
#define TIMED_CHECK(round, ok, what)     \
  do {                                   \
    if (!(ok)) {                         \
      if ((round).Excused(what)) return; \
      FAIL() << (what);                  \
    }                                    \
  } while (false)

// Runs rounds until one is judged; at most five are set aside.
template <class Body>
void InRounds(std::chrono::milliseconds timer, Body body) {
  LagMonitor lag;
  for (int i = 1; i <= 5; ++i) {
    Round round{lag, timer, Clock::now(), false, {}};
    body(round);
    if (testing::Test::HasFailure() || !round.setAside) return;
    std::printf("[ set aside ] round %d: %s\n", i, round.why.c_str());
  }
  GTEST_SKIP() << "every round met a stall of the host before its timer";
}

// A connected socket to 127.0.0.1:port, closed on destruction.
class Raw {
 public:
  explicit Raw(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() { close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const std::string& text) { return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

  // Reads until the peer closes or `limit` of looks went by; true when it
  // closed. At least one look.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    char buf[4096];
    for (auto left = limit; left > 0ms; left -= 20ms) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      received_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  // Reads until `count` answers ("HTTP/1.1 " lines) and their bodies came,
  // the peer closed, or `limit` of looks went by.
  std::string ReadAnswers(int count, const std::string& lastBody, std::chrono::milliseconds limit = kNoHang) {
    char buf[4096];
    for (auto left = limit; left > 0ms; left -= 20ms) {
      size_t seen = 0;
      for (size_t at = received_.find("HTTP/1.1 "); at != std::string::npos; at = received_.find("HTTP/1.1 ", at + 1)) ++seen;
      if (seen >= size_t(count) && received_.size() >= lastBody.size() &&
          received_.compare(received_.size() - lastBody.size(), lastBody.size(), lastBody) == 0) {
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }

  const std::string& received() const { return received_; }

  // The status codes of the answers received so far, in order.
  std::vector<int> Statuses() const {
    std::vector<int> codes;
    for (size_t at = received_.find("HTTP/1.1 "); at != std::string::npos; at = received_.find("HTTP/1.1 ", at + 1)) {
      codes.push_back(std::atoi(received_.c_str() + at + 9));
    }
    return codes;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// A fronted library server on a free port, serving "/x?n=..." with "n:<n>"
// and noting each request's arrival; "hold=<ms>" keeps its worker.
template <class Base>
class Rig {
 public:
  template <class... Args>
  explicit Rig(const FrontSettings& settings, Args&&... args)
      : server_(settings, std::forward<Args>(args)...) {
    server_.Get("/x", [this](const httplib::Request& req, httplib::Response& res, const uafhost::RequestContext& request) {
      runs.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(arrivalsMu);
        arrivals[std::atoi(req.get_param_value("n").c_str())] = request.arrival;
      }
      if (req.has_param("hold")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("hold").c_str())));
      }
      res.set_content("n:" + req.get_param_value("n"), "text/plain");
    });
    // An error answer of a route.
    server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // Whether the request got a slot for the lock wait; "hold" keeps it
    // until released (a stall of the host does not release it).
    server_.Get("/slot", [this](const httplib::Request& req, httplib::Response& res) {
      const uafhost::LockWaitSlot slot;
      if (req.has_param("hold")) {
        holding.fetch_add(1);
        for (auto left = kNoTimer; left > 0ms && !release.load(); left -= 5ms) std::this_thread::sleep_for(5ms);
      }
      res.set_content(slot ? "slot" : "none", "text/plain");
    });
    // A finger operation that holds its worker until a cancel reaches it
    // or the test releases it; it asks the front's probe whether its
    // client has gone.
    server_.Get("/held", [this](const httplib::Request&, httplib::Response& res, const uafhost::RequestContext& request) {
      const uafhost::GoneProbe probe = request.gone;
      {
        std::lock_guard<std::mutex> lock(arrivalsMu);
        lastProbe = probe;
      }
      const auto ticket = finger.Accept(request.arrival, [this, probe] {
        asks.fetch_add(1);
        return probe && probe();
      });
      bool stopped = false;
      (void)finger.Run(ticket, [&] {
        holding.fetch_add(1);
        for (int i = 0; i < 30000 && !cancelled.load() && !release.load(); ++i) std::this_thread::sleep_for(1ms);
        stopped = cancelled.load();
      });
      res.set_content(stopped ? "cancelled" : "done", "text/plain");
    });
    // Sets its answer for the stop, then answers itself once let go: its
    // worker and the stop's own answer (AnswerLeft) race to write.
    server_.Get("/race", [this](const httplib::Request&, httplib::Response& res, const uafhost::RequestContext& request) {
      request.AnswerAtStop(uafhost::ClosingAnswer({}, "text/plain", "stop"));
      const int mine = racing.fetch_add(1) + 1;
      while (go.load() < mine) std::this_thread::yield();
      res.set_content("worker", "text/plain");
    });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_content("error " + std::to_string(res.status), "text/plain");
    });
    server_.set_payload_max_length(settings.maxBodyBytes);  // as the daemon's listeners
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.ListenFronted(); });
  }
  // The library's stop() only acts once its loop runs.
  ~Rig() {
    release = true;  // a test that failed while a route held its worker
    go = std::numeric_limits<int>::max();
    for (int i = 0; i < 1000 && port > 0 && !server_.is_running(); ++i) std::this_thread::sleep_for(5ms);
    server_.stop();
    thread_.join();
  }
  bool Ready() const { return port > 0 && daemontest::WaitForPort(port, 5000); }
  size_t Waiting() { return server_.Front().WaitingCount(); }

  FrontedServer<Base> server_;
  int port = -1;
  std::atomic<int> runs{0};
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::atomic<int> racing{0};   // "/race" requests begun
  std::atomic<int> go{0};       // lets the "/race" requests up to this one answer
  std::mutex arrivalsMu;
  std::map<int, uint64_t> arrivals;  // n -> the request's arrival
  std::atomic<bool> cancelled{false};  // a cancel reached the held operation
  std::atomic<int> asks{0};            // of its probe
  // The held call's token tells of its cancel.
  uafhost::FingerOperations finger{[this](const vesk::cancel::Token& token, const std::function<void()>& call) {
    token->OnCancel([this] { cancelled = true; });
    call();
  }};
  uafhost::GoneProbe lastProbe;  // the held request's, under arrivalsMu

 private:
  std::thread thread_;
};

// A certificate pair in a folder of its own, and the TLS set-up of a
// rig's server that reads it.
struct TlsFiles {
  daemontest::TempDir dir;
  const std::string cert = dir.File("server.cer");
  const std::string key = dir.File("server.pvk");
  const bool made = daemontest::MakeDerPair(cert, key);
  auto Setup() const {
    return [cert = cert, key = key](SSL_CTX& ctx) { return uafhost::SetUpTlsContext(ctx, cert, key); };
  }
};

std::string Get(int n) { return "GET /x?n=" + std::to_string(n) + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

// Waits until the front holds `count` waiting connections.
template <class R>
bool WaitingReaches(R& rig, size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (rig.Waiting() == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// One worker: connections that send nothing, and one sending its head a
// line at a time, hold no worker; a request on a new connection is served
// meanwhile. The slow head is cut at the request deadline, the idle ones
// at the idle time-out, and none of them ran the handler.
TEST(ConnectionFront, IdleAndSlowConnectionsHoldNoWorker) {
  FrontSettings settings = OneWorker();
  settings.idleTimeout = 1500ms;
  settings.requestDeadline = 1s;
  settings.maxWaiting = 8;
  InRounds(settings.requestDeadline, [&](Round& round) {
    Rig<httplib::Server> rig(settings);
    ASSERT_TRUE(rig.Ready());
    round.from = Clock::now();
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Raw>(rig.port));
    Raw slow(rig.port);
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.Send("GET /x?n=9 HTTP/1.1\r\n"));
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
      while (trickling.load() && slow.Send("X-Slow: 1\r\n")) std::this_thread::sleep_for(50ms);  // paces the trickle
    });
    struct Stop {
      std::atomic<bool>& flag;
      std::thread& thread;
      ~Stop() {
        flag = false;
        thread.join();
      }
    } stop{trickling, trickler};
    TIMED_CHECK(round, WaitingReaches(rig, 4), "four connections waiting at once");

    // A new connection: its request comes before its idle time-out.
    httplib::Client client("127.0.0.1", rig.port);
    auto res = client.Get("/x?n=1");
    TIMED_CHECK(round, res, "an answer on a new connection");
    EXPECT_EQ(res->body, "n:1");

    EXPECT_TRUE(slow.ClosedWithin(kNoHang));  // trickling longer than the deadline
    EXPECT_EQ(slow.received(), "");
    for (auto& c : idle) EXPECT_TRUE(c->ClosedWithin(kNoHang));
    EXPECT_EQ(rig.runs.load(), 1);
  });
}

// With three workers and two kept free, one request at a time may wait
// for the dispatch lock; the slot comes back when it is done. Outside a
// listener's worker there is no limit.
TEST(ConnectionFront, LastWorkersAreKeptOutOfTheLockWait) {
  FrontSettings settings = OneWorker();
  settings.workers = 3;
  settings.workersKeptFree = 2;
  Rig<httplib::Server> rig(settings);
  ASSERT_TRUE(rig.Ready());
  std::string held;
  std::thread holder([&] {
    httplib::Client c("127.0.0.1", rig.port);
    auto res = c.Get("/slot?hold=1");
    if (res) held = res->body;
  });
  for (int i = 0; i < 500 && rig.holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.holding.load(), 1);
  httplib::Client client("127.0.0.1", rig.port);
  auto second = client.Get("/slot");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "none");
  rig.release.store(true);
  holder.join();
  EXPECT_EQ(held, "slot");
  auto third = client.Get("/slot");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "slot");
  const uafhost::LockWaitSlot here;
  EXPECT_TRUE(here);
}

// Beyond the cap the oldest waiting connections are closed; the newest
// stay and are served.
TEST(ConnectionFront, OldestWaitingConnectionsGoBeyondTheCap) {
  FrontSettings settings = OneWorker();
  Rig<httplib::Server> rig(settings);
  ASSERT_TRUE(rig.Ready());
  std::vector<std::unique_ptr<Raw>> conns;
  for (int i = 0; i < 6; ++i) {
    conns.push_back(std::make_unique<Raw>(rig.port));
    ASSERT_TRUE(conns.back()->connected());
    // In order: each is waiting before the next arrives.
    ASSERT_TRUE(WaitingReaches(rig, std::min<size_t>(i + 1, settings.maxWaiting))) << i;
  }
  EXPECT_TRUE(conns[0]->ClosedWithin(kNoHang));
  EXPECT_TRUE(conns[1]->ClosedWithin(kNoHang));
  for (int i = 2; i < 6; ++i) {
    ASSERT_TRUE(conns[i]->Send(Get(i))) << i;
    EXPECT_NE(conns[i]->ReadAnswers(1, "n:" + std::to_string(i)).find("n:" + std::to_string(i)), std::string::npos)
        << i;
  }
}

// Requests sent together on one connection are answered in order: what a
// worker read beyond its request stays with the connection. The fifth
// answer closes it.
TEST(ConnectionFront, PipelinedRequestsAndTheLastOne) {
  Rig<httplib::Server> rig(OneWorker());
  ASSERT_TRUE(rig.Ready());
  Raw c(rig.port);
  ASSERT_TRUE(c.Send(Get(1) + Get(2) + Get(3)));
  const std::string three = c.ReadAnswers(3, "n:3");
  const size_t one = three.find("n:1");
  const size_t two = three.find("n:2");
  ASSERT_NE(one, std::string::npos) << three;
  ASSERT_NE(two, std::string::npos) << three;
  EXPECT_LT(one, two);
  EXPECT_EQ(three.find("Connection: close"), std::string::npos);
  ASSERT_TRUE(c.Send(Get(4) + Get(5) + Get(6)));
  EXPECT_TRUE(c.ClosedWithin(kNoHang));
  EXPECT_NE(c.received().find("n:5"), std::string::npos);
  EXPECT_NE(c.received().find("Connection: close"), std::string::npos);
  EXPECT_EQ(c.received().find("n:6"), std::string::npos);
  EXPECT_EQ(rig.runs.load(), 5);
}

// The head may arrive in pieces within the deadline; its end split across
// two reads is still found.
TEST(ConnectionFront, HeadInPiecesWithinTheDeadline) {
  Rig<httplib::Server> rig(OneWorker());
  ASSERT_TRUE(rig.Ready());
  Raw c(rig.port);
  for (const char* piece : {"GET /x?n=7 HT", "TP/1.1\r\nHost: a\r\n", "\r", "\n"}) {
    ASSERT_TRUE(c.Send(piece));
    std::this_thread::sleep_for(30ms);  // paces the pieces; joined or not, the head is whole
  }
  EXPECT_NE(c.ReadAnswers(1, "n:7").find("n:7"), std::string::npos);
}

// Over TLS: a connection that never starts its handshake and one that
// completed it but sends nothing hold no worker; both are closed in time.
TEST(ConnectionFront, TlsHandshakeAndIdleSessionHoldNoWorker) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  FrontSettings settings = OneWorker();
  settings.requestDeadline = 2s;  // handshakes take a while in sanitizer builds
  settings.idleTimeout = 3s;
  InRounds(settings.requestDeadline, [&](Round& round) {
    Rig<httplib::SSLServer> rig(settings, tls.Setup());
    ASSERT_TRUE(rig.server_.is_valid());
    ASSERT_TRUE(rig.Ready());
    round.from = Clock::now();
    Raw silent(rig.port);
    httplib::SSLClient idle("127.0.0.1", rig.port);
    idle.enable_server_certificate_verification(false);
    idle.set_keep_alive(true);
    // Each handshake has the request deadline.
    TIMED_CHECK(round, idle.Get("/x?n=1"), "a kept-alive session");  // it then waits
    TIMED_CHECK(round, WaitingReaches(rig, 2), "the silent connection and the session waiting");

    httplib::SSLClient client("127.0.0.1", rig.port);
    client.enable_server_certificate_verification(false);
    auto res = client.Get("/x?n=2");
    TIMED_CHECK(round, res, "an answer on a new session");
    EXPECT_EQ(res->body, "n:2");
    EXPECT_TRUE(silent.ClosedWithin(kNoHang));
    EXPECT_TRUE(WaitingReaches(rig, 0));
  });
}

// Requests whose head announces a body that never comes: none holds the
// one worker, as a request on a new connection is answered while they all
// still wait, unanswered; each is closed at its deadline without an answer.
TEST(ConnectionFront, AnnouncedBodiesThatNeverComeHoldNoWorker) {
  FrontSettings settings = OneWorker();
  settings.requestDeadline = 3s;
  settings.maxWaiting = 8;
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  const std::vector<std::string> shapes = {
      post + "Content-Length: 1000\r\n\r\n",
      post + "Content-Length: 1000\r\n\r\n" + std::string(600, 'b'),
      post + "Transfer-Encoding: chunked\r\n\r\n",
      post + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(100, 'b'),
      "GET /x?n=5 HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n",
  };
  InRounds(settings.requestDeadline, [&](Round& round) {
    Rig<httplib::Server> rig(settings);
    ASSERT_TRUE(rig.Ready());
    round.from = Clock::now();
    std::vector<std::unique_ptr<Raw>> conns;
    for (const auto& shape : shapes) {
      conns.push_back(std::make_unique<Raw>(rig.port));
      ASSERT_TRUE(conns.back()->Send(shape));
    }
    TIMED_CHECK(round, WaitingReaches(rig, shapes.size()), "every announced body waiting");
    Raw fresh(rig.port);
    ASSERT_TRUE(fresh.Send(Get(1)));
    EXPECT_NE(fresh.ReadAnswers(1, "n:1").find("n:1"), std::string::npos);
    for (size_t i = 0; i < conns.size(); ++i) {
      TIMED_CHECK(round, !conns[i]->ClosedWithin(10ms), "body " + std::to_string(i) + " still waiting after the answer");
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      EXPECT_TRUE(conns[i]->ClosedWithin(kNoHang)) << i;
      EXPECT_EQ(conns[i]->received(), "") << i;
    }
    EXPECT_EQ(rig.runs.load(), 1);
  });
}

// What a request carried is never read as another request, and a refused
// request is never run: each shape is followed by a marker request on the
// same connection (GET n=99). A body the front takes whole is dropped and
// the connection serves on; a request the front or the library refuses is
// answered once, with its status (the error handler sees it), runs nothing,
// and the connection is closed: the marker is never served.
TEST(ConnectionFront, BodiesAreNeverReadAsRequestsAndRefusalsNeverRun) {
  Rig<httplib::Server> rig(OneWorker());
  ASSERT_TRUE(rig.Ready());
  const std::string inner = Get(2);
  const std::string marker = Get(99);
  char size[16];
  snprintf(size, sizeof size, "%zx", inner.size());
  const std::string chunked = std::string(size) + "\r\n" + inner + "\r\n0\r\n\r\n";
  const std::string get = "GET /x?n=1 HTTP/1.1\r\nHost: a\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  const std::string te = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string full(uafhost::kMaxRequestBody, 'b');
  // A request line of n bytes before its CR LF, asking for /x.
  const auto line = [](size_t n) { return "GET /x?n=1&p=" + std::string(n - 22, 'a') + " HTTP/1.1\r\n\r\n"; };
  struct Shape {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
    bool closes;
    int runs;
  };
  const std::vector<Shape> shapes = {
      {"GET with a length, its body a GET", get + "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
       {200, 200}, false, 2},
      {"GET chunked, its body a GET", get + te + chunked, {200, 200}, false, 2},
      {"POST with a body that fits", post + "Content-Length: 5\r\n\r\nhello", {404, 200}, false, 1},
      {"POST chunked", post + te + chunked, {404, 200}, false, 1},
      {"POST with 65535 bytes as a length", post + "Content-Length: 65535\r\n\r\n" + full, {404, 200}, false, 1},
      {"POST with 65535 bytes in one chunk", post + te + "ffff\r\n" + full + "\r\n0\r\n\r\n", {404, 200}, false, 1},
      {"POST expecting 100-continue", post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nab", {100, 404, 200},
       false, 1},
      {"a request line of 8190 bytes", line(8190), {200, 200}, false, 2},
      {"a path without a route", "GET /none HTTP/1.1\r\nHost: a\r\n\r\n", {404, 200}, false, 1},
      // An error answer other than 404 ends the connection.
      {"a route's error answer", "GET /fail HTTP/1.1\r\nHost: a\r\n\r\n", {503}, true, 0},
      // Refused by the front: never given to the library as they came.
      {"a request line of 8191 bytes", line(8191), {414}, true, 0},
      {"GET with two lengths", get + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", {400}, true, 0},
      {"GET with a length not plain digits", get + "Content-Length: 1a\r\n\r\na", {400}, true, 0},
      {"GET with a length over the limit", get + "Content-Length: 65536\r\n\r\n", {413}, true, 0},
      {"POST with a length over the limit", post + "Content-Length: 70000\r\n\r\n" + inner, {413}, true, 0},
      {"GET with a chunk line that does not parse", get + te + "zz\r\n" + inner, {400}, true, 0},
      {"GET with a chunk size 0x5", get + te + "0x5\r\nhello\r\n0\r\n\r\n", {400}, true, 0},
      {"GET with a trailer field", get + te + "0\r\nX-T: 1\r\n\r\n", {400}, true, 0},
      {"GET with Transfer-Encoding: gzip", get + "Transfer-Encoding: gzip\r\n\r\n", {400}, true, 0},
      {"GET with a length and chunks", get + "Content-Length: 5\r\n" + te + "0\r\n\r\n", {400}, true, 0},
      {"GET with a space before a colon", get + "Content-Length : 5\r\n\r\nhello", {400}, true, 0},
      {"GET with a Range", get + "Range: bytes=0-1\r\n\r\n", {400}, true, 0},
      {"POST with 65536 bytes in one chunk", post + te + "10000\r\n" + inner, {413}, true, 0},
      {"POST with 65536 bytes in two chunks", post + te + "ffff\r\n" + full + "\r\n1\r\n", {413}, true, 0},
      {"a header line of 8191 bytes", get + "X-Pad: " + std::string(8184, 'a') + "\r\n\r\n", {400}, true, 0},
      {"a head over the limit", get + "X-Pad: " + std::string(16400, 'a'), {400}, true, 0},
      {"a request line the library does not parse", "BAD\r\nHost: a\r\nX-A: b\r\n\r\n", {400}, true, 0},
  };
  for (const auto& shape : shapes) {
    const int before = rig.runs.load();
    Raw c(rig.port);
    ASSERT_TRUE(c.Send(shape.bytes + marker)) << shape.name;
    if (shape.closes) {
      EXPECT_TRUE(c.ClosedWithin(kNoHang)) << shape.name;
    } else {
      c.ReadAnswers(static_cast<int>(shape.statuses.size()), "n:99");
      EXPECT_FALSE(c.ClosedWithin(10ms)) << shape.name;
    }
    EXPECT_EQ(c.Statuses(), shape.statuses) << shape.name << ": " << c.received().substr(0, 300);
    EXPECT_EQ(c.received().find("n:2"), std::string::npos) << shape.name;
    EXPECT_EQ(rig.runs.load() - before, shape.runs) << shape.name;
    if (shape.closes && shape.statuses.front() != 503) {  // a refusal's answer
      const std::string status = std::to_string(shape.statuses.front());
      EXPECT_NE(c.received().find("Connection: close"), std::string::npos) << shape.name;
      EXPECT_NE(c.received().find("error " + status), std::string::npos) << shape.name << ": " << c.received();
    }
  }
}

// Whole requests waiting for the one busy worker are bounded: beyond the
// bound a connection is closed; those queued are served once it is free.
TEST(ConnectionFront, QueuedRequestsAreBounded) {
  FrontSettings settings = OneWorker();
  settings.maxQueued = 2;
  Rig<httplib::Server> rig(settings);
  ASSERT_TRUE(rig.Ready());
  Raw holder(rig.port);
  ASSERT_TRUE(holder.Send("GET /slot?hold=1 HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 500 && rig.holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.holding.load(), 1);
  std::vector<std::unique_ptr<Raw>> conns;
  for (int i = 0; i < 4; ++i) {
    conns.push_back(std::make_unique<Raw>(rig.port));
    ASSERT_TRUE(conns.back()->Send(Get(i)));
  }
  // Two are closed; the two in line stay open, and are answered below.
  std::vector<bool> gone(conns.size(), false);
  int closed = 0;
  for (auto left = kNoHang; closed < 2 && left > 0ms; left -= 20ms * static_cast<int>(conns.size())) {
    for (size_t i = 0; i < conns.size(); ++i) {
      if (!gone[i] && conns[i]->ClosedWithin(5ms)) {
        gone[i] = true;
        ++closed;
      }
    }
  }
  EXPECT_EQ(closed, 2);
  rig.release.store(true);
  int answered = 0;
  for (int i = 0; i < 4; ++i) {
    if (conns[i]->received().empty()) {
      answered += conns[i]->ReadAnswers(1, "n:" + std::to_string(i)).find("n:" + std::to_string(i)) !=
                  std::string::npos;
    }
  }
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(rig.runs.load(), 2);
}

// A poll error does not end the poll thread: the reason is logged, and the
// port answers once waiting works again.
std::atomic<int> failingPolls{0};
int FailingPoll(pollfd* fds, nfds_t count, int ms) {
  if (failingPolls.load() > 0) {
    failingPolls.fetch_sub(1);
    errno = ENOMEM;
    return -1;
  }
  return ::poll(fds, count, ms);
}

TEST(ConnectionFront, PollErrorIsLoggedAndServingGoesOn) {
  // Each failed wait is retried after a pause: the waiting connection
  // outlasts the pauses on a loaded host, as no timer of its fires.
  FrontSettings settings = OneWorker();
  settings.poll = FailingPoll;
  testing::internal::CaptureStdout();
  {
    Rig<httplib::Server> rig(settings);
    ASSERT_TRUE(rig.Ready());
    Raw c(rig.port);
    ASSERT_TRUE(WaitingReaches(rig, 1));
    failingPolls.store(3);
    Raw waker(rig.port);  // ends the poll thread's current wait
    for (int i = 0; i < 500 && failingPolls.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(c.Send(Get(1)));
    EXPECT_NE(c.ReadAnswers(1, "n:1").find("n:1"), std::string::npos);
    EXPECT_EQ(failingPolls.load(), 0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: the connection front cannot wait for its connections: " + std::string(strerror(ENOMEM))),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the connection front waits for its connections again"), std::string::npos) << out;
}

// Closing and idle kept-alive connections go before handshakes in
// progress, which have a bound of their own.
TEST(ConnectionFront, HandshakesAreNotCutByTheIdleCap) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  FrontSettings settings = OneWorker();
  settings.maxWaiting = 2;
  settings.maxHandshakes = 3;
  Rig<httplib::SSLServer> rig(settings, tls.Setup());
  ASSERT_TRUE(rig.Ready());
  std::vector<std::unique_ptr<Raw>> handshakes;
  for (int i = 0; i < 2; ++i) {
    handshakes.push_back(std::make_unique<Raw>(rig.port));
    ASSERT_TRUE(WaitingReaches(rig, i + 1)) << i;
  }
  // Three kept-alive sessions (each a handshake first, within the bound):
  // the cap of 2 closes the oldest session, not a handshake.
  std::vector<std::unique_ptr<httplib::SSLClient>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<httplib::SSLClient>("127.0.0.1", rig.port));
    sessions.back()->enable_server_certificate_verification(false);
    sessions.back()->set_keep_alive(true);
    ASSERT_TRUE(sessions.back()->Get("/x?n=1")) << i;
  }
  ASSERT_TRUE(WaitingReaches(rig, 4)) << rig.Waiting();
  for (auto& h : handshakes) EXPECT_FALSE(h->ClosedWithin(10ms));
  // Beyond their own bound the oldest handshake goes.
  for (int i = 0; i < 2; ++i) handshakes.push_back(std::make_unique<Raw>(rig.port));
  EXPECT_TRUE(handshakes[0]->ClosedWithin(kNoHang));  // its deadline is far later
  for (size_t i = 1; i < handshakes.size(); ++i) EXPECT_FALSE(handshakes[i]->ClosedWithin(10ms)) << i;
  EXPECT_TRUE(WaitingReaches(rig, 5));
}

// Accepted connections not yet settled are bounded: a TLS connection that
// never finishes its handshake stays counted, and beyond the bound a new
// connection is closed at once, before any TLS work; once they are gone a
// client is served again.
TEST(ConnectionFront, ArrivingConnectionsAreBounded) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  FrontSettings settings = OneWorker();
  settings.maxArriving = 3;
  Rig<httplib::SSLServer> rig(settings, tls.Setup());
  // Listening since the rig was made: no probe, which may still wait to
  // be accepted and then count among the arriving.
  ASSERT_GT(rig.port, 0);
  std::vector<std::unique_ptr<Raw>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::make_unique<Raw>(rig.port));
    ASSERT_TRUE(WaitingReaches(rig, i + 1)) << i;
  }
  EXPECT_EQ(rig.server_.Front().ArrivingCount(), 3u);
  Raw beyond(rig.port);
  EXPECT_TRUE(beyond.ClosedWithin(kNoHang));  // its deadline is far later
  EXPECT_EQ(beyond.received(), "");
  for (auto& p : pending) EXPECT_FALSE(p->ClosedWithin(10ms));
  pending.clear();
  for (int i = 0; i < 500 && rig.server_.Front().ArrivingCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  httplib::SSLClient client("127.0.0.1", rig.port);
  client.enable_server_certificate_verification(false);
  auto res = client.Get("/x?n=3");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "n:3");
}

// A TLS client on a blocking socket: the handshake when made, then writes
// as given; what the server answers is left unread.
class TlsRaw {
 public:
  explicit TlsRaw(int port) : raw_(port), ctx_(SSL_CTX_new(TLS_client_method())) {
    ssl_ = ctx_ != nullptr ? SSL_new(ctx_) : nullptr;
    ready_ = raw_.connected() && ssl_ != nullptr && SSL_set_fd(ssl_, raw_.fd()) == 1 && SSL_connect(ssl_) == 1;
  }
  ~TlsRaw() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TlsRaw(const TlsRaw&) = delete;
  TlsRaw& operator=(const TlsRaw&) = delete;

  bool ready() const { return ready_; }
  int fd() const { return raw_.fd(); }
  bool Send(const std::string& text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) == int(text.size()); }
  // What the server sends until it closes (at most kNoHang).
  std::string ReadToClose() {
    const timeval wait{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kNoHang).count()), 0};
    setsockopt(raw_.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char chunk[4096];
    int n = 0;
    while ((n = SSL_read(ssl_, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
    return got;
  }

 private:
  Raw raw_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
};

// The poll thread of a busy host: what it finds ready it reads only a while
// later, together with whatever came meanwhile.
int LatePoll(pollfd* fds, nfds_t count, int ms) {
  const int ready = ::poll(fds, count, ms);
  if (ready <= 0) return ready;
  std::this_thread::sleep_for(150ms);
  return ::poll(fds, count, 0);
}

// How a row's connection stands before the row writes on it, oldest first.
enum class Way {
  kPlain,      // open, nothing sent yet
  kPlainKept,  // one request served, kept alive
  kTls,        // handshake done, nothing sent yet
  kTlsFresh,   // opened and its handshake made only at its first write
};

struct Write {
  size_t conn;
  std::vector<int> requests;  // n of each, sent in one piece
  int holdMs;                 // how long the first one keeps its worker
};

struct NumberingRow {
  const char* what;
  bool latePlain;  // the plain port's poll thread reads late
  bool lateTls;    // and the TLS port's
  std::vector<Way> conns;
  std::vector<Write> writes;  // 20 ms apart; n rising in the order written
};

// Requests are numbered in the order their bytes reached the host, on any
// connection and either port, however late the front gets to read them;
// one connection's requests keep their order.
TEST(ConnectionFront, RequestsAreNumberedInTheOrderTheirBytesArrived) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  const NumberingRow rows[] = {
      {"a fresh TLS connection's request, then one on an open plain connection (the handshake is read late)",
       false, true, {Way::kTlsFresh, Way::kPlain}, {{0, {1}, 0}, {1, {2}, 0}}},
      {"two kept-alive connections read in one pass, the older one's request written last", true, false,
       {Way::kPlainKept, Way::kPlainKept}, {{1, {1}, 0}, {0, {2}, 0}}},
      {"two TLS connections read in one pass, the older one's request written last", false, true,
       {Way::kTls, Way::kTls}, {{1, {1}, 0}, {0, {2}, 0}}},
      {"a request read by the worker's look for the next one, written before one on another connection", false,
       false, {Way::kPlain, Way::kPlain}, {{0, {1}, 300}, {0, {2}, 0}, {1, {3}, 0}}},
      {"pipelined requests, plain and TLS", false, false, {Way::kPlain, Way::kTls}, {{0, {1, 2, 3}, 0}, {1, {4, 5, 6}, 0}}},
  };
  for (const NumberingRow& row : rows) {
    SCOPED_TRACE(row.what);
    FrontSettings settings = OneWorker();
    settings.poll = row.latePlain ? LatePoll : ::poll;
    Rig<httplib::Server> plain(settings);
    settings.poll = row.lateTls ? LatePoll : ::poll;
    Rig<httplib::SSLServer> secure(settings, tls.Setup());
    ASSERT_TRUE(plain.Ready() && secure.Ready());

    std::vector<std::unique_ptr<Raw>> raws(row.conns.size());
    std::vector<std::unique_ptr<TlsRaw>> sessions(row.conns.size());
    size_t plainOpen = 0;
    size_t tlsOpen = 0;
    int warmUp = 100;
    for (size_t i = 0; i < row.conns.size(); ++i) {
      const Way way = row.conns[i];
      if (way == Way::kPlain || way == Way::kPlainKept) {
        raws[i] = std::make_unique<Raw>(plain.port);
        if (way == Way::kPlainKept) {
          ASSERT_TRUE(raws[i]->Send(Get(warmUp)));
          raws[i]->ReadAnswers(1, "n:" + std::to_string(warmUp++));
        }
        ASSERT_TRUE(WaitingReaches(plain, ++plainOpen));
      } else if (way == Way::kTls) {
        sessions[i] = std::make_unique<TlsRaw>(secure.port);
        ASSERT_TRUE(sessions[i]->ready());
        ASSERT_TRUE(WaitingReaches(secure, ++tlsOpen));
      }
    }
    // A late poll thread still finishing a handshake or taking a
    // connection back.
    if (row.latePlain || row.lateTls) std::this_thread::sleep_for(400ms);
    std::vector<int> written;
    for (const Write& w : row.writes) {
      // Paces the writes; their order is the one the kernel stamps.
      if (!written.empty()) std::this_thread::sleep_for(20ms);
      std::string text;
      for (int n : w.requests) {
        text += n == w.requests.front() && w.holdMs > 0
                    ? "GET /x?n=" + std::to_string(n) + "&hold=" + std::to_string(w.holdMs) + " HTTP/1.1\r\nHost: a\r\n\r\n"
                    : Get(n);
        written.push_back(n);
      }
      if (row.conns[w.conn] == Way::kTlsFresh && !sessions[w.conn]) {
        sessions[w.conn] = std::make_unique<TlsRaw>(secure.port);
        ASSERT_TRUE(sessions[w.conn]->ready());
      }
      ASSERT_TRUE(sessions[w.conn] ? sessions[w.conn]->Send(text) : raws[w.conn]->Send(text));
    }

    std::map<int, uint64_t> arrivals;
    const auto collect = [&arrivals](auto& rig) {
      std::lock_guard<std::mutex> lock(rig.arrivalsMu);
      for (const auto& [n, arrival] : rig.arrivals) arrivals[n] = arrival;
    };
    for (int i = 0; i < 500 && arrivals.size() < written.size() + (warmUp - 100); ++i) {
      std::this_thread::sleep_for(10ms);
      arrivals.clear();
      collect(plain);
      collect(secure);
    }
    for (int n = 100; n < warmUp; ++n) arrivals.erase(n);
    ASSERT_EQ(arrivals.size(), written.size());
    std::vector<int> byArrival = written;
    std::sort(byArrival.begin(), byArrival.end(), [&](int a, int b) { return arrivals[a] < arrivals[b]; });
    EXPECT_EQ(byArrival, written);
    for (size_t i = 1; i < written.size(); ++i) EXPECT_LT(arrivals[written[i - 1]], arrivals[written[i]]) << written[i];
  }
}

// How the client of a held finger operation goes on.
enum class Leave {
  kClose,       // closes its connection
  kHalfClose,   // shuts down its sending side, as after sending
  kStay,        // keeps it open
  kPipelined,   // keeps it open, its next request already sent
};

struct LeaveRow {
  const char* what;
  bool tls;
  Leave leave;
};

// A client that closes the connection of its held finger operation, or
// half-closes it, has the operation cancelled; one that keeps it open, or
// has already sent its next request on it, has not. The probe reads no
// byte and, once the request was answered, says "not gone" for good.
TEST(ConnectionFront, AClientThatLeavesStopsItsHeldFingerOperation) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  const LeaveRow rows[] = {
      {"plain, closed", false, Leave::kClose},
      {"plain, half-closed after sending", false, Leave::kHalfClose},
      {"plain, kept open", false, Leave::kStay},
      {"plain, kept open with the next request sent", false, Leave::kPipelined},
      {"TLS, closed", true, Leave::kClose},
      {"TLS, half-closed after sending", true, Leave::kHalfClose},
      {"TLS, kept open with the next request sent", true, Leave::kPipelined},
  };
  for (const LeaveRow& row : rows) {
    SCOPED_TRACE(row.what);
    FrontSettings settings = OneWorker();
    settings.workers = 2;
    const auto run = [&](auto& rig) {
      ASSERT_TRUE(rig.Ready());
      auto raw = row.tls ? nullptr : std::make_unique<Raw>(rig.port);
      auto session = row.tls ? std::make_unique<TlsRaw>(rig.port) : nullptr;
      ASSERT_TRUE(row.tls ? session->ready() : raw->connected());
      const int fd = row.tls ? session->fd() : raw->fd();
      std::string text = "GET /held HTTP/1.1\r\nHost: a\r\n\r\n";
      if (row.leave == Leave::kPipelined) text += Get(1);
      ASSERT_TRUE(row.tls ? session->Send(text) : raw->Send(text));
      for (int i = 0; i < 1000 && rig.holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(rig.holding.load(), 1);
      const int asked = rig.asks.load();
      const auto left = std::chrono::steady_clock::now();
      if (row.leave == Leave::kClose) {
        raw.reset();
        session.reset();
      } else if (row.leave == Leave::kHalfClose) {
        ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
      }
      const bool leaves = row.leave == Leave::kClose || row.leave == Leave::kHalfClose;
      for (int i = 0; i < 1000 && (leaves ? !rig.cancelled.load() : rig.asks.load() < asked + 5); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left);
      EXPECT_EQ(rig.cancelled.load(), leaves);
      if (leaves) {
        std::printf("[ figure ] %s: the held operation cancelled %lld ms after the client left\n", row.what,
                    static_cast<long long>(ms.count()));
      } else {
        std::printf("[ figure ] %s: not cancelled after %d asks of its probe\n", row.what, rig.asks.load() - asked);
      }
      rig.release = true;
      if (raw) {
        const bool two = row.leave == Leave::kPipelined;
        const std::string answers = raw->ReadAnswers(two ? 2 : 1, two ? "n:1" : leaves ? "cancelled" : "done");
        EXPECT_NE(answers.find(leaves ? "cancelled" : "done"), std::string::npos) << answers;
        if (two) {
          EXPECT_NE(answers.find("n:1"), std::string::npos) << answers;
        }
      }
      // Answered: the probe says "not gone" from then on.
      uafhost::GoneProbe probe;
      for (int i = 0; i < 1000; ++i) {
        {
          std::lock_guard<std::mutex> lock(rig.arrivalsMu);
          probe = rig.lastProbe;
        }
        if (!probe || !probe()) break;
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(probe);
      EXPECT_FALSE(probe());
    };
    if (row.tls) {
      Rig<httplib::SSLServer> rig(settings, tls.Setup());
      run(rig);
    } else {
      Rig<httplib::Server> rig(settings);
      run(rig);
    }
  }
}

// The stop answers what reached it before its cut: requests in line for
// the worker that one held are served once it lets go; one whole only
// after the cut (on a connection accepted long before) is closed
// unanswered, and so is a connection that sent nothing.
TEST(ConnectionFront, TheStopAnswersTheRequestsWholeBeforeItsCutAndClosesTheRest) {
  FrontSettings settings = OneWorker();
  settings.maxWaiting = 8;
  Rig<httplib::Server> rig(settings);
  ASSERT_TRUE(rig.Ready());
  Raw holder(rig.port);
  ASSERT_TRUE(holder.Send("GET /slot?hold=1 HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 1000 && rig.holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.holding.load(), 1);
  std::vector<std::unique_ptr<Raw>> before;
  for (int n = 1; n <= 3; ++n) before.push_back(std::make_unique<Raw>(rig.port));
  Raw late(rig.port);
  Raw silent(rig.port);
  ASSERT_TRUE(WaitingReaches(rig, 5));  // all five accepted and waiting
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(before[n - 1]->Send(Get(n)));
  ASSERT_TRUE(WaitingReaches(rig, 2));  // the three in line for the worker
  const uint64_t cut = uafhost::TakeArrival();
  ASSERT_TRUE(late.Send(Get(4)));
  ASSERT_TRUE(WaitingReaches(rig, 1));
  rig.server_.RefuseNew(cut);
  rig.release = true;
  EXPECT_EQ(holder.ReadAnswers(1, "slot"), holder.received());
  for (int n = 1; n <= 3; ++n) {
    const std::string body = "n:" + std::to_string(n);
    const std::string got = before[n - 1]->ReadAnswers(1, body);
    EXPECT_NE(got.find(body), std::string::npos) << n << ": " << got;
  }
  EXPECT_TRUE(late.ClosedWithin(kNoHang));
  EXPECT_EQ(late.received(), "");
  EXPECT_TRUE(silent.ClosedWithin(kNoHang));
  EXPECT_EQ(silent.received(), "");
  EXPECT_EQ(rig.runs.load(), 3);
}

// The stop's own answer for a request whose worker has not written one
// (AnswerLeft) races the worker at random moments: the client gets one
// whole answer, the worker's or the stop's, never both, a mix or none.
// Prints the seed and how often each side wrote.
TEST(ConnectionFront, AWorkerAndTheStopNeverBothAnswer) {
  Rig<httplib::Server> rig(OneWorker());
  ASSERT_TRUE(rig.Ready());
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> spins(0, 400);
  const std::string byStop = uafhost::ClosingAnswer({}, "text/plain", "stop");
  int stopWrote = 0;
  int workerWrote = 0;
  for (int round = 0; round < 200 && !testing::Test::HasFailure(); ++round) {
    const int before = rig.racing.load();
    Raw client(rig.port);
    ASSERT_TRUE(client.Send("GET /race HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    for (int i = 0; i < 2000 && rig.racing.load() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(rig.racing.load(), before) << "round " << round;
    const int workerSpins = spins(random);
    const int stopSpins = spins(random);
    std::thread worker([&, before] {
      for (int i = 0; i < workerSpins; ++i) std::this_thread::yield();
      rig.go = before + 1;
    });
    for (int i = 0; i < stopSpins; ++i) std::this_thread::yield();
    rig.server_.AnswerLeft(std::chrono::steady_clock::now() + kNoHang);
    worker.join();
    ASSERT_TRUE(client.ClosedWithin(kNoHang)) << "round " << round;
    const std::string& got = client.received();
    const bool fromWorker = got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && got.find("HTTP/1.1", 1) == std::string::npos &&
                            got.size() > 10 && got.compare(got.size() - 10, 10, "\r\n\r\nworker") == 0;
    EXPECT_TRUE(got == byStop || fromWorker) << "seed " << seed << ", round " << round << ": " << got;
    (got == byStop ? stopWrote : workerWrote) += 1;
  }
  std::printf("[ judged ] seed %u: %d races, the stop wrote %d answers, the worker %d\n", seed,
              stopWrote + workerWrote, stopWrote, workerWrote);
}

// The stop answers the requests it finds whole while every worker is held
// until then: those in line for a worker, and one whose last bytes came
// just before the cut, read before the stop or by its last pass. A request
// whole only after the cut is closed unanswered. The holders let go only
// once the stop was seen (its last pass closed a connection that sent
// nothing), so nothing in line is served before the stop.
TEST(ConnectionFront, TheStopServesTheLineItFindsWhileEveryWorkerIsHeld) {
  FrontSettings settings = OneWorker();
  settings.workers = 2;
  settings.maxWaiting = 16;
  Rig<httplib::Server> rig(settings);
  ASSERT_TRUE(rig.Ready());
  std::vector<std::unique_ptr<Raw>> holders;
  for (size_t i = 0; i < settings.workers; ++i) {
    holders.push_back(std::make_unique<Raw>(rig.port));
    ASSERT_TRUE(holders.back()->Send("GET /slot?hold=1 HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (int i = 0; i < 1000 && rig.holding.load() < int(settings.workers); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.holding.load(), int(settings.workers));
  constexpr int kInLine = 3;
  constexpr int kLastBytes = kInLine + 1;  // its request's number
  constexpr int kLate = kLastBytes + 1;
  std::vector<std::unique_ptr<Raw>> before;
  for (int n = 1; n <= kLastBytes; ++n) before.push_back(std::make_unique<Raw>(rig.port));
  Raw late(rig.port);
  Raw silent(rig.port);
  ASSERT_TRUE(WaitingReaches(rig, kLastBytes + 2));  // all accepted and waiting
  for (int n = 1; n <= kInLine; ++n) ASSERT_TRUE(before[n - 1]->Send(Get(n)));
  const std::string lastBytes = Get(kLastBytes);
  ASSERT_TRUE(before[kLastBytes - 1]->Send(lastBytes.substr(0, lastBytes.size() - 2)));
  ASSERT_TRUE(late.Send("GET /x?n=5 HTTP/1.1\r\n"));
  // The three in line for a worker; the two heads in pieces still wait.
  ASSERT_TRUE(WaitingReaches(rig, 3));
  ASSERT_TRUE(before[kLastBytes - 1]->Send("\r\n"));
  const uint64_t cut = uafhost::TakeArrival();
  ASSERT_TRUE(late.Send("Host: a\r\n\r\n"));
  rig.server_.RefuseNew(cut);
  EXPECT_TRUE(silent.ClosedWithin(kNoHang));  // the stop's last pass is over
  EXPECT_EQ(silent.received(), "");
  rig.release = true;
  for (auto& holder : holders) {
    holder->ReadAnswers(1, "");
    EXPECT_EQ(holder->Statuses(), std::vector<int>{200}) << holder->received();
  }
  for (int n = 1; n <= kLastBytes; ++n) {
    const std::string body = "n:" + std::to_string(n);
    const std::string got = before[n - 1]->ReadAnswers(1, body);
    EXPECT_NE(got.find(body), std::string::npos) << n << ": " << got;
  }
  EXPECT_TRUE(late.ClosedWithin(kNoHang));
  EXPECT_EQ(late.received(), "") << kLate;
  EXPECT_EQ(rig.runs.load(), kLastBytes);
}

// One request served by the server's Serve alone, as a worker serves it;
// the answer follows the request in the stream.
std::string ServeAlone(FrontedServer<httplib::Server>& server, const std::string& path, int refusal,
                       const uafhost::RequestContext& request) {
  httplib::detail::BufferStream stream;
  const std::string bytes = "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
  stream.write(bytes.data(), bytes.size());
  uafhost::Served served;
  server.Serve(stream, nullptr, true, refusal, request, served);
  return stream.get_buffer().substr(bytes.size());
}

// A route is given the context its request was served with, a refusal's
// answer carries its status and runs no route, and nothing of either
// outlives the request's serving.
TEST(ConnectionFront, ARouteIsGivenItsOwnRequestsContextForItsServingOnly) {
  FrontedServer<httplib::Server> server(OneWorker());
  int runs = 0;
  server.Get("/c", [&](const httplib::Request&, httplib::Response& res, const uafhost::RequestContext& request) {
    ++runs;
    res.set_content("arrival:" + std::to_string(request.arrival) + " gone:" + (request.Gone() ? "yes" : "no"),
                    "text/plain");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content("error " + std::to_string(res.status), "text/plain");
  });
  struct Case {
    const char* name;
    int refusal;
    uafhost::RequestContext request;
    int runs;
    const char* answer;
  };
  const Case cases[] = {
      {"gone", 0, {7, [] { return true; }, {}}, 1, "arrival:7 gone:yes"},
      {"staying", 0, {8, [] { return false; }, {}}, 1, "arrival:8 gone:no"},
      {"no front's context", 0, {}, 1, "arrival:0 gone:no"},
      {"refused", 431, {9, [] { return true; }, {}}, 0, "error 431"},
  };
  for (const Case& c : cases) {
    runs = 0;
    const std::string answer = ServeAlone(server, "/c", c.refusal, c.request);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.name << ": " << answer;
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(uafhost::ServingScope::Current().refusal, 0) << c.name;
    EXPECT_EQ(uafhost::ServingScope::Current().request, nullptr) << c.name;
  }
  // A request served after a refusal is not answered with its status.
  EXPECT_NE(ServeAlone(server, "/c", 0, {10, {}, {}}).find("arrival:10 gone:no"), std::string::npos);
}

// Requests served at once on two workers: each route sees its own
// request's context, though both were being served before either route ran.
TEST(ConnectionFront, RequestsServedAtOnceKeepTheirOwnContexts) {
  FrontedServer<httplib::Server> server(OneWorker());
  std::mutex mu;
  std::condition_variable inside;
  int entered = 0;
  bool bothIn = true;
  // Before the routes: each request waits there for the other.
  server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    std::unique_lock<std::mutex> lock(mu);
    ++entered;
    inside.notify_all();
    if (!inside.wait_for(lock, kNoHang, [&] { return entered == 2; })) bothIn = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/c", [&](const httplib::Request&, httplib::Response& res, const uafhost::RequestContext& request) {
    res.set_content("arrival:" + std::to_string(request.arrival), "text/plain");
  });
  std::string answers[2];
  std::thread other([&] { answers[1] = ServeAlone(server, "/c", 0, {22, {}, {}}); });
  answers[0] = ServeAlone(server, "/c", 0, {11, {}, {}});
  other.join();
  EXPECT_TRUE(bothIn);
  EXPECT_NE(answers[0].find("arrival:11"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("arrival:22"), std::string::npos) << answers[1];
}

// The poll thread of a host too busy to get back to a TLS connection: it
// sees each connection's socket ready once (its ClientHello), and later
// bytes stay unread until the stop's last pass. The first entry is the
// front's wake-up descriptor. A socket is known by its inode, not its
// number: the rig's readiness probe closes a connection whose number the
// next one may take.
std::mutex gSeenMu;
std::set<ino_t> gSeen;
ino_t SocketOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}
int SeenOncePoll(pollfd* fds, nfds_t count, int ms) {
  std::vector<pollfd> asked(fds, fds + count);
  {
    std::lock_guard<std::mutex> lock(gSeenMu);
    for (nfds_t i = 1; i < count; ++i) {
      if (gSeen.count(SocketOf(asked[i].fd)) != 0) asked[i].fd = -1;
    }
  }
  const int ready = ::poll(asked.data(), count, ms);
  std::lock_guard<std::mutex> lock(gSeenMu);
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = asked[i].revents;
    if (i > 0 && asked[i].revents != 0) gSeen.insert(SocketOf(fds[i].fd));
  }
  return ready;
}

// A TLS client's last handshake bytes and its request, both unread by the
// front when the stop comes: a request whole before the cut is answered,
// its handshake ended at the stop; one written after the cut is closed
// unanswered.
TEST(ConnectionFront, TheStopAnswersATlsRequestWholeBeforeItsCutBehindAnUnreadHandshakeEnd) {
  const TlsFiles tls;
  ASSERT_TRUE(tls.made);
  struct Row {
    const char* what;
    bool beforeCut;
  };
  for (const Row& row : {Row{"written before the cut", true}, Row{"written after the cut", false}}) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> lock(gSeenMu);
      gSeen.clear();
    }
    FrontSettings settings = OneWorker();
    settings.poll = SeenOncePoll;
    Rig<httplib::SSLServer> rig(settings, tls.Setup());
    ASSERT_TRUE(rig.Ready());
    TlsRaw client(rig.port);
    ASSERT_TRUE(client.ready());
    // Not held back behind the unacknowledged end of its handshake.
    const int yes = 1;
    ASSERT_EQ(setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes), 0);
    uint64_t cut = row.beforeCut ? 0 : uafhost::TakeArrival();
    ASSERT_TRUE(client.Send(Get(1)));  // on loopback: in the server's socket once sent
    if (row.beforeCut) cut = uafhost::TakeArrival();
    rig.server_.RefuseNew(cut);
    const std::string got = client.ReadToClose();
    if (row.beforeCut) {
      EXPECT_NE(got.find("n:1"), std::string::npos) << got;
      EXPECT_EQ(rig.runs.load(), 1);
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(rig.runs.load(), 0);
    }
  }
}

// Without a cut (the stop of a front torn down) nothing in line is served.
TEST(ConnectionFront, AStopWithoutACutServesNothingInLine) {
  Rig<httplib::Server> rig(OneWorker());
  ASSERT_TRUE(rig.Ready());
  Raw holder(rig.port);
  ASSERT_TRUE(holder.Send("GET /slot?hold=1 HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 1000 && rig.holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.holding.load(), 1);
  Raw queued(rig.port);
  ASSERT_TRUE(queued.Send(Get(1)));
  ASSERT_TRUE(WaitingReaches(rig, 0));
  rig.server_.RefuseNew();
  rig.release = true;
  EXPECT_TRUE(queued.ClosedWithin(kNoHang));
  EXPECT_EQ(queued.received(), "");
  EXPECT_EQ(rig.runs.load(), 0);
}

}  // namespace
