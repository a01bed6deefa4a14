#include "daemon_update/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace update_test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/update-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() { RunCommand("rm -rf '" + path_ + "'"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool RunCommand(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::string SignWith(const std::string& keyPath, const std::string& bytes) {
  TempDir dir;
  WriteFile(dir.File("data"), bytes);
  if (!RunCommand("openssl dgst -sha256 -sign '" + keyPath + "' -out '" + dir.File("sig") + "' '" + dir.File("data") +
           "'")) {
    throw std::runtime_error("openssl dgst -sign failed");
  }
  return ReadFile(dir.File("sig"));
}

std::string SignWithTestKey(const std::string& bytes) { return SignWith(TEST_PRIVATE_KEY, bytes); }

}  // namespace update_test
