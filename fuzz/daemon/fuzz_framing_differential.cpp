// The framer against the server library's own reading of a request. The
// same bytes go to RequestFramer (the daemon's limits) and, as the front
// gives them, through the front's serving call (FrontedServer::Serve) to the
// library, whose routes record what reached them. Fails where the two
// disagree:
//   - a request the framer takes must be taken by the library (its head
//     parsed, an answer that is no refusal), and the library must read it
//     to the framer's end: the whole request where it reads a body (POST,
//     PUT, PATCH, DELETE with a length), the head alone where it does not;
//     a body it reads never holds more than the limit;
//   - a request line the framer refuses as too long, the library refuses
//     as too long (414);
//   - a refusal is answered with its status, and reaches no route.
// The framer may refuse more than the library (the rules listed in
// RequestFraming.h), never less.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/ConnectionFront.h"
#include "daemon/HostConstants.h"
#include "daemon/RequestFraming.h"

// The daemon's log, not linked here.
void uaf_printf(const char*, ...) {}

namespace {

// The request's bytes as the front gives them; what the library reads is
// counted, what it writes kept.
class Wire : public httplib::Stream {
 public:
  explicit Wire(std::string_view in) : in_(in) {}
  bool is_readable() const override { return read_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - read_);
    std::copy(in_.data() + read_, in_.data() + read_ + n, ptr);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 2;
  }
  socket_t socket() const override { return 0; }

  size_t consumed() const { return read_; }
  // The final answer's status (an interim 100 skipped), 0 for none.
  int Status() const {
    std::string_view out(out_);
    constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
    if (out.substr(0, kInterim.size()) == kInterim) out.remove_prefix(kInterim.size());
    if (out.size() < 12 || out.substr(0, 9) != "HTTP/1.1 ") return 0;
    return std::atoi(std::string(out.substr(9, 3)).c_str());
  }

 private:
  std::string_view in_;
  size_t read_ = 0;
  std::string out_;
};

struct Seen {
  bool routed = false;  // reached routing: the head was taken
  std::string method;
  bool hasLength = false;
  bool ran = false;
  size_t body = 0;
};

Seen seen;

uafhost::FrontedServer<httplib::Server>& Server() {
  static auto* server = [] {
    auto* s = new uafhost::FrontedServer<httplib::Server>(uafhost::FrontSettings{});
    s->set_payload_max_length(uafhost::kMaxRequestBody);
    s->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      seen.routed = true;
      seen.method = req.method;
      seen.hasLength = req.has_header("Content-Length");
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto record = [](const httplib::Request& req, httplib::Response& res) {
      seen.ran = true;
      seen.body = req.body.size();
      res.set_content("ran", "text/plain");
    };
    s->Get("/x", record).Post("/x", record).Put("/x", record).Patch("/x", record).Delete("/x", record);
    s->Options("/x", record);
    return s;
  }();
  return *server;
}

// An answer to a request the library took: a route's, or no route (404).
bool Taken(int status) { return status != 0 && (status < 400 || status == 404); }

int Serve(std::string_view bytes, int refusal, size_t& consumed) {
  seen = Seen{};
  Wire wire(bytes);
  uafhost::Served served;
  Server().Serve(wire, nullptr, false, refusal, uafhost::RequestContext(), served);
  consumed = wire.consumed();
  if (served.headTaken != seen.routed) std::abort();
  return wire.Status();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  uafhost::RequestFramer framer(uafhost::kMaxRequestHead, uafhost::kMaxRequestBody);
  if (!framer.Ready(bytes)) return 0;
  const std::string_view request = std::string_view(bytes).substr(0, framer.End());
  size_t consumed = 0;
  if (framer.Refused()) {
    // The front's refusal: its status, and nothing reached.
    if (Serve(request, framer.Refusal(), consumed) != framer.Refusal() || seen.routed || seen.ran) std::abort();
    if (framer.Refusal() == uafhost::kStatusUriTooLong &&
        Serve(request, 0, consumed) != uafhost::kStatusUriTooLong) {
      std::abort();
    }
    return 0;
  }
  const int status = Serve(request, 0, consumed);
  if (!seen.routed || !Taken(status)) std::abort();
  const bool bodyRead = seen.method == "POST" || seen.method == "PUT" || seen.method == "PATCH" ||
                        (seen.method == "DELETE" && seen.hasLength);
  if (consumed != (bodyRead ? framer.End() : framer.HeadEnd())) std::abort();
  if (seen.body > uafhost::kMaxRequestBody) std::abort();
  return 0;
}
