/*
 * Turns raw bytes into OpenSSL keys and files, so that tests can check the wrappers against an
 * independent implementation. Key builders return EVP keys, WritePem stores them on disk, and
 * RunOpenssl lets the command line tool work on those files, with TempDir providing the place.
 * Failures are reported through return values and not through test assertions, so callers have to
 * check them.
 */
#include "crypto/CryptoTestUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace cryptotest {

// Reads two digits per byte. An odd last digit is dropped: "abc" gives the single byte 0xab.
Bytes H(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

namespace {
// Pads with leading zeros to exactly len bytes. The result is empty when the parameter is missing
// or does not fit, which MakeRsaKey detects by the size.
Bytes BnBytes(EVP_PKEY* key, const char* name, size_t len) {
  BIGNUM* bn = nullptr;
  Bytes out(len);
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 || BN_bn2binpad(bn, out.data(), static_cast<int>(len)) < 0) {
    out.clear();
  }
  BN_clear_free(bn);
  return out;
}
}  // namespace

bool MakeRsaKey(unsigned bits, RsaKey* key) {
  key->full = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key->full == nullptr) return false;
  const size_t len = bits / 8;
  key->n = BnBytes(key->full, OSSL_PKEY_PARAM_RSA_N, len);
  key->d = BnBytes(key->full, OSSL_PKEY_PARAM_RSA_D, len);
  return key->n.size() == len && key->d.size() == len;
}

EVP_PKEY* Sm2Key(const Bytes& pub, const Bytes* priv) {
  // The raw public key is X followed by Y. OpenSSL expects the 0x04 mark of an uncompressed point
  // in front.
  Bytes enc{0x04};
  enc.insert(enc.end(), pub.begin(), pub.end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* d = priv ? BN_bin2bn(priv->data(), static_cast<int>(priv->size()), nullptr) : nullptr;
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, enc.data(), enc.size());
  if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  // The builder keeps references to the pushed values, so enc and d have to stay alive up to this
  // call.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_clear_free(d);
  // Null on failure; otherwise the caller owns the key and frees it.
  return key;
}

bool WritePem(EVP_PKEY* key, bool priv, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  if (bio == nullptr) return false;
  const int ok = priv ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                      : PEM_write_bio_PUBKEY(bio, key);
  BIO_free(bio);
  return ok == 1;
}

int RunOpenssl(const std::vector<std::string>& args, const std::string& logPath) {
  std::vector<std::string> all{"/usr/bin/openssl"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change until the process has been
  // spawned.
  for (auto& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Has to follow the open of descriptor 1, so that errors land in the same log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (true) {
    // Polls without blocking, since a blocking wait could not keep the 30 second limit.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that no zombie is left.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vesk-crypto-XXXXXX";
  // mkdtemp replaces the X characters in place. If it fails, path_ stays empty and the destructor
  // does nothing.
  if (mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      // Removes plain files only. A subdirectory would stay, and rmdir would then fail on the
      // directory.
      if (name != "." && name != "..") unlink(file(name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

}  // namespace cryptotest
