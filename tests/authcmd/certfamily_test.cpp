// The certificate family's answers: the registration assertion rebuilt
// around a certificate request and the signature assertion around a PKCS#7
// signed-data message.
#include <gtest/gtest.h>

#include <string>

#include "authcmd/AuthCmdVectors.h"
#include "authcmd/OpensslCli.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "utils/Base64.h"

using asmcore::AKProcessor;
using asmcore::ASMException;
using asmcore::TLVCommandEncoder;
using authcmd_cli::makeCertificate;
using authcmd_cli::run;
using authcmd_cli::Scratch;
using authcmd_cli::signature;
using authcmd_vectors::Bytes;
using authcmd_vectors::Cat;
using authcmd_vectors::El;
using authcmd_vectors::Str;

namespace {

using Response = AKProcessor::AKResponseParams;

// ---- certificate family answers ---------------------------------------------------

std::string decode(TLVCommandEncoder& enc, int command, const Bytes& answer, Response& r) {
  // The codec gets a local copy of exactly the answer's size, so nothing it does to the buffer can
  // reach the shared constant vectors.
  Bytes exact = answer;
  try {
    enc.decode(static_cast<int16_t>(command), exact, r);
  } catch (const ASMException& e) {
    // The error text becomes the return value and an empty string stands for success, so one
    // comparison checks both outcomes. Exceptions of another type pass through and fail the test.
    return e.getDetails();
  }
  return "";
}

// Turns URL-safe text into the standard alphabet, then decodes it. The buffer starts as long as
// the text, which is enough because four characters give at most three bytes; len goes in as that
// capacity and comes back as the decoded count.
Bytes fromBase64Url(const std::string& text) {
  const std::string std64 = CBase64::UrlDecode(text);
  Bytes out(std64.size());
  unsigned long len = out.size();
  EXPECT_EQ(CBase64::Decode(std64, out.data(), &len), 1);
  out.resize(len);
  return out;
}

// The answer names the device "DEV", but the expected deviceID is "SERIAL", the string returned by
// the callback given to the encoder.
TEST(CertFamily, GetInfo) {
  TLVCommandEncoder enc([] { return std::string("SERIAL"); });
  Response r;
  ASSERT_EQ(decode(enc, 0x5409, authcmd_vectors::CertGetInfoAnswer(), r), "");
  EXPECT_EQ(r.status, 0);
  // The value bytes 02 01 read little-endian give 0x0102. The akVersion expected below, 0x0201,
  // matches the same two bytes with the first one high.
  EXPECT_EQ(r.apiVersion.major, 0x0102);
  EXPECT_EQ(r.apiVersion.minor, 0) << "max key handles not stored";
  // The answer carries a single 0x3811 description, yet two entries are expected, with the
  // described one at position 1. ASSERT stops the test before a shorter list is indexed.
  ASSERT_EQ(r.authenticators.size(), 2u);
  EXPECT_EQ(r.authenticators[1].authenticatorIndex, 3);
  EXPECT_EQ(r.authenticators[1].aaid, "7E21#0C4B");
  EXPECT_EQ(r.authenticators[1].deviceID, "SERIAL");
  EXPECT_EQ(r.authenticators[1].akVersion, 0x0201);

  Response none;
  EXPECT_EQ(decode(enc, 0x5409, El(0x5609, authcmd_vectors::kStatusOk), none), "TAG_CERT_DEVICE_ID is not found.");
}

TEST(CertFamily, RegisterPutsTheRequestInPlaceOfTheSignatureData) {
  Bytes pub(64, 0x21), sign(64, 0x22);
  TLVCommandEncoder enc;
  Response r;
  // The subject is an input: it has to be in the response object before decode builds the request.
  r.certSubject = "bob";
  ASSERT_EQ(decode(enc, 0x5401, authcmd_vectors::CertRegisterAnswer(pub, sign), r), "");
  // Key ID FB FF splits into the six-bit groups 62, 63 and 60, which are "-", "_" and "8" in the
  // URL-safe alphabet, without padding.
  EXPECT_EQ(r.keyIDText, "-_8");
  EXPECT_EQ(Bytes(r.certPubKey, r.certPubKey + 64), pub);
  EXPECT_EQ(Bytes(r.certSignData, r.certSignData + 64), sign);
  EXPECT_EQ(r.assertion, enc.regAssertionInfo());

  // 0x5302 { 0x5502 { AAID, 0x5501 request, signature } }: only the outer
  // length and the 0x5501 length change.
  const Bytes rebuilt = fromBase64Url(r.assertion);
  // Two headers of 4 bytes each, the AAID element of 4 + 2 and the 0x5501 header of 4 make 18
  // bytes, which covers the header reads below.
  ASSERT_GE(rebuilt.size(), 8u + 6u + 4u);
  EXPECT_EQ(rebuilt[0], 0x02);
  EXPECT_EQ(rebuilt[1], 0x53);
  EXPECT_EQ(size_t{rebuilt[2]} | (size_t{rebuilt[3]} << 8), rebuilt.size() - 4);
  EXPECT_EQ(rebuilt[4], 0x02);
  EXPECT_EQ(rebuilt[5], 0x55);
  const size_t reqAt = 4 + 4 + 6 + 4;  // behind the 0x5502 header, the AAID and the 0x5501 header
  ASSERT_EQ(rebuilt[reqAt - 4], 0x01);
  ASSERT_EQ(rebuilt[reqAt - 3], 0x55);
  const size_t reqLen = size_t{rebuilt[reqAt - 2]} | (size_t{rebuilt[reqAt - 1]} << 8);
  EXPECT_EQ(rebuilt[reqAt], 0x30) << "a DER request";
  EXPECT_EQ(Bytes(rebuilt.end() - 5, rebuilt.end()), El(0x2E07, {0xE1})) << "the bytes behind moved along";
  // With the request starting at 18 and a 5-byte signature element behind it, the total leaves no
  // room for stray bytes.
  EXPECT_EQ(rebuilt.size(), reqAt + reqLen + 5);
}

TEST(CertFamily, RegisterFailures) {
  TLVCommandEncoder enc;
  const Bytes ok = authcmd_vectors::kStatusOk;
  // The rows mostly add one element at a time, so each gets past the check that stopped an earlier
  // one. A 0x5217 value of 0 or 65 bytes is refused, while leaving the element out is not, as the
  // last two rows show. The first and last rows expect the same text for different causes.
  struct {
    Bytes answer;
    const char* text;
  } cases[] = {
      {El(0x5601, ok), "TAG_STATUS_CODE is not found."},
      {El(0x5601, Cat({ok, El(0x5301, {0, 0})})), "TAG_AUTHENTICATOR_ASSERTION is not found."},
      {El(0x5601, Cat({ok, El(0x5301, {0, 0}), El(0x5302, {})})), "TAG_CERT_REQ_SIGN_DATA value is invalid."},
      {El(0x5601, Cat({ok, El(0x5301, {0, 0}), El(0x5302, {}), El(0x5502, {}), El(0x5217, Bytes(65, 1))})),
       "TAG_CERT_PUBKEY value is invalid."},
      {El(0x5601, Cat({ok, El(0x5301, {0, 0}), El(0x5302, {}), El(0x5502, {}), El(0x5217, {})})),
       "TAG_CERT_PUBKEY value is invalid."},
      {El(0x5601, Cat({ok, El(0x5301, {0, 0}), El(0x5302, {}), El(0x5502, {}), El(0x5501, Bytes(65, 1))})),
       "TAG_CERT_REQ_SIGN_DATA value is invalid."},
      // No 0x5501 inside the assertion to replace.
      {El(0x5601, Cat({ok, El(0x5301, {0, 0}), El(0x5302, El(0x5502, {})), El(0x5506, {1})})),
       "TAG_STATUS_CODE is not found."},
  };
  // One encoder serves all rows, so a failed decode must not change the message of the next.
  for (const auto& c : cases) {
    Response r;
    EXPECT_EQ(decode(enc, 0x5401, c.answer, r), c.text);
  }
}

class CertSign : public ::testing::Test {
 protected:
  // Must stay declared before cert: members are initialised in declaration order, and
  // makeCertificate writes its files into this directory.
  Scratch scratch;
  Bytes cert = makeCertificate(scratch);
};

TEST_F(CertSign, AssertionHoldsKeptBlocksAndTheSignedData) {
  TLVCommandEncoder enc;
  Response r;
  ASSERT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer(cert, Str("pay 10"), signature(1, 2), true), r), "");
  EXPECT_EQ(r.status, 0);
  const Bytes a = fromBase64Url(r.assertion);
  const Bytes kept = Cat({El(0x5507, {0x01, 0x02}), El(0x5303, {0x03})});
  ASSERT_GT(a.size(), 4 + kept.size() + 4);
  EXPECT_EQ(size_t{a[2]} | (size_t{a[3]} << 8), a.size() - 4);
  EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 4 + kept.size()), kept);
  // The kept blocks take 6 + 5 = 11 bytes, so the 0x5210 element starts at 4 + 11 = 15.
  const size_t p7At = 4 + kept.size();
  EXPECT_EQ(a[p7At], 0x10);
  EXPECT_EQ(a[p7At + 1], 0x52);
  EXPECT_EQ(size_t{a[p7At + 2]} | (size_t{a[p7At + 3]} << 8), a.size() - p7At - 4);
  vesktest::WriteBytes(scratch.File("p7.der"), Bytes(a.begin() + p7At + 4, a.end()));
  // The openssl call only parses and prints the structure. It verifies no signature, which is why
  // made-up r and s values will do here.
  int st = 0;
  const std::string printed =
      run("openssl pkcs7 -inform DER -print -noout -in '" + scratch.File("p7.der") + "'", &st);
  EXPECT_EQ(st, 0) << printed;
}

TEST_F(CertSign, WithoutBlocksOnlyTheSignedDataAndEarlierValuesAreReused) {
  TLVCommandEncoder enc;
  Response first;
  ASSERT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer(cert, Str("a"), signature(1, 2), false), first), "");
  const Bytes a = fromBase64Url(first.assertion);
  EXPECT_EQ(a[4], 0x10);
  EXPECT_EQ(a[5], 0x52);

  // No certificate and no signature this time: the codec keeps the earlier
  // ones.
  Response second;
  // Empty arguments make CertSignAnswer leave out the 0x520A and 0x520F elements altogether
  // instead of sending them with length 0.
  ASSERT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer({}, Str("b"), {}, false), second), "");
  EXPECT_FALSE(second.assertion.empty());
  EXPECT_NE(second.assertion, first.assertion);
}

TEST_F(CertSign, Failures) {
  {
    // Each block makes its own encoder, because certificate and signature values kept from an
    // earlier answer could stand in for the ones a case leaves out.
    TLVCommandEncoder enc;
    Response r;
    EXPECT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer(cert, Str("a"), {}, false), r),
              "Getpk7Data parmeter err.");
  }
  {
    TLVCommandEncoder enc;
    Response r;
    // One byte short of the 64 that signature() produces, so the length check answers before any
    // message is built.
    EXPECT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer(cert, Str("a"), Bytes(63, 1), false), r),
              "TAG_CERT_P7_DATA_SIGN value is invalid.");
  }
  {
    TLVCommandEncoder enc;
    Response r;
    EXPECT_EQ(decode(enc, 0x5402, authcmd_vectors::CertSignAnswer(Str("junk"), Str("a"), signature(1, 2), false), r),
              "Getpk7Data parmeter err.");
  }
  {
    // Blocks announced outside an empty assertion: nothing to copy them from.
    TLVCommandEncoder enc;
    Response r;
    // Certificate, content and signature are all valid here, which leaves the 0x5507 element
    // beside the empty 0x5302 as the cause of the error.
    const Bytes answer = El(0x5602, Cat({authcmd_vectors::kStatusOk, El(0x5302, {}), El(0x5507, {1, 2}),
                                         El(0x520A, cert), El(0x5211, Str("a")), El(0x520F, signature(1, 2))}));
    EXPECT_EQ(decode(enc, 0x5402, answer, r), "TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  }
}

}  // namespace
