// The yardstick of the throughput comparison: a bare cpp-httplib server on
// 127.0.0.1 that answers every GET /fidoUaf with the bytes in a file (the
// daemon's own answer to the same request), the same headers and the same
// server settings as the daemon's HTTP listener, and does nothing else.
//
//   e2e_bare_server PORT BODY_FILE
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr const char* kCrossOriginHeaders[][2] = {
    {"Access-Control-Allow-Methods", "POST, GET, PUT, OPTIONS, DELETE"},
    {"Access-Control-Allow-Headers",
     "access-control-request-private-network,Origin, X-Requested-With, Content-Type, Accept, x-token"},
    {"Access-Control-Allow-Credentials", "true"},
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Private-Network", "true"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_bare_server PORT BODY_FILE\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  if (port <= 0 || port > 65535 || !in) {
    std::fprintf(stderr, "e2e_bare_server: bad port or unreadable body file\n");
    return 2;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server.set_keep_alive_max_count(5);
  server.set_read_timeout(5, 0);
  server.set_payload_max_length(65535);
  server.set_tcp_nodelay(true);
  server.Get("/fidoUaf", [&body](const httplib::Request&, httplib::Response& res) {
    for (const auto& header : kCrossOriginHeaders) res.set_header(header[0], header[1]);
    res.set_content(body, "text/plain");
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "e2e_bare_server: cannot bind 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
