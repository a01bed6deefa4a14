#include "daemon/HttpServer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "daemon/HostLog.h"
#include "daemon/RequestArrival.h"
#include "daemon/StartupFailure.h"
#include "daemon/StopSignals.h"
#include "daemon/TlsSetup.h"

namespace uafhost {
namespace {

constexpr size_t kErrorPageBuffer = 8192;
constexpr size_t kHeaderLineBuffer = 8192;
constexpr char kTextPlain[] = "text/plain";
constexpr char kTextHtml[] = "text/html";
constexpr int kStatusOk = 200;

// In the order the endpoint answer carries them on the HTTP port.
constexpr const char* kCrossOriginHeaders[][2] = {
    {"Access-Control-Allow-Methods", "POST, GET, PUT, OPTIONS, DELETE"},
    {"Access-Control-Allow-Headers",
     "access-control-request-private-network,Origin, X-Requested-With, Content-Type, Accept, x-token"},
    {"Access-Control-Allow-Credentials", "true"},
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Private-Network", "true"},
};

// SO_REUSEADDR alone: the server library's default also sets SO_REUSEPORT,
// which would let another process of the same user bind the same port and
// take a share of the connections; a taken port must end the listener.
void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void ApplyCommonSettings(httplib::Server& server) {
  server.set_socket_options(ReuseAddressOnly);
  // Answers are small and pages poll over kept-alive connections: without
  // this each answer waits for the client's delayed acknowledgement (~40 ms).
  server.set_tcp_nodelay(true);
  // Connections are served by the front (ConnectionFront.h), whose limits
  // these repeat: the library writes them into its Keep-Alive headers.
  server.set_keep_alive_max_count(kKeepAliveMaxRequests);
  server.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_payload_max_length(kMaxRequestBody);
  server.set_logger([](const httplib::Request&, const httplib::Response&) {});
}

void Redirect(const httplib::Request&, httplib::Response& res) { res.set_redirect(kEndpointPath); }

// The request's context for the endpoint: what it answers at the stop
// (RequestContext::AnswerAtStop) is the body of an answer with the headers
// this route sends.
RequestContext EndpointContext(const RequestContext& context, const httplib::Headers& headers) {
  RequestContext endpoint = context;
  if (context.stopAnswer) {
    endpoint.stopAnswer = [outer = context.stopAnswer, headers](const std::string& body) {
      outer(ClosingAnswer(headers, kTextPlain, body));
    };
  }
  return endpoint;
}

httplib::Headers CrossOriginHeaders() {
  httplib::Headers headers;
  for (const auto& header : kCrossOriginHeaders) headers.emplace(header[0], header[1]);
  return headers;
}

}  // namespace

std::string ErrorPage(int status) {
  char buf[kErrorPageBuffer] = {0};
  snprintf(buf, sizeof buf, "<p>Error Status: <span style='color:red;'>%d</span></p>", status);
  return buf;
}

}  // namespace uafhost

using uafhost::ListenerSettings;

CHttpServer::CHttpServer() : CHttpServer(ListenerSettings(), nullptr) {}

CHttpServer::CHttpServer(const ListenerSettings& settings, uafhost::IOperationDispatcher* dispatcher)
    : settings_(settings), dispatcher_(dispatcher != nullptr ? dispatcher : &factory_) {
  Setup();
}

CHttpServer::~CHttpServer() {
  http_.reset();
  https_.reset();
}

void CHttpServer::Setup() {
  signal(SIGPIPE, SIG_IGN);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  const uafhost::FrontSettings front;
  http_ = std::make_unique<uafhost::FrontedServer<httplib::Server>>(front);
  uafhost::ApplyCommonSettings(*http_);
  const std::string cert = settings_.certPath;
  const std::string key = settings_.keyPath;
  https_ = std::make_unique<uafhost::FrontedServer<httplib::SSLServer>>(
      front, [cert, key, this](SSL_CTX& ctx) { return uafhost::SetUpTlsContext(ctx, cert, key, &tlsProblem_); });
  uafhost::ApplyCommonSettings(*https_);
}

bool CHttpServer::HttpsValid() const { return https_ != nullptr && https_->is_valid(); }

SSL_CTX* CHttpServer::TlsContext() const { return https_ != nullptr ? https_->ssl_context() : nullptr; }

void CHttpServer::RegisterHttpHandlers() {
  http_->Get("/", uafhost::Redirect);
  http_->Get(uafhost::kEndpointPath, [this](const httplib::Request& req, httplib::Response& res,
                                             const uafhost::RequestContext& context) {
    for (const auto& header : uafhost::kCrossOriginHeaders) res.set_header(header[0], header[1]);
    res.set_content(log(req, res, uafhost::EndpointContext(context, uafhost::CrossOriginHeaders())),
                    uafhost::kTextPlain);
    res.status = uafhost::kStatusOk;
  });
  http_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "OPTIONS") res.status = uafhost::kStatusOk;
    const std::string page = uafhost::ErrorPage(res.status);
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(page, uafhost::kTextHtml);
  });
}

void CHttpServer::RegisterHttpsHandlers() {
  https_->Get("/", uafhost::Redirect);
  https_->Get(uafhost::kEndpointPath, [this](const httplib::Request& req, httplib::Response& res,
                                              const uafhost::RequestContext& context) {
    res.set_content(log(req, res, uafhost::EndpointContext(context, {})), uafhost::kTextPlain);
    res.status = uafhost::kStatusOk;
  });
  https_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(uafhost::ErrorPage(res.status), uafhost::kTextHtml);
  });
}

CHttpServer::Running::Running(CHttpServer& server) : server_(server) {
  std::lock_guard<std::mutex> lock(server_.runMu_);
  ++server_.running_;
}

CHttpServer::Running::~Running() {
  {
    std::lock_guard<std::mutex> lock(server_.runMu_);
    --server_.running_;
  }
  server_.runEnded_.notify_all();
}

template <class Server>
void CHttpServer::Serve(Server& server, int port) {
  // Not bound once the stop has refused new connections.
  if (!server.Bind([&] { return uafhost::BindOrSay(server, settings_.address, port); })) return;
  server.ListenFronted();
}

void CHttpServer::creatHttpServer() {
  const Running running(*this);
  if (!http_->is_valid()) {
    uaf_printf("server has an error...\n");
    return;
  }
  RegisterHttpHandlers();
  uaf_printf("fidoUafHttp-Server is start \n");
  Serve(*http_, settings_.httpPort);
}

void CHttpServer::creatHttpsServer() {
  const Running running(*this);
  if (!HttpsValid()) {
    uaf_printf("server has an error...\n");
    uafhost::SayTlsFailure(tlsProblem_);
    return;
  }
  RegisterHttpsHandlers();
  uaf_printf("fidoUafHttps-Server is start tarnsto 127.0.0.1\n");
  Serve(*https_, settings_.httpsPort);
}

int CHttpServer::creatDeviceEvent() {
  const Running running(*this);
  return hotplug_.Run();
}

std::string CHttpServer::log(const httplib::Request& request, httplib::Response&,
                             const uafhost::RequestContext& context) {
  return uafhost::HandleEndpointQuery(request.params, *dispatcher_, context).body;
}

std::string CHttpServer::dump_headers(const httplib::Headers& headers) {
  std::string text;
  char line[uafhost::kHeaderLineBuffer];
  for (const auto& [name, value] : headers) {
    snprintf(line, sizeof line, "%s: %s\n", name.c_str(), value.c_str());
    text += line;
  }
  return text;
}

// Shutting a listening socket down takes microseconds and needs no thread;
// the cancels and the answers they bring come after it on both ports.
CHttpServer::Ending CHttpServer::Stop(Clock::time_point stoppedAt) {
  const Clock::time_point until = stoppedAt + uafhost::kStopBound;
  const uint64_t seen = uafhost::StopSeenArrival();
  const uint64_t answerBefore = seen != 0 ? seen : uafhost::TakeArrival();
  http_->RefuseNew(answerBefore);
  https_->RefuseNew(answerBefore);
  dispatcher_->Stop(stoppedAt + uafhost::kStopGrace);
  hotplug_.Stop();
  {
    std::unique_lock<std::mutex> lock(runMu_);
    // A worker held by a device call, or one not given the CPU: the
    // library may not be ended, and the answers such workers have not
    // written are written here, before the process ends.
    if (!runEnded_.wait_until(lock, until, [this] { return running_ == 0; })) {
      lock.unlock();
      const Clock::time_point writtenBy = Clock::now() + uafhost::kStopAnswerWrite;
      http_->AnswerLeft(writtenBy);
      https_->AnswerLeft(writtenBy);
      return Ending::kCallsLeftRunning;
    }
  }
  return dispatcher_->End(until);
}
