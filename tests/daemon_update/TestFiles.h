// Command lines of the self-update tests and signing with the test private
// key through the openssl command line; the temporary directories and
// files are the shared ones.
#pragma once

#include <string>

#include "support/TempFiles.h"

namespace update_test {

using vesktest::Exists;
using vesktest::ReadFile;
using vesktest::TempDir;
using vesktest::WriteFile;

// Runs a command line; true when it exited 0.
bool RunCommand(const std::string& cmd);
// Detached signature (DER ECDSA P-256 over SHA-256) of bytes under the PEM
// private key, made by `openssl dgst -sha256 -sign`.
std::string SignWith(const std::string& keyPath, const std::string& bytes);
std::string SignWithTestKey(const std::string& bytes);

}  // namespace update_test
