// Request arrivals through the connection front: the receipt of the bytes
// that made a request whole, not when a worker serves it, carried to the
// handler.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestUtil.h"
#include "daemon/ConnectionFront.h"
#include "daemon/RequestArrival.h"

namespace {

using namespace std::chrono_literals;

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Send(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Waits until done() holds. The bound is seconds: only a broken run meets it.
template <class Done>
bool WaitUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string Get(const char* name) { return std::string("GET /a?n=") + name + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

// One worker that looks long for a connection's next request: a request
// that follows on the served connection is served before one that waited
// in line, yet its number is the later one.
TEST(RequestArrival, NumberedWhenWholeNotWhenServed) {
  uafhost::FrontSettings settings;
  settings.workers = 1;
  settings.linger = 500ms;
  uafhost::FrontedServer<httplib::Server> server(settings);
  std::mutex mu;
  std::map<std::string, uint64_t> numbers;
  std::vector<std::string> served;
  std::atomic<bool> firstIn{false};
  std::atomic<bool> release{false};
  server.Get("/a", [&](const httplib::Request& req, httplib::Response& res, const uafhost::RequestContext& request) {
    const std::string n = req.get_param_value("n");
    {
      std::lock_guard<std::mutex> lock(mu);
      numbers[n] = request.arrival;
      served.push_back(n);
    }
    if (n == "first") {
      firstIn = true;
      WaitUntil([&] { return release.load(); });
    }
    res.set_content(n, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.ListenFronted(); });
  ASSERT_TRUE(port > 0 && daemontest::WaitForPort(port, 5000));

  const int one = Connect(port);
  const int two = Connect(port);
  ASSERT_TRUE(one >= 0 && two >= 0);
  ASSERT_TRUE(Send(one, Get("first")));
  ASSERT_TRUE(WaitUntil([&] { return firstIn.load(); }));
  // The second connection waits in the front for its request; once whole,
  // the request leaves the waiting ones for the worker's line.
  uafhost::ConnectionFront& front = server.Front();
  ASSERT_TRUE(WaitUntil([&] { return front.WaitingCount() == 1; }));
  ASSERT_TRUE(Send(two, Get("queued")));
  ASSERT_TRUE(WaitUntil([&] { return front.WaitingCount() == 0; }));  // whole and in line for the worker
  ASSERT_TRUE(Send(one, Get("following")));  // in the socket before the worker looks
  release = true;
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return served.size() == 3;
  }));
  close(one);
  close(two);
  WaitUntil([&] { return server.is_running(); });  // the library's stop() only acts once its loop runs
  server.stop();
  listener.join();

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(served, (std::vector<std::string>{"first", "following", "queued"}));
  EXPECT_NE(numbers["first"], 0u);
  EXPECT_LT(numbers["first"], numbers["queued"]);
  EXPECT_LT(numbers["queued"], numbers["following"]);
}

}  // namespace
