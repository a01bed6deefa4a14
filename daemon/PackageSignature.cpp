/*
 * Checks a package file against its detached signature through OpenSSL's EVP interface. The small
 * inputs come first: the signature is read whole and the key is parsed and checked before the
 * package is opened. The package is then fed to the digest piece by piece, so memory use does not
 * grow with its size. Descriptors and OpenSSL objects sit in owning wrappers, which lets each
 * failure simply return false.
 */
#include "daemon/PackageSignature.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxSignature = 256;  // a DER P-256 signature is at most 72 bytes
constexpr char kCurve[] = "prime256v1";

// Owns one descriptor, negative when the open failed. O_NOFOLLOW makes the open fail if the last
// path component is a symbolic link. Copying is deleted because two owners would close the same
// descriptor twice.
struct Fd {
  explicit Fd(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// One read; n bytes, 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = read(fd, buf, cap);
    // A read interrupted by a signal is retried; other errors go to the caller.
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool ReadSignature(const std::string& path, std::vector<unsigned char>* sig) {
  Fd f(path);
  if (f.fd < 0) return false;
  // The spare byte tells a full file from an oversized one: after 256 bytes there is still room
  // for 1, so the next read returns 0 at the end or 1 and is refused. Without it that read would
  // have no room, return 0 and pass for the end.
  unsigned char buf[kMaxSignature + 1];
  size_t len = 0;
  for (;;) {
    const ssize_t n = ReadSome(f.fd, buf + len, sizeof buf - len);
    if (n < 0) return false;
    if (n == 0) break;
    len += static_cast<size_t>(n);
    if (len > kMaxSignature) return false;
  }
  sig->assign(buf, buf + len);
  return len > 0;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr LoadP256Key(const std::string& pem) {
  PkeyPtr none(nullptr, EVP_PKEY_free);
  if (pem.empty() || pem.size() > 4096) return none;
  // The BIO reads pem in place without copying, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  if (!bio) return none;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return none;
  char group[64] = {0};
  size_t groupLen = 0;
  // "EC" covers many curves, so the group name is compared too.
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLen) != 1 || std::strcmp(group, kCurve) != 0) {
    return none;
  }
  return key;
}

}  // namespace

bool VerifyPackageSignature(const std::string& packagePath, const std::string& signaturePath,
                            const std::string& publicKeyPem) {
  std::vector<unsigned char> sig;
  if (!ReadSignature(signaturePath, &sig)) return false;
  const PkeyPtr key = LoadP256Key(publicKeyPem);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    return false;
  }
  Fd pkg(packagePath);
  if (pkg.fd < 0) return false;
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ReadSome(pkg.fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
  }
  // Compared with 1 because a failure can also be negative, which would count as true.
  return EVP_DigestVerifyFinal(ctx.get(), sig.data(), sig.size()) == 1;
}
