// Helpers for the tests that check bytes with the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ShellCommand.h"
#include "support/TempFiles.h"

namespace authcmd_cli {

using Bytes = std::vector<unsigned char>;

// A scratch directory for the openssl command line.
using Scratch = vesktest::TempDir;

// Runs a command; what it printed (standard error too), and the exit
// status in *status.
inline std::string run(const std::string& cmd, int* status) { return vesktest::RunShell(cmd, status); }

// A P-256 certificate made by the openssl command line.
inline Bytes makeCertificate(const Scratch& s) {
  int st = 0;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + s.File("k.pem") +
          "' -subj /CN=authcmd-signer/O=vesk -days 2 -set_serial 0x1234567 -outform DER -out '" + s.File("c.der") + "'",
      &st);
  EXPECT_EQ(st, 0);
  return vesktest::ReadBytes(s.File("c.der"));
}

inline Bytes signature(uint8_t rFirst, uint8_t sFirst) {
  Bytes sig(64, 0x11);
  sig[0] = rFirst;
  sig[32] = sFirst;
  return sig;
}

}  // namespace authcmd_cli
