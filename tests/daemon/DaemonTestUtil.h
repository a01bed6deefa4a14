// Helpers shared by the daemon's tests.
#pragma once

#include <string>

namespace daemontest {

// A fresh directory under /tmp, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a self-signed localhost certificate (DER) and its RSA key (DER,
// PKCS#8) with the openssl command line. False when openssl fails.
bool MakeDerPair(const std::string& certPath, const std::string& keyPath);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs);

std::string ReadFile(const std::string& path);

// The URL-safe Base64 of a text, without padding.
std::string UrlBase64(const std::string& text);

}  // namespace daemontest
