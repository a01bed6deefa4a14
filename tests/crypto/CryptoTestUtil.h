// Helpers of the crypto wrapper tests: hex vectors and OpenSSL keys built
// from the raw bytes the wrappers use.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

Bytes H(const std::string& hex);
std::string Hex(const uint8_t* p, size_t n);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A fresh RSA key of `bits`, with n and d as big-endian bytes of the modulus
// length; `full` keeps the whole key (CRT parts too) for cross-checks.
struct RsaKey {
  Bytes n, d;
  EVP_PKEY* full = nullptr;
  ~RsaKey() { EVP_PKEY_free(full); }
};
bool MakeRsaKey(unsigned bits, RsaKey* key);

// An SM2 EVP key from raw bytes (private key optional).
EVP_PKEY* Sm2Key(const Bytes& pub, const Bytes* priv);

// Writes the key as PEM (private key when `priv`, else SubjectPublicKeyInfo).
bool WritePem(EVP_PKEY* key, bool priv, const std::string& path);

// Runs /usr/bin/openssl with `args` (no shell), stdin from /dev/null and
// output to the log file; waits at most 30 s. Returns the exit status, or
// -1 when it could not run or did not finish.
int RunOpenssl(const std::vector<std::string>& args, const std::string& logPath);

bool ReadFile(const std::string& path, Bytes* out);
bool WriteFile(const std::string& path, const Bytes& data);

// A fresh temporary directory, removed with its files on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace cryptotest
