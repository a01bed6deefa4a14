/*
 * Gives the daemon's tests a throwaway TLS certificate and key, a local port to listen on, a way
 * to wait for a listener, and URL-safe Base64. The port helpers work over loopback: a test takes a
 * port from FreePort, starts its server there and calls WaitForPort before connecting.
 */
#include "DaemonTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "utils/Base64.h"

namespace daemontest {

// The PEM files are intermediate and stay beside the DER ones. Each command reads what an earlier
// one wrote, so the chain stops at the first failure.
bool MakeDerPair(const std::string& certPath, const std::string& keyPath) {
  const std::string pem = certPath + ".pem";
  const std::string keyPem = keyPath + ".pem";
  const std::string quiet = " >/dev/null 2>&1";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost"
                           " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                           keyPem + "' -out '" + pem + "'" + quiet;
  const std::string cert = "openssl x509 -in '" + pem + "' -outform DER -out '" + certPath + "'" + quiet;
  const std::string key = "openssl pkcs8 -topk8 -nocrypt -in '" + keyPem + "' -outform DER -out '" + keyPath + "'" +
                          quiet;
  return system(make.c_str()) == 0 && system(cert.c_str()) == 0 && system(key.c_str()) == 0;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname then tells which port it was. The result stays
  // -1 when either call fails.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForPort(int port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, since one whose connect failed cannot portably be used again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string UrlBase64(const std::string& text) { return CBase64::UrlEncode(CBase64::Encode(text)); }

}  // namespace daemontest
