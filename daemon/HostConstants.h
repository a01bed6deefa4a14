// Fixed names and numbers of the daemon: where it listens, its files, and
// the texts shared by its units.
#pragma once

#include <chrono>
#include <cstddef>

namespace uafhost {

// The stop's times, each counted from the one instant the stop was first
// seen (the signal), the same in every build: a build too slow to end its
// calls or the library's teardown within them ends without the teardown,
// as any build does when a silent mouse holds a call.
//
// A finger operation the stop cancelled is waited for until then: a mouse
// that answers lets go well within it; past it the request is answered its
// cancel code and the library call is left to run on.
constexpr std::chrono::milliseconds kStopGrace{1000};
// Everything else ends by then: the listeners and the hot-plug loop, their
// answers written, the enrolment thread, and then the library's teardown;
// past it (a mouse that leaves an ordinary device call, or the teardown's
// closing of the device, unanswered) the process ends without them. What
// is left of the README's 3 s is the process's own end.
constexpr std::chrono::milliseconds kStopBound{2000};
// Past it, the answers the stop set for requests whose workers have not
// written them (a worker starved of the CPU) are written by the stop
// itself within this: a few hundred bytes to a local socket, never held
// by a client that reads nothing.
constexpr std::chrono::milliseconds kStopAnswerWrite{200};

constexpr char kListenAddress[] = "127.0.0.1";
constexpr int kHttpPort = 7998;
constexpr int kHttpsPort = 7997;

// Relative to the working directory: deployment files, DER encoded.
constexpr char kCertificateFile[] = "./server.cer";
constexpr char kPrivateKeyFile[] = "./server.pvk";

constexpr char kAppDirectory[] = "/opt/apps/com.vesk.fido";
constexpr char kPidFile[] = "/opt/apps/com.vesk.fido/fidouaf.pid";

// Both listeners.
constexpr size_t kWorkerThreads = 8;
// Workers of a listener that never wait for the dispatch lock: a poll and
// a cancel always find one.
constexpr size_t kWorkersKeptFree = 2;
constexpr size_t kKeepAliveMaxRequests = 5;
constexpr long kReadTimeoutSeconds = 5;
// A kept-alive connection waits this long for its next request.
constexpr long kKeepAliveTimeoutSeconds = 5;
// From its first byte, a request's line, headers and body must arrive
// within this; a TLS handshake within this from the accept.
constexpr long kRequestDeadlineSeconds = 5;
// One whole answer must be taken by the client within this.
constexpr long kWriteTimeoutSeconds = 5;
// How long a worker looks for a connection's next request after an answer.
constexpr long kNextRequestLingerMs = 2;
// Connections waiting for a request; beyond it the oldest are closed.
constexpr size_t kMaxWaitingConnections = 64;
// Head bytes gathered before a worker takes a request over unfinished.
constexpr size_t kMaxRequestHead = 16384;
constexpr size_t kMaxRequestBody = 65535;

constexpr char kEndpointPath[] = "/fidoUaf";

// The known fingerprint devices whose arrival rebuilds the library's objects.
constexpr unsigned kTolmerVendor = 0x4B7D;
constexpr unsigned kTolmerProduct = 0x1008;
constexpr unsigned kBrevoVendor = 0x2109;
constexpr unsigned kBrevoProduct = 0x763A;

}  // namespace uafhost
