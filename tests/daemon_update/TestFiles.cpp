/*
 * Runs shell commands and signs bytes by passing them to openssl through files in a temporary
 * directory; a non-zero exit throws, so a caller never mistakes a failed run for a signature.
 */
#include "daemon_update/TestFiles.h"

#include <cstdlib>
#include <stdexcept>

namespace update_test {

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
