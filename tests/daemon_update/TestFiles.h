// Temporary directories and files of the self-update tests, and signing
// with the test private key through the openssl command line.
#pragma once

#include <string>

namespace update_test {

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

std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// Runs a command line; true when it exited 0.
bool RunCommand(const std::string& cmd);
// Detached signature (DER ECDSA P-256 over SHA-256) of bytes under the PEM
// private key, made by `openssl dgst -sha256 -sign`.
std::string SignWith(const std::string& keyPath, const std::string& bytes);
std::string SignWithTestKey(const std::string& bytes);

}  // namespace update_test
