// The daemon's web front: an HTTP listener and an HTTPS listener on the
// loopback address, both serving the "/fidoUaf" JSONP endpoint, and the
// USB hot-plug loop. Building it builds the dispatcher first (which starts
// libuafcore), then both servers; neither listens until its thread runs
// creatHttpServer / creatHttpsServer.
//
// Every web page the user opens may call the endpoint: the HTTP answers
// allow every origin. Each listener's connections wait for their requests
// in a front of their own (ConnectionFront.h), so connections that send
// nothing or send slowly never hold one of its workers.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/ConnectionFront.h"
#include "daemon/EndpointHandler.h"
#include "daemon/FidoUafFactory.h"
#include "daemon/HostConstants.h"
#include "daemon/HotPlug.h"

namespace uafhost {

struct ListenerSettings {
  std::string address = kListenAddress;
  int httpPort = kHttpPort;
  int httpsPort = kHttpsPort;
  std::string certPath = kCertificateFile;
  std::string keyPath = kPrivateKeyFile;
};

// The error page body for a status.
std::string ErrorPage(int status);

}  // namespace uafhost

class CHttpServer {
 public:
  CHttpServer();
  // Tests: other ports or key files, and a dispatcher of their own in place
  // of the embedded one (nullptr: the embedded one).
  CHttpServer(const uafhost::ListenerSettings& settings, uafhost::IOperationDispatcher* dispatcher);
  virtual ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Serve until stopped; return at once when the server cannot be set up
  // ("server has an error..." and the reason) or its port cannot be bound
  // (one line: the port and the reason).
  void creatHttpServer();
  void creatHttpsServer();
  // The hot-plug loop; 1 when its callbacks cannot be registered.
  int creatDeviceEvent();

  // The answer text of one "/fidoUaf" request; context: what the front
  // knows of it (none for a request no front handed over).
  std::string log(const httplib::Request& request, httplib::Response& response,
                  const uafhost::RequestContext& context = {});
  // "name: value\n" per header, each line cut to 8191 characters.
  static std::string dump_headers(const httplib::Headers& headers);

  // The one stop, for every end of the daemon and every test: both ports
  // refuse new connections first, before anything else; then the
  // dispatcher cancels what waits for a finger or for the device (so the
  // requests being served answer) and the hot-plug loop is asked to end.
  // Every request that was whole before the stop was first seen (the
  // signal, StopSignals.h, or this call) is answered; later ones are
  // closed unanswered. Every time of the stop counts from stoppedAt, when
  // it was first seen: a finger operation's call is given until
  // stoppedAt + kStopGrace, and by stoppedAt + kStopBound both listeners'
  // serving calls have returned, their answers written, the hot-plug loop
  // has ended, and then the dispatcher has ended the library
  // (IOperationDispatcher::End). kEnded when all that ended in time: the
  // threads that ran them may be joined and the process may end as on any
  // return from main. Otherwise something is left running and the process must end
  // without its teardown. A listener that has not started serving never
  // does.
  using Clock = std::chrono::steady_clock;
  using Ending = uafhost::IOperationDispatcher::Ending;
  Ending Stop(Clock::time_point stoppedAt = Clock::now());

  bool HttpsValid() const;
  SSL_CTX* TlsContext() const;

 private:
  // Counts a serving call or the hot-plug loop while it runs.
  class Running {
   public:
    explicit Running(CHttpServer& server);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    CHttpServer& server_;
  };

  void Setup();
  void RegisterHttpHandlers();
  void RegisterHttpsHandlers();
  template <class Server>
  void Serve(Server& server, int port);

  CFidoUafFactory factory_;  // built first: starts libuafcore
  uafhost::ListenerSettings settings_;
  uafhost::IOperationDispatcher* dispatcher_;
  std::unique_ptr<uafhost::FrontedServer<httplib::Server>> http_;
  std::string tlsProblem_;  // why the HTTPS server has no TLS context
  std::unique_ptr<uafhost::FrontedServer<httplib::SSLServer>> https_;
  uafhost::HotplugWatcher hotplug_;
  std::mutex runMu_;
  std::condition_variable runEnded_;
  int running_ = 0;  // serving calls and hot-plug loops running
};
