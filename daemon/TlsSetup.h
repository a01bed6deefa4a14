// TLS context of the HTTPS listener: the fixed option set, then the DER
// certificate and DER (PKCS#8) private key of the deployment.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace uafhost {

// SSL_OP_ALL as the daemon has always used it (it still held
// SSL_OP_LEGACY_SERVER_CONNECT), with no SSLv3, no compression and no
// session resumption on renegotiation. OpenSSL 3 dropped the legacy bit
// from SSL_OP_ALL and sets defaults of its own, so the context is cleared
// first and this exact value set.
constexpr uint64_t kTlsOptions = SSL_OP_ALL | SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_SSLv3 |
                                 SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
static_assert(kTlsOptions == 0x82030854ULL, "TLS option set changed");

// Sets the options and loads the pair into ctx. False when a file is
// missing or unreadable, is not DER, or the key does not match; then
// *problem (when given) names the file, the working directory and the
// reason, for the log.
bool SetUpTlsContext(SSL_CTX& ctx, const std::string& certPath, const std::string& keyPath,
                     std::string* problem = nullptr);

}  // namespace uafhost
