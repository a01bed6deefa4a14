// Both listeners over real sockets on 127.0.0.1, on free ports of their
// own, with a dispatcher that counts the documents it runs.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestUtil.h"
#include "daemon/HostConstants.h"
#include "daemon/HttpServer.h"
#include "daemon/StopSignals.h"

namespace {

using daemontest::TempDir;

constexpr char kErrorPage404[] = "<p>Error Status: <span style='color:red;'>404</span></p>";
const char* const kCorsNames[] = {
    "Access-Control-Allow-Methods",     "Access-Control-Allow-Headers",        "Access-Control-Allow-Credentials",
    "Access-Control-Allow-Origin",      "Access-Control-Allow-Private-Network",
};

// Waits until done() holds; seconds bound only a broken run.
bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The document that keeps its worker until its client has gone.
constexpr char kHoldUntilGone[] = "{\"opt\":\"hold\"}";
// The document whose run sets its stop answer, then keeps its worker until
// the test lets it go: a worker that gets no CPU before the stop's bound.
constexpr char kStarved[] = "{\"opt\":\"starved\"}";
constexpr char kStopAnswer[] = "{\"statusCode\":5002}";
// The document that keeps its worker until the dispatcher is stopped.
constexpr char kHoldUntilStop[] = "{\"opt\":\"holdUntilStop\"}";

class CountingDispatcher : public uafhost::IOperationDispatcher {
 public:
  struct Seen {
    uint64_t arrival;
    bool probed;    // a gone probe came with the request
    bool goneThen;  // what it said as the request ran
  };
  std::string ParameterErrorAnswer() override { return "{\"statusCode\":5099}"; }
  std::string Run(const std::string& document, const uafhost::RequestContext& request) override {
    runs.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back({request.arrival, static_cast<bool>(request.gone), request.Gone()});
    }
    if (document == kHoldUntilGone) {
      holding = true;
      sawGone = WaitUntil([&] { return request.Gone(); });
    }
    if (document == kStarved) {
      request.AnswerAtStop(kStopAnswer);
      std::unique_lock<std::mutex> lock(mu);
      ++starved;
      changed.notify_all();
      changed.wait(lock, [&] { return fed; });
      return "{\"statusCode\":5000}";
    }
    if (document == kHoldUntilStop) {
      std::unique_lock<std::mutex> lock(mu);
      ++heldUntilStop;
      changed.notify_all();
      changed.wait(lock, [&] { return !stops.empty(); });
    }
    return "{\"echo\":" + document + "}";
  }
  void Stop(std::chrono::steady_clock::time_point fingerCallsUntil) override {
    if (onStop) onStop();
    std::lock_guard<std::mutex> lock(mu);
    stops.push_back(fingerCallsUntil);
    changed.notify_all();
  }
  // Waits until count requests are held until the stop.
  bool HeldUntilStop(int count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return heldUntilStop >= count; });
  }
  Ending End(std::chrono::steady_clock::time_point until) override {
    std::lock_guard<std::mutex> lock(mu);
    ends.push_back(until);
    return Ending::kEnded;
  }
  std::vector<Seen> Contexts() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
  // Lets the starved runs go on.
  void Feed() {
    std::lock_guard<std::mutex> lock(mu);
    fed = true;
    changed.notify_all();
  }
  bool WaitStarved(int count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return starved >= count; });
  }
  std::function<void()> onStop;  // run where the server stops the dispatcher
  int starved = 0;  // starved runs begun, under mu
  bool fed = false;
  std::atomic<int> runs{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> sawGone{false};
  std::mutex mu;
  std::condition_variable changed;
  int heldUntilStop = 0;  // under mu
  std::vector<Seen> seen;
  // The times each Stop and End was given.
  std::vector<std::chrono::steady_clock::time_point> stops;
  std::vector<std::chrono::steady_clock::time_point> ends;
};

// One CHttpServer with both listeners running on their own threads.
class Listeners {
 public:
  explicit Listeners(bool withCertificate) {
    settings_.httpPort = daemontest::FreePort();
    settings_.httpsPort = daemontest::FreePort();
    settings_.certPath = dir_.File("server.cer");
    settings_.keyPath = dir_.File("server.pvk");
    if (withCertificate) certificateMade_ = daemontest::MakeDerPair(settings_.certPath, settings_.keyPath);
    server_ = std::make_unique<CHttpServer>(settings_, &dispatcher_);
    httpThread_ = std::thread([this] { server_->creatHttpServer(); });
    httpsThread_ = std::thread([this] {
      server_->creatHttpsServer();
      httpsEnded_.store(true);
    });
  }
  ~Listeners() {
    server_->Stop();
    httpThread_.join();
    httpsThread_.join();
  }
  bool Ready() const {
    return daemontest::WaitForPort(settings_.httpPort, 5000) &&
           (!certificateMade_ || daemontest::WaitForPort(settings_.httpsPort, 5000));
  }
  std::unique_ptr<httplib::Client> Http() const {
    return std::make_unique<httplib::Client>("127.0.0.1", settings_.httpPort);
  }
  std::unique_ptr<httplib::SSLClient> Https() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", settings_.httpsPort);
    c->enable_server_certificate_verification(false);
    return c;
  }

  TempDir dir_;
  uafhost::ListenerSettings settings_;
  CountingDispatcher dispatcher_;
  bool certificateMade_ = false;
  std::unique_ptr<CHttpServer> server_;
  std::thread httpThread_;
  std::thread httpsThread_;
  std::atomic<bool> httpsEnded_{false};
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listeners_ = std::make_unique<Listeners>(true);
    ASSERT_TRUE(listeners_->certificateMade_);
    ASSERT_TRUE(listeners_->Ready());
  }
  void TearDown() override { listeners_.reset(); }

  std::string EndpointQuery(const std::string& callback) const {
    return "/fidoUaf?callback=" + callback + "&params=" + daemontest::UrlBase64("{\"opt\":\"checkConnect\"}");
  }

  std::unique_ptr<Listeners> listeners_;
};

TEST_F(ListenerTest, RootRedirectsToTheEndpointOnBothPorts) {
  auto http = listeners_->Http();
  auto https = listeners_->Https();
  for (int port = 0; port < 2; ++port) {
    auto res = port == 0 ? http->Get("/?callback=x") : https->Get("/?callback=x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), "/fidoUaf");
    EXPECT_EQ(res->body, "");
  }
}

TEST_F(ListenerTest, EndpointHeadersDifferByPortBodiesDoNot) {
  auto http = listeners_->Http();
  auto https = listeners_->Https();
  auto plain = http->Get(EndpointQuery("cb").c_str());
  auto secure = https->Get(EndpointQuery("cb").c_str());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(secure);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(secure->status, 200);
  EXPECT_EQ(plain->body, "cb({\"echo\":{\"opt\":\"checkConnect\"}})");
  EXPECT_EQ(secure->body, plain->body);
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(secure->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Methods"), "POST, GET, PUT, OPTIONS, DELETE");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Headers"),
            "access-control-request-private-network,Origin, X-Requested-With, Content-Type, Accept, x-token");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Private-Network"), "true");
  for (const char* name : kCorsNames) {
    EXPECT_EQ(plain->get_header_value_count(name), 1u) << name;
    EXPECT_FALSE(secure->has_header(name)) << name;
  }
  EXPECT_FALSE(plain->has_header("X-Content-Type-Options"));
}

TEST_F(ListenerTest, OptionsIsOkOnHttpAndNotFoundOnHttps) {
  auto http = listeners_->Http();
  auto https = listeners_->Https();
  auto plain = http->Options("/fidoUaf");
  auto secure = https->Options("/fidoUaf");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(secure);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "<p>Error Status: <span style='color:red;'>200</span></p>");
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Methods"));
  EXPECT_EQ(secure->status, 404);
  EXPECT_EQ(secure->body, kErrorPage404);
  EXPECT_FALSE(secure->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ListenerTest, UnknownPathGetsTheErrorPage) {
  auto http = listeners_->Http();
  auto https = listeners_->Https();
  auto plain = http->Get("/other");
  auto secure = https->Get("/fidoUaf/x");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(secure);
  EXPECT_EQ(plain->status, 404);
  EXPECT_EQ(plain->body, kErrorPage404);
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(secure->status, 404);
  EXPECT_EQ(secure->body, kErrorPage404);
  EXPECT_FALSE(secure->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ListenerTest, BodyLimitAndPostWithoutRoute) {
  auto http = listeners_->Http();
  auto tooLong = http->Post("/fidoUaf", std::string(65536, 'a'), "text/plain");
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->status, 413);
  EXPECT_EQ(tooLong->body, "<p>Error Status: <span style='color:red;'>413</span></p>");
  auto fits = http->Post("/fidoUaf", std::string(65535, 'a'), "text/plain");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 404);
  auto https = listeners_->Https();
  auto secure = https->Post("/fidoUaf", std::string(65536, 'a'), "text/plain");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->status, 413);
  EXPECT_EQ(listeners_->dispatcher_.runs.load(), 0);
}

TEST_F(ListenerTest, OverlongUriIsRefused) {
  auto http = listeners_->Http();
  auto res = http->Get(("/fidoUaf?params=" + std::string(9000, 'A')).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 414);
  EXPECT_EQ(res->body, "<p>Error Status: <span style='color:red;'>414</span></p>");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(listeners_->dispatcher_.runs.load(), 0);
}

TEST_F(ListenerTest, HeadRunsTheOperationWithoutBody) {
  auto http = listeners_->Http();
  auto res = http->Head(EndpointQuery("cb").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(listeners_->dispatcher_.runs.load(), 1);
}

TEST_F(ListenerTest, BadCallbackIsAnsweredBareAndRunsNothing) {
  auto http = listeners_->Http();
  auto res = http->Get(("/fidoUaf?callback=alert(document.domain)%3Bx&params=" +
                       daemontest::UrlBase64("{\"opt\":\"checkConnect\"}"))
                          .c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"statusCode\":5099}");
  EXPECT_EQ(listeners_->dispatcher_.runs.load(), 0);
}

TEST_F(ListenerTest, KeepAliveConnectionServesFiveRequests) {
  httplib::Client c("127.0.0.1", listeners_->settings_.httpPort);
  c.set_keep_alive(true);
  for (int i = 0; i < 7; ++i) {
    auto res = c.Get(EndpointQuery("cb").c_str());
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->get_header_value("Connection") == "close", i % 5 == 4) << i;
  }
}

TEST_F(ListenerTest, TlsContextCarriesTheExactOptions) {
  ASSERT_NE(listeners_->server_->TlsContext(), nullptr);
  EXPECT_EQ(SSL_CTX_get_options(listeners_->server_->TlsContext()), 0x82030854ULL);
}

// Many clients on both ports at once: every request is answered, each
// document runs once. Run also under ThreadSanitizer.
TEST_F(ListenerTest, ConcurrentRequestsOnBothPorts) {
  constexpr int kClients = 12;
  constexpr int kRequestsEach = 10;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string cb = "cb" + std::to_string(t) + "_" + std::to_string(i);
        httplib::Result res = t % 2 == 0 ? listeners_->Http()->Get(EndpointQuery(cb).c_str())
                                         : listeners_->Https()->Get(EndpointQuery(cb).c_str());
        if (res && res->status == 200 && res->body == cb + "({\"echo\":{\"opt\":\"checkConnect\"}})") ok.fetch_add(1);
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), kClients * kRequestsEach);
  EXPECT_EQ(listeners_->dispatcher_.runs.load(), kClients * kRequestsEach);
}

// What the front knows of each request reaches the dispatcher through the
// HTTP handler of either port: an arrival of its own, in the order the
// requests were sent, and the probe of its own connection, which tells
// when that client has gone.
TEST_F(ListenerTest, EachRequestReachesTheDispatcherWithItsContext) {
  auto http = listeners_->Http();
  auto https = listeners_->Https();
  for (int i = 0; i < 4; ++i) {
    auto res = i % 2 == 0 ? http->Get(EndpointQuery("cb").c_str()) : https->Get(EndpointQuery("cb").c_str());
    ASSERT_TRUE(res) << i;
  }
  const std::vector<CountingDispatcher::Seen> seen = listeners_->dispatcher_.Contexts();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NE(seen[i].arrival, 0u) << i;
    if (i > 0) {
      EXPECT_GT(seen[i].arrival, seen[i - 1].arrival) << i;
    }
    EXPECT_TRUE(seen[i].probed) << i;
    EXPECT_FALSE(seen[i].goneThen) << i;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listeners_->settings_.httpPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /fidoUaf?callback=cb&params=" + daemontest::UrlBase64(kHoldUntilGone) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(WaitUntil([&] { return listeners_->dispatcher_.holding.load(); }));
  EXPECT_FALSE(listeners_->dispatcher_.sawGone.load());
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return listeners_->dispatcher_.sawGone.load(); }));
}

TEST(ListenerSetup, WithoutKeyFilesOnlyHttpServes) {
  Listeners listeners(false);
  EXPECT_FALSE(listeners.server_->HttpsValid());
  ASSERT_TRUE(daemontest::WaitForPort(listeners.settings_.httpPort, 5000));
  for (int i = 0; i < 500 && !listeners.httpsEnded_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(listeners.httpsEnded_.load());  // the HTTPS thread ended by itself
  auto res = listeners.Http()->Get("/fidoUaf?params=e30");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"echo\":{}}");
}

TEST(ListenerSetup, TakenPortEndsOnlyThatListener) {
  Listeners first(true);
  ASSERT_TRUE(first.Ready());
  uafhost::ListenerSettings settings = first.settings_;
  settings.httpsPort = daemontest::FreePort();
  CountingDispatcher dispatcher;
  CHttpServer second(settings, &dispatcher);
  std::thread http([&] { second.creatHttpServer(); });  // port taken: returns
  http.join();
  std::thread https([&] { second.creatHttpsServer(); });
  EXPECT_TRUE(daemontest::WaitForPort(settings.httpsPort, 5000));
  second.Stop();
  https.join();
}

TEST(ListenerSetup, StopBeforeServingStartsEndsTheThread) {
  CountingDispatcher dispatcher;
  uafhost::ListenerSettings settings;
  settings.httpPort = daemontest::FreePort();
  CHttpServer server(settings, &dispatcher);
  server.Stop();
  std::thread http([&] { server.creatHttpServer(); });
  http.join();  // returns at once
  SUCCEED();
}

// Whether a connection to the port on 127.0.0.1 is taken now.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

// A stop shuts both ports before it cancels what waits: a page whose
// request was cancelled must not get a new one served in that moment.
// Looked at where the server stops the dispatcher (which cancels).
TEST(ListenerStop, BothPortsRefuseBeforeTheDispatcherIsStopped) {
  Listeners listeners(true);
  ASSERT_TRUE(listeners.certificateMade_);
  ASSERT_TRUE(listeners.Ready());
  ASSERT_TRUE(Accepts(listeners.settings_.httpPort));
  ASSERT_TRUE(Accepts(listeners.settings_.httpsPort));
  int stops = 0;
  bool httpTaken = true;
  bool httpsTaken = true;
  listeners.dispatcher_.onStop = [&] {
    if (stops++ > 0) return;
    httpTaken = Accepts(listeners.settings_.httpPort);
    httpsTaken = Accepts(listeners.settings_.httpsPort);
  };
  listeners.server_->Stop();
  listeners.dispatcher_.onStop = nullptr;  // the teardown stops it again
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(httpTaken);
  EXPECT_FALSE(httpsTaken);
}

// Every time of the stop counts from the one instant it was given (the
// signal's, in the daemon), not from when the stop runs: the finger
// operations' time and the end's are handed down from it, the same in
// every build.
TEST(ListenerStop, EveryTimeOfTheStopCountsFromItsInstant) {
  using std::chrono::milliseconds;
  struct Handed {
    milliseconds finger;  // the finger operations' time, after the instant
    milliseconds end;     // the end's
  };
  // Two stops whose instants lie differently far back: what each hands
  // down lies the same way after its own instant, whenever Stop runs.
  // Idle listeners end within what is left of the stop's time unless the
  // host gives them no CPU for that long: such a stop, measured, is set
  // aside, never one that ended sooner.
  std::vector<Handed> handed;
  for (const milliseconds back : {milliseconds(0), milliseconds(300)}) {
    Listeners listeners(true);
    ASSERT_TRUE(listeners.Ready());
    const auto began = std::chrono::steady_clock::now();
    const auto stoppedAt = began - back;
    const CHttpServer::Ending ending = listeners.server_->Stop(stoppedAt);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    if (ending != CHttpServer::Ending::kEnded) {
      ASSERT_GE(took + back, uafhost::kStopBound) << "left running before the stop's bound";
      GTEST_SKIP() << "set aside: the idle listeners' stop took " << took.count() << " ms on a stalled host";
    }
    std::lock_guard<std::mutex> lock(listeners.dispatcher_.mu);
    ASSERT_EQ(listeners.dispatcher_.stops.size(), 1u);
    ASSERT_EQ(listeners.dispatcher_.ends.size(), 1u);
    handed.push_back({std::chrono::duration_cast<milliseconds>(listeners.dispatcher_.stops[0] - stoppedAt),
                      std::chrono::duration_cast<milliseconds>(listeners.dispatcher_.ends[0] - stoppedAt)});
  }
  EXPECT_EQ(handed[0].finger, handed[1].finger);
  EXPECT_EQ(handed[0].end, handed[1].end);
  // A finger operation is answered before the end, and the end leaves the
  // process its own end within the README's 3 s.
  EXPECT_GT(handed[0].finger, milliseconds(0));
  EXPECT_LT(handed[0].finger, handed[0].end);
  EXPECT_LT(handed[0].end, milliseconds(3000));
}

// A connection to the HTTP port with one endpoint request for the document
// sent, callback "cb": its descriptor, -1 when that failed.
int SentOnItsOwnConnection(int port, const std::string& document) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET /fidoUaf?callback=cb&params=" + daemontest::UrlBase64(document) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// A request whose worker outlasts the stop's time (a device call a silent
// mouse holds): the stop returns "left running" at that time, and the
// library is not ended under the call. A stop whose instant lies that far
// back returns at once.
TEST(ListenerStop, AWorkerThatOutlastsTheStopsTimeIsLeftRunning) {
  Listeners listeners(true);
  ASSERT_TRUE(listeners.Ready());
  const int fd = SentOnItsOwnConnection(listeners.settings_.httpPort, kHoldUntilGone);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitUntil([&] { return listeners.dispatcher_.holding.load(); }));
  const auto stoppedAt = std::chrono::steady_clock::now() - std::chrono::milliseconds(2000);
  EXPECT_EQ(listeners.server_->Stop(stoppedAt), CHttpServer::Ending::kCallsLeftRunning);
  {
    std::lock_guard<std::mutex> lock(listeners.dispatcher_.mu);
    EXPECT_EQ(listeners.dispatcher_.stops.size(), 1u);
    EXPECT_TRUE(listeners.dispatcher_.ends.empty());
  }
  // The held request ends with its client; the next stop then ends all.
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return listeners.dispatcher_.sawGone.load(); }));
  EXPECT_EQ(listeners.server_->Stop(), CHttpServer::Ending::kEnded);
}

// A request whose worker has not written its answer when the stop's time
// is up (a worker starved of the CPU on a busy machine) gets the answer
// its run set for the stop, written by the stop itself before it returns,
// on both ports; the worker, given the CPU later, writes nothing more.
TEST(ListenerStop, TheStopWritesTheAnswerAStarvedWorkerDidNotWrite) {
  Listeners listeners(true);
  ASSERT_TRUE(listeners.certificateMade_);
  ASSERT_TRUE(listeners.Ready());
  const std::string params = daemontest::UrlBase64(kStarved);
  const int fd = SentOnItsOwnConnection(listeners.settings_.httpPort, kStarved);
  ASSERT_GE(fd, 0);
  int httpsStatus = 0;
  std::string httpsBody;
  std::thread page([&] {
    if (const httplib::Result res = listeners.Https()->Get(("/fidoUaf?params=" + params).c_str())) {
      httpsStatus = res->status;
      httpsBody = res->body;
    }
  });
  ASSERT_TRUE(listeners.dispatcher_.WaitStarved(2));
  const auto stoppedAt = std::chrono::steady_clock::now() - std::chrono::milliseconds(2000);
  EXPECT_EQ(listeners.server_->Stop(stoppedAt), CHttpServer::Ending::kCallsLeftRunning);
  // Whole and closed by the time the stop returned: read without waiting
  // for the worker.
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) got.append(chunk, static_cast<size_t>(n));
  page.join();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  for (const char* name : kCorsNames) EXPECT_NE(got.find(std::string(name) + ": "), std::string::npos) << name;
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  const std::string body = std::string("cb(") + kStopAnswer + ")";
  EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, body.size()) << got;
  EXPECT_EQ(got.substr(got.size() - body.size()), body);
  EXPECT_EQ(httpsStatus, 200);
  EXPECT_EQ(httpsBody, kStopAnswer);
  // The workers get the CPU: their answers go nowhere, and the
  // connection is closed.
  listeners.dispatcher_.Feed();
  EXPECT_EQ(listeners.server_->Stop(), CHttpServer::Ending::kEnded);
  const ssize_t after = recv(fd, chunk, sizeof chunk, 0);
  EXPECT_LE(after, 0) << std::string(chunk, static_cast<size_t>(std::max<ssize_t>(after, 0)));
  close(fd);
}

// A connection to 127.0.0.1:port that sends and reads raw bytes, closed
// on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // All it receives until the peer closes (seconds bound only a broken run).
  std::string ReadToClose() {
    std::string got;
    while (Read(got)) {
    }
    return got;
  }
  // One whole answer, its body as long as its Content-Length says.
  std::string ReadAnswer() {
    std::string got;
    for (;;) {
      const size_t head = got.find("\r\n\r\n");
      const size_t length = got.find("Content-Length: ");
      if (head != std::string::npos && length != std::string::npos &&
          got.size() >= head + 4 + std::stoul(got.substr(length + 16))) {
        return got;
      }
      if (!Read(got)) return got;
    }
  }

 private:
  // Appends what comes next; false once the peer closed or seconds passed.
  bool Read(std::string& got) {
    char buf[4096];
    for (int looks = 0; looks < 500; ++looks) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
      return true;
    }
    got += "(still open)";
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string EndpointRequest(const std::string& document, bool close = true) {
  return "GET /fidoUaf?callback=cb&params=" + daemontest::UrlBase64(document) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// The stop answers every request that was whole before it was seen, also
// those still in line while every worker is held by a request that ends
// only with the stop (a finger wait the stop cancels): each gets the answer
// its handler gives. A request whole only after the stop was seen, on a
// connection kept alive from before, is closed unanswered. The held ones
// let go only once the front's last pass is over (it closed a kept-alive
// connection that sent nothing more), so nothing in line is served before
// the stop. Each connection but the held ones had a first answer before,
// so the front holds it: one still in the listening socket's queue is
// reset by the stop, answered or not.
TEST(ListenerStop, EveryRequestWholeBeforeTheStopIsAnsweredThoseInLineToo) {
  Listeners listeners(true);
  ASSERT_TRUE(listeners.Ready());
  const int port = listeners.settings_.httpPort;
  constexpr int kInLine = 3;
  // In line, then the late one, then the silent one.
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int i = 0; i < kInLine + 2; ++i) {
    kept.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(kept.back()->connected());
    ASSERT_TRUE(kept.back()->Send(EndpointRequest("{\"opt\":\"first\"}", false)));
    const std::string first = kept.back()->ReadAnswer();
    ASSERT_NE(first.find("\"echo\":{\"opt\":\"first\"}"), std::string::npos) << first;
  }
  RawConnection& late = *kept[kInLine];
  RawConnection& silent = *kept[kInLine + 1];
  const int workers = static_cast<int>(uafhost::kWorkerThreads);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < workers; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_TRUE(held.back()->Send(EndpointRequest(kHoldUntilStop)));
  }
  ASSERT_TRUE(listeners.dispatcher_.HeldUntilStop(workers));
  std::vector<std::string> documents;
  for (int i = 0; i < kInLine; ++i) {
    documents.push_back("{\"opt\":\"inLine" + std::to_string(i) + "\"}");
    ASSERT_TRUE(kept[i]->Send(EndpointRequest(documents.back())));
  }
  const int runsBefore = listeners.dispatcher_.runs.load();
  int stops = 0;
  std::string silentGot;
  listeners.dispatcher_.onStop = [&] {
    if (stops++ > 0) return;
    // The stop was seen: whole from now on, this one is not answered.
    (void)late.Send(EndpointRequest("{\"opt\":\"late\"}"));
    silentGot = silent.ReadToClose();
  };
  EXPECT_EQ(listeners.server_->Stop(), CHttpServer::Ending::kEnded);
  listeners.dispatcher_.onStop = nullptr;  // the teardown stops it again
  EXPECT_EQ(silentGot, "");
  for (auto& connection : held) {
    const std::string got = connection->ReadToClose();
    EXPECT_NE(got.find(std::string("\"echo\":") + kHoldUntilStop), std::string::npos) << got;
  }
  for (int i = 0; i < kInLine; ++i) {
    const std::string got = kept[i]->ReadToClose();
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << i << ": " << got;
    EXPECT_NE(got.find("\"echo\":" + documents[i]), std::string::npos) << i << ": " << got;
  }
  EXPECT_EQ(late.ReadToClose(), "");
  EXPECT_EQ(listeners.dispatcher_.runs.load() - runsBefore, kInLine);
}

// The stop signals are held, as the daemon holds them, and one arrives:
// from then on a connection the accept loop takes is closed unanswered,
// whatever the stop itself still waits for. Every thread of the process
// must hold the signal, so that it stays pending (a sanitizer's own
// threads hold every signal).
bool EveryThreadHoldsSigterm() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string status = daemontest::ReadFile(task.path() / "status");
    const size_t at = status.find("SigBlk:");
    if (at == std::string::npos) return false;
    const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
    if ((blocked & (1ull << (SIGTERM - 1))) == 0) return false;
  }
  return true;
}

TEST(ListenerStop, AConnectionAcceptedOnceAStopSignalArrivedIsClosedUnanswered) {
  uafhost::HoldStopSignals();
  ASSERT_TRUE(EveryThreadHoldsSigterm()) << "a thread of the test process would take the signal";
  {
    Listeners listeners(true);
    ASSERT_TRUE(listeners.Ready());
    const std::string query = "/fidoUaf?params=" + daemontest::UrlBase64("{\"opt\":\"checkConnect\"}");
    ASSERT_TRUE(listeners.Http()->Get(query.c_str()));
    ASSERT_TRUE(listeners.Https()->Get(query.c_str()));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(uafhost::StopSignalled());
    // The instant the stop's times count from: when it was first seen.
    const auto seen = uafhost::StopSeenAt();
    EXPECT_GE(seen, sent);
    EXPECT_LE(seen, std::chrono::steady_clock::now());
    EXPECT_TRUE(uafhost::StopSignalled());
    EXPECT_EQ(uafhost::StopSeenAt(), seen);  // seen again, the first stamp stays
    EXPECT_FALSE(listeners.Http()->Get(query.c_str()));
    EXPECT_FALSE(listeners.Https()->Get(query.c_str()));
    EXPECT_EQ(listeners.dispatcher_.runs.load(), 2);
  }
  // Taken here: nothing after this test sees it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  const timespec now{0, 0};
  EXPECT_EQ(sigtimedwait(&stop, nullptr, &now), SIGTERM);
}

}  // namespace
