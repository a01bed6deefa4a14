// Detached signature of a self-update package: ECDSA on P-256 over the
// SHA-256 of the package bytes, DER-encoded, as `openssl dgst -sha256
// -sign` writes it. The update server publishes it beside the package.
#pragma once

#include <string>

// True only when the signature file holds a valid signature of the whole
// package file under the PEM public key (a P-256 key). Any failure to read
// a file or the key, another key type, or a wrong signature gives false.
bool VerifyPackageSignature(const std::string& packagePath, const std::string& signaturePath,
                            const std::string& publicKeyPem);
