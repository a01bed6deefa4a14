// SM2 certificate helpers: an authenticator's SM2 key and signatures wrapped
// into standard structures with OpenSSL's ASN.1, X.509 and PKCS #7 support.
//
// Getpk7Data writes, DER-encoded:
//   ContentInfo { 1.2.156.10197.6.1.4.2.2 (SM2 signed data),
//     [0] SignedData { version 1, digestAlgorithms { SM3 },
//       ContentInfo { 1.2.156.10197.6.1.4.2.1 (SM2 data), [0] OCTET STRING content },
//       certificates [0] { the signer's certificate },
//       signerInfos { SignerInfo { version 2, issuerAndSerialNumber,
//         SM3, SM2 signature (1.2.156.10197.1.301.1),
//         OCTET STRING SEQUENCE { INTEGER r, INTEGER s } } } } }
// Algorithm identifiers carry no parameters. r and s are written as minimal
// DER INTEGERs.
//
// GetCertReq writes a PKCS #10 request, DER-encoded:
//   CertificationRequestInfo { version 0, subject,
//     SubjectPublicKeyInfo { ecPublicKey with the SM2 curve, 04 || X || Y }, [0] {} },
//   SM2 with SM3 (1.2.156.10197.1.501), BIT STRING SEQUENCE { INTEGER r, INTEGER s }
// The authenticator signs the request; the signature data is taken as given.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

// *outLen holds the output capacity on entry and the bytes written on
// success. 0 done, -1 failed (logged; nothing written).
int Getpk7Data(unsigned char* cert, int certLen, unsigned char* content, int contentLen, unsigned char* sign,
               int signLen, unsigned char* out, int* outLen);

// subject: "/KEY=value/KEY=value..." (for instance "/CN=alice/O=vesk"), or a
// plain text taken as the common name. pubKey: X || Y, 64 bytes. signData:
// r || s, 64 bytes. *outLen as for Getpk7Data. 0 done, -1 failed.
long GetCertReq(char* subject, unsigned char* pubKey, unsigned char* signData, unsigned char* out, int* outLen);

// Version 2, issuer and serial number of the certificate, SM3 and the SM2
// signature algorithm; a signing time ("YYYYMMDDhhmmss", local time) only
// when one is given. 0 done, -1 failed.
int PKCS7_SIGNER_INFO_set_ex(PKCS7_SIGNER_INFO* si, X509* x509, char* signTime);
// Appends the signer and, when missing, its digest algorithm. 1 added, 0 not.
int PKCS7_add_signer_ex(PKCS7_SIGNED* signedData, PKCS7_SIGNER_INFO* si);
// "YYYYMMDDhhmmss" as local time, in seconds since 1970.
long FormatTime2(char* text);
// A new SM2 public key object (ecPublicKey with the SM2 curve, 04 || X || Y);
// the caller owns it. *out is null on failure.
void pk10_SetSM2PublicKey(X509_PUBKEY** out, unsigned char* x, unsigned char* y);
