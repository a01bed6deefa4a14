// The SM2 certificate helpers, whose output the openssl command line reads
// back.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "authcmd/OpensslCli.h"
#include "utils/SM2Cert.h"

using authcmd_cli::Bytes;
using authcmd_cli::makeCertificate;
using authcmd_cli::run;
using authcmd_cli::Scratch;
using authcmd_cli::signature;

namespace {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds the signed message and returns it cut to its real length. The signature is passed as 64
// raw bytes, r and then s with 32 bytes each.
Bytes pkcs7(const Bytes& cert, const Bytes& content, const Bytes& sig) {
  Bytes out(4096);
  // Goes in as the capacity of the buffer and comes back as the number of bytes written.
  int len = static_cast<int>(out.size());
  // Copies, because the parameters are const while the function is handed writable pointers.
  Bytes c = cert, t = content, g = sig;
  EXPECT_EQ(Getpk7Data(c.data(), static_cast<int>(c.size()), t.data(), static_cast<int>(t.size()), g.data(), 64,
                       out.data(), &len),
            0);
  out.resize(static_cast<size_t>(len));
  return out;
}

// The offset of the last OCTET STRING in an asn1parse listing: the signature.
std::string lastOctetOffset(const std::string& listing) {
  // An asn1parse line starts with the element's offset followed by a colon. Each match overwrites
  // the previous one, so the last remains, and a listing without any gives an empty string.
  // Leading spaces stay in the result, which is harmless because it is used as a separate word on
  // a command line.
  std::istringstream in(listing);
  std::string line, offset;
  while (std::getline(in, line))
    if (line.find("OCTET STRING") != std::string::npos) offset = line.substr(0, line.find(':'));
  return offset;
}

class SignedData : public ::testing::Test {
 protected:
  Scratch scratch;
  // Must be declared after scratch: members are initialised in the order of declaration, and the
  // certificate is made with the scratch directory.
  Bytes cert = makeCertificate(scratch);
};

TEST_F(SignedData, OpensslReadsTheStructureBack) {
  const Bytes content = Str("transaction text");
  const Bytes p7 = pkcs7(cert, content, signature(0x12, 0x34));
  vesktest::WriteBytes(scratch.File("p7.der"), p7);
  // Receives the exit status of the command; output alone does not tell whether parsing succeeded.
  int st = 0;
  const std::string listing = run("openssl asn1parse -inform DER -in '" + scratch.File("p7.der") + "'", &st);
  ASSERT_EQ(st, 0) << listing;
  // The identifiers are searched with the colon that asn1parse puts before a value, so the match
  // starts at the beginning of the identifier and not somewhere inside a longer one.
  EXPECT_NE(listing.find(":1.2.156.10197.6.1.4.2.2"), std::string::npos) << listing;
  EXPECT_NE(listing.find(":1.2.156.10197.6.1.4.2.1"), std::string::npos);
  EXPECT_NE(listing.find(":sm3"), std::string::npos);
  EXPECT_NE(listing.find(":1.2.156.10197.1.301.1"), std::string::npos);
  EXPECT_EQ(listing.find("pkcs7"), std::string::npos) << "no PKCS #7 content types";
  EXPECT_NE(listing.find("authcmd-signer"), std::string::npos) << "certificate and issuer present";
  EXPECT_NE(listing.find(":01234567"), std::string::npos) << "serial number";

  // A second reading with a stricter tool: asn1parse accepts any well-formed DER, while this
  // command must also recognise the layout of a PKCS #7 structure.
  const std::string printed =
      run("openssl pkcs7 -inform DER -print -noout -in '" + scratch.File("p7.der") + "'", &st);
  EXPECT_EQ(st, 0) << printed;
  EXPECT_NE(printed.find("1.2.156.10197.6.1.4.2.2"), std::string::npos) << printed;

  // The content bytes travel unchanged.
  EXPECT_NE(listing.find("OCTET STRING      :transaction text"), std::string::npos) << listing;
}

TEST_F(SignedData, SignatureIntegersAreMinimalDer) {
  struct {
    uint8_t r, s;
    // DER integers are signed and as short as possible. A first byte of 0x80 or more needs a zero
    // in front (33 bytes), and a leading zero that is not needed goes away (31 bytes). The total
    // adds two header bytes per integer and two for the sequence: 2 + 34 + 34 = 70, 2 + 35 + 35 =
    // 72, 2 + 33 + 34 = 69.
    int rLength, sLength, digestLength;
  } cases[] = {
      {0x12, 0x34, 32, 32, 70},  // both below 0x80
      {0x80, 0xFF, 33, 33, 72},  // both need a sign byte
      {0x00, 0x34, 31, 32, 69},  // r begins with a zero byte: it is dropped
  };
  for (const auto& c : cases) {
    const Bytes p7 = pkcs7(cert, Str("x"), signature(c.r, c.s));
    vesktest::WriteBytes(scratch.File("p7.der"), p7);
    int st = 0;
    const std::string listing = run("openssl asn1parse -inform DER -in '" + scratch.File("p7.der") + "'", &st);
    const std::string offset = lastOctetOffset(listing);
    ASSERT_FALSE(offset.empty()) << listing;
    // The signature is DER wrapped in an OCTET STRING, which a plain listing shows as opaque
    // bytes; -strparse parses the content found at that offset.
    const std::string sig =
        run("openssl asn1parse -inform DER -in '" + scratch.File("p7.der") + "' -strparse " + offset, &st);
    ASSERT_EQ(st, 0) << sig;
    char want[64];
    // asn1parse prints the length of the content without the header, so 2 is taken off: 70 becomes
    // "l=  68". The width of 4 in the format has to match the tool's column.
    std::snprintf(want, sizeof want, "l=%4d cons: SEQUENCE", c.digestLength - 2);
    EXPECT_NE(sig.find(want), std::string::npos) << sig;
    std::snprintf(want, sizeof want, "l=%4d prim: INTEGER", c.rLength);
    EXPECT_NE(sig.find(want), std::string::npos) << sig;
    std::snprintf(want, sizeof want, "l=%4d prim: INTEGER", c.sLength);
    EXPECT_NE(sig.find(want), std::string::npos) << sig;
    // asn1parse marks an integer that it cannot decode with this word while the listing goes on,
    // so the exit status alone is not enough.
    EXPECT_EQ(sig.find("BAD"), std::string::npos) << sig;
  }
}

TEST_F(SignedData, LongContentGetsLongFormLengths) {
  // DER writes a length up to 127 in one byte, up to 255 as 81 and one byte, and up to 65535 as 82
  // and two bytes. For the content itself 100 is 64, 200 is 81 C8, 300 is 82 01 2C and 1500 is 82
  // 05 DC; the enclosing elements are longer and change form earlier.
  for (size_t n : {100u, 200u, 300u, 1500u}) {
    const Bytes p7 = pkcs7(cert, Bytes(n, 0x41), signature(1, 2));
    vesktest::WriteBytes(scratch.File("p7.der"), p7);
    int st = 0;
    run("openssl asn1parse -inform DER -in '" + scratch.File("p7.der") + "'", &st);
    EXPECT_EQ(st, 0) << n;
  }
}

TEST_F(SignedData, RefusesWhatItCannotBuildOrHold) {
  Bytes out(4096);
  Bytes junk = Str("not a certificate");
  Bytes sig = signature(1, 2);
  Bytes content = Str("x");
  int len = 4096;
  EXPECT_EQ(Getpk7Data(junk.data(), static_cast<int>(junk.size()), content.data(), 1, sig.data(), 64, out.data(), &len),
            -1);
  // Now the certificate is good and the capacity is the sole obstacle, so this -1 comes from the
  // size check.
  len = 100;  // smaller than the message
  Bytes c = cert;
  EXPECT_EQ(Getpk7Data(c.data(), static_cast<int>(c.size()), content.data(), 1, sig.data(), 64, out.data(), &len), -1);
  // On failure the length keeps the caller's value, so it must not be read as the size of a
  // result.
  EXPECT_EQ(len, 100);
}

TEST(CertRequest, OpensslReadsTheRequestBack) {
  // A real SM2 public key, so that openssl can decode the point.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  // An uncompressed point: one leading byte 04, then 32 bytes of X and 32 bytes of Y.
  unsigned char point[65];
  size_t pointLen = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen), 1);
  ASSERT_EQ(pointLen, 65u);
  // Made by the helper and not with the key above, so it does not sign this request. The openssl
  // call below reads the request without being asked to verify it.
  Bytes sig = signature(0x80, 0x01);
  Bytes out(4096);
  int len = 4096;
  // A writable array, because a string literal cannot be passed as a plain char pointer.
  char subject[] = "/CN=alice/O=vesk";
  // The function takes the 64 bytes of X and Y without the leading 04, hence point + 1.
  ASSERT_EQ(GetCertReq(subject, point + 1, sig.data(), out.data(), &len), 0);
  out.resize(static_cast<size_t>(len));

  Scratch s;
  vesktest::WriteBytes(s.File("req.der"), out);
  int st = 0;
  const std::string text = run("openssl req -inform DER -in '" + s.File("req.der") + "' -noout -text", &st);
  EXPECT_EQ(st, 0) << text;
  EXPECT_NE(text.find("CN = alice"), std::string::npos) << text;
  EXPECT_NE(text.find("SM2"), std::string::npos) << text;
  const std::string listing = run("openssl asn1parse -inform DER -in '" + s.File("req.der") + "'", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(listing.find(":id-ecPublicKey"), std::string::npos) << listing;
  EXPECT_NE(listing.find(":SM2-with-SM3"), std::string::npos) << listing;
}

}  // namespace

namespace {

TEST(CertHelpers, FormatTime2ReadsFourteenDigitsAsLocalTime) {
  const char* before = std::getenv("TZ");
  // Copied before the variable is changed, since the pointer from getenv may no longer be valid
  // after setenv.
  const std::string saved = before ? before : "";
  // The function reads its digits as local time, so the expected numbers hold in a fixed zone
  // only. tzset() makes the C library take the new value over.
  setenv("TZ", "UTC", 1);
  tzset();
  char epoch[] = "19700101000000";
  char later[] = "20260101120000";
  EXPECT_EQ(FormatTime2(epoch), 0);
  // Noon adds 43200 seconds to that day's midnight, 1767225600.
  EXPECT_EQ(FormatTime2(later), 1767268800);
  // A variable that was unset before is removed again and not left empty. The checks above do not
  // end the test when they fail, so this runs in either case and later tests see the old zone.
  if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// DER of an OpenSSL object, read back by asn1parse.
template <typename T>
std::string parsed(T* object, int (*encode)(T*, unsigned char**)) {
  // A null pointer makes the i2d functions allocate the buffer themselves; it then belongs to the
  // caller and is released with OPENSSL_free once the bytes are in the file.
  unsigned char* der = nullptr;
  const int len = encode(object, &der);
  EXPECT_GT(len, 0);
  Scratch s;
  vesktest::WriteBytes(s.File("obj.der"), Bytes(der, der + len));
  OPENSSL_free(der);
  int st = 0;
  std::string out = run("openssl asn1parse -inform DER -in '" + s.File("obj.der") + "'", &st);
  EXPECT_EQ(st, 0) << out;
  return out;
}

// These two wrappers have a plain non-const first parameter, so that parsed() can deduce the same
// T from the object and from the function.
int encodeSigner(PKCS7_SIGNER_INFO* si, unsigned char** out) { return i2d_PKCS7_SIGNER_INFO(si, out); }
int encodeKey(X509_PUBKEY* pk, unsigned char** out) { return i2d_X509_PUBKEY(pk, out); }

TEST(CertHelpers, SignerInformationWithAndWithoutSigningTime) {
  Scratch s;
  const Bytes certDer = makeCertificate(s);
  // A separate pointer, because d2i_X509 moves it past the bytes it has read.
  const unsigned char* p = certDer.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())), X509_free);
  ASSERT_TRUE(cert);
  for (bool withTime : {false, true}) {
    std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> si(PKCS7_SIGNER_INFO_new(),
                                                                           PKCS7_SIGNER_INFO_free);
    // The same fourteen digits that FormatTime2 takes. Passing null in their place leaves the
    // signing time out of the signer information.
    char when[] = "20260101120000";
    ASSERT_EQ(PKCS7_SIGNER_INFO_set_ex(si.get(), cert.get(), withTime ? when : nullptr), 0);
    const std::string text = parsed(si.get(), encodeSigner);
    EXPECT_NE(text.find("INTEGER           :02"), std::string::npos) << text;
    EXPECT_NE(text.find(":sm3"), std::string::npos);
    EXPECT_NE(text.find(":1.2.156.10197.1.301.1"), std::string::npos);
    // One comparison serves both passes: the attribute must be there with a time and must be
    // missing without one.
    EXPECT_EQ(text.find(":signingTime") != std::string::npos, withTime) << text;
  }
}

TEST(CertHelpers, SM2PublicKeyObject) {
  unsigned char x[32], y[32];
  // X runs from 00 to 1F and Y from 80 to 9F, so the two halves share no byte value.
  for (int i = 0; i < 32; ++i) {
    x[i] = static_cast<unsigned char>(i);
    y[i] = static_cast<unsigned char>(0x80 + i);
  }
  // Starts as null: the function creates the object and hands it back through the pointer, and the
  // test has to free it.
  X509_PUBKEY* pk = nullptr;
  pk10_SetSM2PublicKey(&pk, x, y);
  ASSERT_NE(pk, nullptr);
  const std::string text = parsed(pk, encodeKey);
  X509_PUBKEY_free(pk);
  EXPECT_NE(text.find(":id-ecPublicKey"), std::string::npos) << text;
  EXPECT_NE(text.find("OBJECT            :sm2"), std::string::npos) << text;
  // The key is the byte 04 followed by X and Y, 1 + 32 + 32 = 65, and a BIT STRING puts one more
  // byte in front.
  EXPECT_NE(text.find("l=  66 prim: BIT STRING"), std::string::npos) << "65 key bytes and the unused-bits byte";
}

}  // namespace
