// Helpers for the tests that check bytes with the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace authcmd_cli {

using Bytes = std::vector<unsigned char>;

// A scratch directory for the openssl command line.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/authcmd-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() {
    const int rc = std::system(("rm -rf '" + dir_ + "'").c_str());
    (void)rc;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const Bytes& b) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  Bytes read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
};

// Runs a command; its standard output, and the exit status in *status.
inline std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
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

// A P-256 certificate made by the openssl command line.
inline Bytes makeCertificate(const Scratch& s) {
  int st = 0;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + s.path("k.pem") +
          "' -subj /CN=authcmd-signer/O=vesk -days 2 -set_serial 0x1234567 -outform DER -out '" + s.path("c.der") + "'",
      &st);
  EXPECT_EQ(st, 0);
  return s.read("c.der");
}

inline Bytes signature(uint8_t rFirst, uint8_t sFirst) {
  Bytes sig(64, 0x11);
  sig[0] = rFirst;
  sig[32] = sFirst;
  return sig;
}

}  // namespace authcmd_cli
