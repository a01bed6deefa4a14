// Runs a command line through the shell for the tests that check bytes
// with outside tools (the openssl command line).
#pragma once

#include <cstdio>
#include <string>

namespace vesktest {

enum class Stderr { kCaptured, kDropped };

// What the command printed on its standard output (and its standard error
// when captured); its wait status in *status, -1 when it could not start.
inline std::string RunShell(const std::string& cmd, int* status, Stderr err = Stderr::kCaptured) {
  std::string out;
  FILE* p = popen((cmd + (err == Stderr::kCaptured ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

}  // namespace vesktest
