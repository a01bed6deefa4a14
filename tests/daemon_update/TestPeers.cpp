/*
 * Runs two loopback servers for the download tests, each on its own thread from construction to
 * destruction. FileServer answers from a table that a test may change while it runs; one mutex
 * guards the table and the request log. RawPeer handles one connection at a time, reads up to the
 * blank line and then acts out its PeerConduct with raw bytes. Its waits are short slices that
 * look at stop_, which is what lets the destructor join.
 */
#include "daemon_update/TestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace update_test {

FileServer::FileServer() {
  // cpp-httplib sends HEAD requests to the Get handlers too, so this one pattern logs and answers
  // both.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no port for the test server");
  // listen_after_bind blocks until stop(), hence the thread. The wait below keeps a stop() from
  // coming before the server is running.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
  server_.stop();
  thread_.join();
}

void FileServer::Put(const std::string& path, Served file) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = std::move(file);
}

void FileServer::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  files_.erase(path);
}

std::vector<std::string> FileServer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FileServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

void FileServer::Handle(const httplib::Request& req, httplib::Response& res) {
  Served file;
  {
    // The entry is copied under the lock and answered from the copy, so a Put meanwhile cannot
    // change it. Logging comes before the lookup, so 404s are recorded too.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req.method + " " + req.path);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    file = it->second;
  }
  res.status = file.status;
  std::string body = file.body;
  // With body "12345" and override "1234567", HEAD announces 5 bytes and GET sends 7.
  if (req.method == "GET" && !file.getBodyOverride.empty()) body = file.getBodyOverride;
  if (file.chunked) {
    // The provider runs after Handle has returned, so it captures body by value.
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](size_t, httplib::DataSink& sink) {
                                       sink.write(body.data(), body.size());
                                       sink.done();
                                       return true;
                                     });
    return;
  }
  if (req.method == "HEAD") {
    // cpp-httplib answers HEAD like GET without the body; keep the length of
    // the file itself even when GET sends another body.
    res.set_content(file.body, "application/octet-stream");
    return;
  }
  res.set_content(body, "application/octet-stream");
}

RawPeer::RawPeer(PeerConduct conduct) : conduct_(std::move(conduct)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 8) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("no port for the raw peer");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

RawPeer::~RawPeer() {
  // The socket is closed only after the join, because Run polls it until it sees stop_.
  stop_ = true;
  thread_.join();
  close(listenFd_);
}

bool RawPeer::Sleep(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stop_;
}

void RawPeer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    Serve(fd);
    close(fd);
  }
}

void RawPeer::Serve(int fd) {
  // Read the request head.
  std::string request;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (stop_) return;
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  if (conduct_.stall) {
    // Holds the connection open and silent until the peer is destroyed.
    while (Sleep(std::chrono::milliseconds(20))) {
    }
    return;
  }
  // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE that
  // would kill the test.
  if (send(fd, conduct_.head.data(), conduct_.head.size(), MSG_NOSIGNAL) < 0) return;
  const bool isHead = request.compare(0, 5, "HEAD ") == 0;
  if (!isHead) {
    for (char c : conduct_.body) {
      // The pause also precedes the first byte, so a long delay looks like a stall right after the
      // head.
      if (conduct_.byteDelay.count() > 0 && !Sleep(conduct_.byteDelay)) return;
      if (send(fd, &c, 1, MSG_NOSIGNAL) < 0) return;
    }
  }
  if (conduct_.holdOpen) {
    // Wait for the client to close (recv 0) or for the test to end.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (stop_) return;
      if (poll(&p, 1, 20) <= 0) continue;
      if (recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
}

}  // namespace update_test
