// The vendor operations end to end: UUID and extension data, reset, the
// registration query, the OTP key, key exchange and signature, the
// fingerprint-feature flows, and what reaches the log over a whole run.
#include "AsmOpsFixture.h"
#include "authcmd/AuthCmdVectors.h"
#include "uafcore/asm/ASMEntry.h"
#include "uafcore/asm/Authenticator.h"
#include "utils/Helpers.h"

namespace asmops {
namespace {

namespace v = authcmd_vectors;

// The answer without a result is the same text for failure and success except for the code, so
// tests that expect either one often check the sent commands too.
constexpr char kNull1[] = "{\"responseData\":null,\"statusCode\":1}\n";
constexpr char kNull0[] = "{\"responseData\":null,\"statusCode\":0}\n";

// The answer tag is the command's plus 0x200, for example 0x3610 for 0x3410, and the status word
// follows low byte first.
Bytes StatusAnswer(uint16_t command, uint16_t status) {
  return v::El(static_cast<uint16_t>(command + 0x200),
               v::El(0x2808, {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)}));
}

// Adds no escaping, which is enough for Base64 text because it has no quotes or backslashes.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

using AsmDeviceData = AsmOpsTest;

// 100 bytes is the accepted maximum; 101 are refused in the next test. The value is plain Base64
// in the request and travels decoded.
TEST_F(AsmDeviceData, SetUuidSendsUpToOneHundredBytes) {
  const Bytes uuid(100, 0xA5);
  Answer(StatusAnswer(0x3410, 0));
  EXPECT_EQ(Run(ReqTop("SetUUID", "\"UUID\":" + Quoted(Base64(uuid)))), kNull0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3410);
  EXPECT_EQ(Field(Sent()[0], 0x2816), uuid);

  // Unlike Deregister, a refusal by the authenticator is passed on here: word 3 becomes status 7.
  Answer(StatusAnswer(0x3410, 3));
  EXPECT_EQ(Run(ReqTop("SetUUID", "\"UUID\":" + Quoted(Base64(uuid)))), "{\"responseData\":null,\"statusCode\":7}\n");
}

// Values that are too long, empty or not Base64 get the same status 1. The limits are 100 bytes
// for the UUID and 512 for the extension data.
TEST_F(AsmDeviceData, WrongSizedValuesAreRefusedWithoutSending) {
  for (const std::string& request :
       {ReqTop("SetUUID", "\"UUID\":" + Quoted(Base64(Bytes(101, 1)))), ReqTop("SetUUID", "\"UUID\":\"\""),
        ReqTop("SetUUID", "\"UUID\":\"!!!!\""), ReqTop("SetExtData", "\"extData\":" + Quoted(Base64(Bytes(513, 2)))),
        ReqTop("SetExtData", "\"extData\":\"\"")}) {
    EXPECT_EQ(Run(request), kNull1) << request;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AsmDeviceData, SetExtDataSendsUpToItsArea) {
  const Bytes data(512, 0x3C);
  Answer(StatusAnswer(0x3412, 0));
  EXPECT_EQ(Run(ReqTop("SetExtData", "\"extData\":" + Quoted(Base64(data)))), kNull0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Field(Sent()[0], 0x2817), data);
}

// extData comes back as /+4=, plain Base64 with padding for FF EE, while assertions and key IDs in
// the standard operations use the URL-safe form. A client has to decode the two differently.
TEST_F(AsmDeviceData, GetAnswersTheStoredValuesOrStatusOne) {
  Answer(v::kUuidAnswer);
  EXPECT_EQ(Run(Req("GetUUID")), "{\"responseData\":{\"UUID\":\"AQID\"},\"statusCode\":0}\n");
  Answer(v::kExtDataAnswer);
  EXPECT_EQ(Run(Req("GetExtData")), "{\"responseData\":{\"extData\":\"/+4=\"},\"statusCode\":0}\n");
  Answer(StatusAnswer(0x3411, 1));
  EXPECT_EQ(Run(Req("GetUUID")), kNull1);
  // Status 0 from the authenticator without the data element still gives status 1, so a caller
  // never gets success with no value.
  Answer(StatusAnswer(0x3413, 0));
  EXPECT_EQ(Run(Req("GetExtData")), kNull1);
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(Sent()[0], Bytes({0x11, 0x34, 0x00, 0x00}));
  EXPECT_EQ(Sent()[1], Bytes({0x13, 0x34, 0x00, 0x00}));
}

// Only the status is reported. Word 29 becomes 22, by the same mapping as for Register.
TEST_F(AsmDeviceData, ResetReportsTheMappedStatus) {
  Answer(StatusAnswer(0x341A, 0));
  EXPECT_EQ(Run(Req("ResetDevice")), kNull0);
  Answer(StatusAnswer(0x341A, 29));
  EXPECT_EQ(Run(Req("ResetDevice")), "{\"responseData\":null,\"statusCode\":22}\n");
  EXPECT_EQ(Sent()[0], Bytes({0x1A, 0x34, 0x00, 0x00}));
}

using AsmQuerry = AsmOpsTest;

// A single request turns into several exchanges: first the list of applications, then one
// registration query for each of them, in list order.
TEST_F(AsmQuerry, OneEntryPerApplicationInOrder) {
  // The answers are used up in the order they are queued: the application list, the registrations
  // of the first application, and an empty list for the second.
  Answer(v::kAppIdAnswer);
  Answer(v::kGetRegAnswer);
  Answer(v::El(0x3609, v::Cat({v::kStatusOk, v::El(0x280F, {})})));
  const std::string answer = Run(ReqTop("QuerryRegistrations", "\"authenticatorIndex\":2"));
  // The query asked for abc, yet the entry says app: the appID in the result is taken from the
  // registration answer and not from the list. An application without registrations keeps its
  // place as an entry with an empty appID and no arrays.
  EXPECT_EQ(answer,
            "{\"responseData\":{\"appRegs\":[{\"appID\":\"app\",\"fpIndexArray\":[\"AQID\",\"\"],"
            "\"keyIDs\":[\"-_8\",\"AQ\"],\"userNames\":[\"bob\",\"\"]},{\"appID\":\"\"}]},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3408);
  EXPECT_EQ(Field(Sent()[1], 0x2804), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(Field(Sent()[2], 0x2804), Bytes({'x', 'y'}));
  // The authenticator index of the request is handed on to each registration query, here as the
  // byte 02.
  EXPECT_EQ(Field(Sent()[2], 0x280D), Bytes({0x02}));
}

// If the list itself fails, its mapped status is the answer and no registration query follows.
TEST_F(AsmQuerry, NoApplicationsAnswersTheListsStatus) {
  Answer(StatusAnswer(0x3408, 16));
  EXPECT_EQ(Run(Req("QuerryRegistrations")), "{\"responseData\":null,\"statusCode\":22}\n");
  EXPECT_EQ(Sent().size(), 1u);
}

using AsmOtp = AsmOpsTest;

// The public key comes back as plain Base64, BAU= for the bytes 04 05. Status 0 without a key is
// turned into status 1.
TEST_F(AsmOtp, KeyGenerationUsesTheSecondGenerationCommand) {
  Answer(v::kOtpGenKeyAnswer);
  EXPECT_EQ(Run(Req("OtpGenKey", "{\"username\":\"alice\"}")),
            "{\"responseData\":{\"OTP_PUBKEY\":\"BAU=\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3424);
  EXPECT_EQ(Field(Sent()[0], 0x2806), Bytes({'a', 'l', 'i', 'c', 'e'}));
  Answer(StatusAnswer(0x3424, 0));
  EXPECT_EQ(Run(Req("OtpGenKey", "{\"username\":\"alice\"}")), kNull1);
}

// The key travels sealed with SM4-ECB under XOR of the halves of
// SM3(random text); the oracle is the openssl command line.
TEST_F(AsmOtp, DhKeyHandedOverSealedAndFetchedOpened) {
  // The random text is a global that both options read, so it has to stay the same between sealing
  // and opening. Its 32 characters are hashed as text, not decoded from hex first.
  g_RandomStr = "00112233445566778899AABBCCDDEEFF";
  const Bytes digest = OpensslSm3(Bytes(g_RandomStr.begin(), g_RandomStr.end()));
  Bytes key(16);
  // Key byte 0 is digest byte 0 XOR digest byte 16, and so on up to bytes 15 and 31, which folds
  // the 32-byte digest into a 16-byte key.
  for (int i = 0; i < 16; ++i) key[i] = digest[i] ^ digest[i + 16];
  const std::string plain = "0123456789ABCDEF0123456789ABCDEF";  // two blocks

  // Option 0: the authenticator refusing the key does not change the answer.
  Answer(StatusAnswer(0x3426, 3));
  // Handing over a key always shows an empty OTP_DhKey here, so the answer never repeats the plain
  // key. The random value r1 goes along unchanged in field 0x2855.
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":0,\"OTP_DhKey\":\"" + plain + "\",\"OTP_RANDOM\":\"r1\"}")),
            "{\"responseData\":{\"OTP_DhKey\":\"\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3426);
  EXPECT_EQ(Field(Sent()[0], 0x2856), Bytes({0x00}));
  EXPECT_EQ(Field(Sent()[0], 0x2855), Bytes({'r', '1'}));
  const Bytes sealed = Field(Sent()[0], 0x2850);
  // Equal lengths show that no padding is added: 32 bytes in, 32 bytes out.
  ASSERT_EQ(sealed.size(), plain.size());
  // openssl opens what the library sealed.
  {
    const std::string hexKey = HexOf(key);
    // The sealed bytes go through the shell as hex because they may contain NUL bytes, which an
    // argument cannot carry. The nopad option matches the missing padding; without it openssl
    // would try to strip some.
    std::string cmd = "printf '%s' " + HexOf(sealed) + " | xxd -r -p | openssl enc -d -sm4-ecb -nopad -K " + hexKey;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    // The buffer is larger than the 32 bytes expected, and the comparison uses the count read, so
    // extra output would make the test fail instead of being cut off.
    const size_t n = fread(buf, 1, sizeof buf, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), plain);
  }

  // Option 1: the answer's sealed key comes back opened.
  Answer(v::El(0x3626, v::Cat({v::kStatusOk, v::El(0x2850, sealed)})));
  // The bytes captured from option 0 are played back as the authenticator's answer, which
  // completes the round trip with the same random text.
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":1}")),
            "{\"responseData\":{\"OTP_DhKey\":\"" + plain + "\"},\"statusCode\":0}\n");
  Answer(StatusAnswer(0x3426, 0));
  // Fetching is stricter than handing over: with option 1 a status 0 without a sealed key gives
  // status 1.
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":1}")), kNull1);
}

// The key is refused before anything is sent, so an overlong key is never sealed in part and
// passed on.
TEST_F(AsmOtp, DhKeyLongerThanItsAreaIsRefused) {
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":0,\"OTP_DhKey\":\"" + std::string(1025, 'K') + "\"}")),
            kNull1);
  EXPECT_TRUE(Sent().empty());
}

// The data is signed only after a matching touch. The bad image ends the second request with 21,
// and the command count stays at 1, so no signature was asked for.
TEST_F(AsmOtp, SignatureNeedsTheFinger) {
  EnrolledAndTouch();
  Answer(v::kOtpSignAnswer);
  EXPECT_EQ(Run(Req("OtpSign", "{\"OTP_DATA\":\"123456\"}")),
            "{\"responseData\":{\"OTP_KEYID\":\"Cg==\",\"OTP_SIGN\":\"Cww=\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3425);
  EXPECT_EQ(Field(Sent()[0], 0x2852), Bytes({'1', '2', '3', '4', '5', '6'}));

  sim_->BadImage();
  EXPECT_EQ(Run(Req("OtpSign", "{\"OTP_DATA\":\"123456\"}")), "{\"responseData\":null,\"statusCode\":21}\n");
  EXPECT_EQ(Sent().size(), 1u);
}

using AsmPub = AsmOpsTest;

// The whole command is compared, not single fields, so a feature field added by mistake would
// fail. The assertion in the answer is the complete element 0x280F, header included, in plain
// Base64.
TEST_F(AsmPub, RegisterWithAnEnrolledFingerSendsNoFeature) {
  EnrolledAndTouch();
  Answer(v::kPubRegAnswer);
  EXPECT_EQ(Run(Req("PubReg", "{\"PUB_ALIASNAME\":\"n\",\"PUB_ISPRO\":1,\"username\":\"u\"}")),
            "{\"responseData\":{\"assertion\":\"" + Base64(v::El(0x280F, {0x01, 0x02})) + "\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], v::kPubRegProCmd);
}

// With PUB_ISPRO 0 and no stored finger, the request enrols one first. The five presses are the
// touches that enrolment uses up.
TEST_F(AsmPub, RegisterEnrolsAndSendsTheExportedFeature) {
  for (int i = 0; i < 5; ++i) sim_->Press(kFinger);
  Answer(v::kPubRegAnswer);
  EXPECT_EQ(Run(Req("PubReg", "{\"PUB_ALIASNAME\":\"n\",\"PUB_ISPRO\":0,\"username\":\"u\"}")),
            "{\"responseData\":{\"assertion\":\"" + Base64(v::El(0x280F, {0x01, 0x02})) + "\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  bool found = false;
  // The found flag separates a missing field from an empty one.
  const Bytes feature = Field(Sent()[0], 0x2861, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(feature, fpsim::Simulator::MakeTemplate(kFinger));
  EXPECT_TRUE(sim_->Templates().empty());  // the exported template left the device
}

// Enrolment runs before the command, so its failure ends the request with nothing sent. The exact
// status is left open as long as it is not 0.
TEST_F(AsmPub, RegisterPassesEnrolmentFailuresThrough) {
  sim_->TimeOut();
  const std::string answer = Run(Req("PubReg", "{\"PUB_ISPRO\":0,\"username\":\"u\"}"));
  EXPECT_EQ(answer.find("\"statusCode\":0"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"responseData\":null"), std::string::npos) << answer;
  EXPECT_TRUE(Sent().empty());
}

// No finger is set up, so neither operation depends on a match. The input data is URL-safe Base64,
// while the result Bw==, the byte 07, is plain Base64.
TEST_F(AsmPub, DecryptAndSign) {
  const Bytes enc = {0xE1, 0xE2, 0xE3};
  Answer(v::kPubDecAnswer);
  EXPECT_EQ(Run(Req("PubDecFp", "{\"PUB_ENCFPDATA\":\"" + Base64Url(enc) + "\",\"username\":\"u\"}")),
            "{\"responseData\":{\"PUB_FPDATA\":\"Bw==\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Field(Sent()[0], 0x2864), enc);

  // The two values differ in content, so swapping the fields would be noticed.
  const Bytes challenge(32, 0x11), hash(32, 0x22);
  Answer(v::kPubSignAnswer);
  EXPECT_EQ(Run(Req("PubSign", "{\"PUB_FPHASH\":\"" + Base64(hash) + "\",\"finalChallenge\":\"" +
                                   Base64Url(challenge) + "\",\"username\":\"u\"}")),
            "{\"responseData\":{\"assertion\":\"" + Base64(v::El(0x280F, {0x03})) + "\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(OuterTag(Sent()[1]), 0x3422);
  // Here the challenge is decoded and sent as it is. Register and Authenticate put the SM3 digest
  // of the challenge text in the same field 0x2E0A.
  EXPECT_EQ(Field(Sent()[1], 0x2E0A), challenge);
  EXPECT_EQ(Field(Sent()[1], 0x2865), hash);
}

// In each request only one value is too long. The PubSign cases pair it with a short valid one, so
// the challenge and the hash are each shown to be checked on their own.
TEST_F(AsmPub, InputsLongerThanTheirAreasAreRefused) {
  for (const std::string& request :
       {Req("PubDecFp", "{\"PUB_ENCFPDATA\":\"" + Base64Url(Bytes(4099, 1)) + "\"}"),
        Req("PubSign", "{\"PUB_FPHASH\":\"AA==\",\"finalChallenge\":\"" + Base64Url(Bytes(129, 1)) + "\"}"),
        Req("PubSign", "{\"PUB_FPHASH\":\"" + Base64(Bytes(129, 1)) + "\",\"finalChallenge\":\"AA\"}")}) {
    EXPECT_EQ(Run(request), kNull1);
  }
  EXPECT_TRUE(Sent().empty());
}

// ---- certificate operations (no request reaches them) -------------------------

class AsmCert : public AsmOpsTest {
 protected:
  // Both records belong to the fixture and are passed to each call, so they carry over between the
  // calls within a test, while every test starts with new ones.
  asmcore::AKProcessor::AKRequestParams req_;
  asmcore::AKProcessor::AKResponseParams resp_;
};

// The functions are called directly on the authenticator, so the test has to open and close the
// device itself. An answer with status 0 but no token gives 1, and word 3 is mapped to 7.
TEST_F(AsmCert, TokenIsTheFirstSixteenBytesAsHex) {
  ASSERT_EQ(asmInit(), 0);
  Answer(StatusAnswer(0x540D, 0));
  std::string token = "unchanged";
  // The answer carries no token bytes: no token, never a partial one.
  EXPECT_EQ(authenticator.getAsmToken(token, req_, resp_), 1);
  EXPECT_EQ(token, "unchanged");
  Answer(StatusAnswer(0x540D, 3));
  EXPECT_EQ(authenticator.getAsmToken(token, req_, resp_), 7);
  asmUninit();
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], Bytes({0x0D, 0x54, 0x00, 0x00}));
}

// Storing first checks the sizes and then fetches the token from the authenticator. If either step
// fails, the certificate is not sent.
TEST_F(AsmCert, StoreNeedsTheAuthenticatorsTokenAndFittingValues) {
  ASSERT_EQ(asmInit(), 0);
  vesk::asmapi::StoreCertIn in;
  in.appID = "a";
  in.keyID = Base64Url(Bytes(65, 1));
  in.certPem = Base64Url(Bytes(10, 2));
  EXPECT_EQ(authenticator.storeUserCert(in, req_, resp_), 1);  // key ID past its 64-byte area
  EXPECT_TRUE(Sent().empty());
  in.keyID = Base64Url(Bytes(64, 1));
  Answer(StatusAnswer(0x540D, 0));
  EXPECT_EQ(authenticator.storeUserCert(in, req_, resp_), 1);  // no token read
  asmUninit();
  // The only command in the log is the token request: the first call sent nothing, and the second
  // stopped when no token came back.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x540D);
}

TEST_F(AsmCert, QueryAnswersTheCertificateEntry) {
  ASSERT_EQ(asmInit(), 0);
  vesk::asmapi::QuerryCertIn in;
  in.keyID = Base64Url({0xFB, 0xFF});
  // The answer has status 0 but no certificate element. The query still counts as successful and
  // gives an entry with an empty userCert, so a caller must look at the text as well as the
  // status.
  Answer(StatusAnswer(0x5405, 0));
  const auto r = authenticator.querryUserCert(in, req_, resp_);
  ASSERT_NE(r.second, nullptr);
  std::string text;
  EXPECT_EQ(r.second->Serialize(text), 0);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(text, "{\"userCert\":\"\"}\n");
  // The entry is given up through the authenticator and not deleted by the caller; r.second must
  // not be used after this.
  authenticator.releaseResult();
  in.keyID = Base64Url(Bytes(65, 1));
  // A 65-byte key ID is refused before sending, which is why the log still holds a single command.
  EXPECT_EQ(authenticator.querryUserCert(in, req_, resp_).first, 1);
  asmUninit();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x5405);
  EXPECT_EQ(Field(Sent()[0], 0x5506), Bytes({0xFB, 0xFF}));
}

// ---- the log of a whole run ---------------------------------------------------

TEST_F(AsmOpsTest, TheLogHoldsNoSecrets) {
  // The values are distinctive, so finding one of them in the log can hardly be chance.
  const std::string uuidText = "secret-user-uuid:4242-password";
  const Bytes uuid(uuidText.begin(), uuidText.end());
  const std::string otpKey = "FEDCBA9876543210FEDCBA9876543210";
  const std::string app = "https://rp.example/secret";
  g_RandomStr = "00112233445566778899AABBCCDDEEFF";

  ::testing::internal::CaptureStdout();
  Answer(StatusAnswer(0x3410, 0));
  Run(ReqTop("SetUUID", "\"UUID\":" + Quoted(Base64(uuid))));
  Answer(v::El(0x3611, v::Cat({v::kStatusOk, v::El(0x2816, uuid)})));
  const std::string got = Run(Req("GetUUID"));
  Answer(StatusAnswer(0x3426, 0));
  Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":0,\"OTP_DhKey\":\"" + otpKey + "\"}"));
  EnrolledAndTouch();
  Answer(v::kRegisterAnswer);
  Run(Req("Register", "{\"appID\":\"" + app + "\",\"attestationType\":15879,\"finalChallenge\":\"c\","
                      "\"username\":\"u\"}"));
  // Five touches of a finger other than the one stored above, so that PubReg can enrol it and
  // export its feature.
  for (int i = 0; i < 5; ++i) sim_->Press(kFinger + 1);
  Answer(v::kPubRegAnswer);
  Run(Req("PubReg", "{\"PUB_ISPRO\":0,\"username\":\"u\"}"));
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Shows that the UUID really went through the library and back. Without this, its absence from
  // the log could just mean that the request had failed.
  EXPECT_EQ(got, "{\"responseData\":{\"UUID\":\"" + Base64(uuid) + "\"},\"statusCode\":0}\n");
  // The commands are in the order of the requests: SetUUID, GetUUID, the OTP key, Register and
  // PubReg. The indexes below rely on it.
  ASSERT_EQ(Sent().size(), 5u);
  const Bytes token = Field(Sent()[3], 0x2805);
  const Bytes sealedKey = Field(Sent()[2], 0x2850);
  const Bytes feature = Field(Sent()[4], 0x2861);
  ASSERT_EQ(token.size(), 32u);
  ASSERT_FALSE(feature.empty());
  // The beginning of the feature is enough, and it would also catch a dump that was cut short.
  const Bytes featureHead(feature.begin(), feature.begin() + 24);
  // The values are searched in the forms a log line might use: as text, hex or Base64. Two
  // complete commands are included as hex, so a dump of the raw exchange would show up too.
  const std::string secrets[] = {
      uuidText, Base64(uuid), HexOf(uuid), otpKey, HexOf(token), Base64(token), Base64Url(token), asm_token,
      HexOf(sealedKey), Base64(sealedKey), HexOf(featureHead), Base64(featureHead).substr(0, 24),
      HexOf(Sent()[0]), HexOf(Sent()[3]),
  };
  for (const std::string& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << "log holds " << s;
  // What the log does say: the command codes, the lengths and the status.
  EXPECT_NE(out.find("ak input: command 0x3410"), std::string::npos);
  // Together with the check above, this proves that logging was active; a run that logged nothing
  // would pass the search for secrets without meaning anything.
  EXPECT_NE(out.find("ak output:"), std::string::npos);
}

}  // namespace
}  // namespace asmops
