// Helpers shared by the daemon's tests.
#pragma once

#include <string>

#include "support/TempFiles.h"

namespace daemontest {

using vesktest::ReadFile;
using vesktest::TempDir;

// Makes a self-signed localhost certificate (DER) and its RSA key (DER,
// PKCS#8) with the openssl command line. False when openssl fails.
bool MakeDerPair(const std::string& certPath, const std::string& keyPath);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs);

// The URL-safe Base64 of a text, without padding.
std::string UrlBase64(const std::string& text);

}  // namespace daemontest
