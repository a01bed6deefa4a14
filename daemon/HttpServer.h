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

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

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

  // Ends serving and the hot-plug loop; each returns once the listener's
  // serving call has returned (or it never started to serve).
  void StopHttpServer();
  void StopHttpsServer();
  void StopDeviceEvent();
  // The daemon's stop: both ports stop accepting at once, the dispatcher
  // cancels what waits for a finger or for the device (so the requests
  // being served answer at once), and the hot-plug loop is asked to end;
  // returns once both listeners' serving calls returned, their answers
  // written and their threads joined.
  void Stop();

  bool HttpsValid() const;
  SSL_CTX* TlsContext() const;

 private:
  struct Listener {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> serving{false};  // inside creatHttp(s)Server
  };

  void Setup();
  void RegisterHttpHandlers();
  void RegisterHttpsHandlers();
  template <class Server>
  void Serve(Server& server, int port, Listener& state);
  static void Stop(httplib::Server* server, Listener& state);
  // Stops the listeners given (in any order), repeating each stop until
  // its serving call returned.
  static void StopAll(std::initializer_list<std::pair<httplib::Server*, Listener*>> listeners,
                      const std::function<void()>& meanwhile);

  CFidoUafFactory factory_;  // built first: starts libuafcore
  uafhost::ListenerSettings settings_;
  uafhost::IOperationDispatcher* dispatcher_;
  std::unique_ptr<uafhost::FrontedServer<httplib::Server>> http_;
  std::string tlsProblem_;  // why the HTTPS server has no TLS context
  std::unique_ptr<uafhost::FrontedServer<httplib::SSLServer>> https_;
  Listener httpState_;
  Listener httpsState_;
  uafhost::HotplugWatcher hotplug_;
};
