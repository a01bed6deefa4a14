/*
 * Prepares a TLS context in a fixed order: options, certificate, private key, each file read whole
 * into memory and then parsed as DER. A reason found at the lowest step travels up through why to
 * SetUpTlsContext, where Refuse joins it with the path and the working directory. The first
 * failure ends the set-up and leaves in ctx what was set until then, so the context is ready only
 * after true.
 */
#include "daemon/TlsSetup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace uafhost {
namespace {

// Deployment files are a few kilobytes; anything far larger is not ours.
constexpr off_t kMaxDerFile = 1 << 20;

// The file's bytes, or the reason it cannot be read (the system's text
// where the system refused).
bool ReadFile(const std::string& path, std::vector<unsigned char>* out, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  // The check is made on the open descriptor, so it concerns the same file that is then read. A
  // file of 1048576 bytes still passes, one of 1048577 does not.
  if (!ok) {
    *why = strerror(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size > kMaxDerFile) {
    *why = "not a file of 1 to " + std::to_string(kMaxDerFile) + " bytes";
    ok = false;
  } else {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return less than asked, so this goes on until the size fstat gave is reached;
    // bytes added to the file meanwhile are not read.
    while (got < out->size()) {
      const ssize_t n = read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = n < 0 ? strerror(errno) : "the file shrank while it was read";
        ok = false;
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path, std::string* why) {
  std::vector<unsigned char> der;
  if (!ReadFile(path, &der, why)) return nullptr;
  // The parser moves the pointer it is given, so it gets a separate one.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) *why = "not a DER X.509 certificate";
  return cert;
}

std::unique_ptr<EVP_PKEY, PkeyFree> LoadPrivateKey(const std::string& path, std::string* why) {
  std::vector<unsigned char> der;
  if (!ReadFile(path, &der, why)) return nullptr;
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  // Wipes the plain key bytes before the vector gives its memory back, whether or not they parsed.
  OPENSSL_cleanse(der.data(), der.size());
  if (!key) *why = "not a DER private key";
  return key;
}

// A relative path means little in a log without the folder it was read in.
std::string WorkingDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("unknown: ") + strerror(errno);
}

bool Refuse(std::string* problem, const char* what, const std::string& path, const std::string& why) {
  if (problem != nullptr) {
    *problem = std::string(what) + " " + path + " (working directory " + WorkingDirectory() + "): " + why;
  }
  return false;
}

}  // namespace

bool SetUpTlsContext(SSL_CTX& ctx, const std::string& certPath, const std::string& keyPath, std::string* problem) {
  SSL_CTX_clear_options(&ctx, SSL_CTX_get_options(&ctx));
  SSL_CTX_set_options(&ctx, kTlsOptions);
  std::string why;
  auto cert = LoadCertificate(certPath, &why);
  if (!cert) return Refuse(problem, "certificate file", certPath, why);
  if (SSL_CTX_use_certificate(&ctx, cert.get()) != 1) {
    return Refuse(problem, "certificate file", certPath, "the TLS library refused the certificate");
  }
  auto key = LoadPrivateKey(keyPath, &why);
  if (!key) return Refuse(problem, "private key file", keyPath, why);
  // The certificate must be in ctx by now, since the key is checked against it. The context holds
  // its own references, so cert and key may release theirs on return.
  if (SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1 || SSL_CTX_check_private_key(&ctx) != 1) {
    return Refuse(problem, "private key file", keyPath, "the key does not match the certificate");
  }
  return true;
}

}  // namespace uafhost
