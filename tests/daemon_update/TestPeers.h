// Local peers of the download tests, bound to 127.0.0.1 on an ephemeral
// port: an HTTP server (cpp-httplib) serving files from a table, and a raw
// TCP peer whose misbehaviour is set by one record.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

// A file the server offers; HEAD and GET both answer from it.
struct Served {
  int status = 200;
  std::string body;
  bool chunked = false;  // no Content-Length (chunked transfer)
  std::string getBodyOverride;  // non-empty: GET sends this instead of body
};

class FileServer {
 public:
  FileServer();
  ~FileServer();

  void Put(const std::string& path, Served file);
  void Remove(const std::string& path);
  // "HEAD /x", "GET /x" in arrival order.
  std::vector<std::string> Requests();
  void ClearRequests();
  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::map<std::string, Served> files_;
  std::vector<std::string> requests_;
};

// What the raw peer does with each connection.
struct PeerConduct {
  bool stall = false;           // read the request and never answer
  std::string head;             // answer head bytes, sent as they stand
  std::string body;             // sent after the head
  std::chrono::milliseconds byteDelay{0};  // pause before each body byte
  bool holdOpen = false;        // keep the connection open after the body
};

class RawPeer {
 public:
  explicit RawPeer(PeerConduct conduct);
  ~RawPeer();
  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  void Run();
  void Serve(int fd);
  bool Sleep(std::chrono::milliseconds d);

  PeerConduct conduct_;
  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace update_test
