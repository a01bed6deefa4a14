#include "daemon/TlsSetup.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace uafhost {
namespace {

// Deployment files are a few kilobytes; anything far larger is not ours.
constexpr std::streamsize kMaxDerFile = 1 << 20;

bool ReadFile(const std::string& path, std::vector<unsigned char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out->empty() && static_cast<std::streamsize>(out->size()) <= kMaxDerFile;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path) {
  std::vector<unsigned char> der;
  if (!ReadFile(path, &der)) return nullptr;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return cert;
}

std::unique_ptr<EVP_PKEY, PkeyFree> LoadPrivateKey(const std::string& path) {
  std::vector<unsigned char> der;
  if (!ReadFile(path, &der)) return nullptr;
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  OPENSSL_cleanse(der.data(), der.size());
  return key;
}

}  // namespace

bool SetUpTlsContext(SSL_CTX& ctx, const std::string& certPath, const std::string& keyPath) {
  SSL_CTX_clear_options(&ctx, SSL_CTX_get_options(&ctx));
  SSL_CTX_set_options(&ctx, kTlsOptions);
  auto cert = LoadCertificate(certPath);
  if (!cert || SSL_CTX_use_certificate(&ctx, cert.get()) != 1) return false;
  auto key = LoadPrivateKey(keyPath);
  if (!key || SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1) return false;
  return SSL_CTX_check_private_key(&ctx) == 1;
}

}  // namespace uafhost
