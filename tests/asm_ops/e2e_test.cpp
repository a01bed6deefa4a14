// JSON ASM requests end to end against the simulated mouse's UAF
// authenticator: registrations signed with fresh SM2 keys, verified here by
// the openssl command line against the registered public key; the final
// challenge hash must be the SM3 of the finalChallenge text and the digest
// the matcher bound the finger to.
#include <openssl/evp.h>

#include "AsmOpsFixture.h"
#include "fpsim/HostSide.h"
#include "support/fpsim/UafAuthenticator.h"
#include "support/fpsim/UafWire.h"
#include "support/TempFiles.h"
#include "uafcore/asm/ASMEntry.h"
#include "uafcore/asm/Authenticator.h"
#include "utils/Helpers.h"
#include "utils/Json.h"

namespace asmops {
namespace {

namespace tag = fpsim::uaf::tag;

constexpr char kAppID[] = "https://rp.example/app";
// The tests hash these characters as they stand and do not decode them first, so any change to the
// text changes the expected hash.
constexpr char kChallenge[] = "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS9hcHAiLCJjaGFsbGVuZ2UiOiJBQkMifQ";
// Whole answers are compared as text, so the member order and the closing newline count. The first
// is success without data, the second the general failure.
constexpr char kNull0[] = "{\"responseData\":null,\"statusCode\":0}\n";
constexpr char kNull1[] = "{\"responseData\":null,\"statusCode\":1}\n";

// Standard or URL-safe Base64 to bytes, by OpenSSL's decoder.
Bytes FromBase64(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes.
  // "Cg==" therefore reports 3, and the loop below takes one off for each '=' to leave the single
  // byte 0x0A.
  Bytes out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

// A text member of the answer's response data.
std::string Member(const std::string& answer, const std::string& key) {
  Json::Value doc;
  // An unparsable answer, a null responseData and a member that is not text all give an empty
  // string, so tests that need to know the cause check the statusCode first.
  if (!vesk::json::Parse(answer, &doc) || !doc["responseData"].isObject()) return {};
  const Json::Value& v = doc["responseData"][key];
  return v.isString() ? v.asString() : std::string();
}

Bytes Node(const Bytes& in, uint16_t t) {
  hostside::TlvNode n;
  return hostside::TlvFind(in, t, &n) ? n.value : Bytes();
}
// The "pub" answers carry the whole assertion element (0x280F) in standard
// Base64; its value holds the assertion.
Bytes PubAssertion(const std::string& answer) {
  const Bytes element = FromBase64(Member(answer, "assertion"));
  // The tag is little-endian, so 0x280F arrives as 0F 28. The two length bytes after it are
  // skipped, and everything behind the four-byte header is taken as the assertion.
  if (element.size() < 4 || element[0] != 0x0F || element[1] != 0x28) return {};
  return Bytes(element.begin() + 4, element.end());
}
// Returns the element with its tag and length, while Node returns the value alone. Signatures are
// made over the whole element, so passing Node's result to Verify would fail.
Bytes Whole(const Bytes& in, uint16_t t) {
  hostside::TlvNode n;
  return hostside::TlvFind(in, t, &n) ? n.whole : Bytes();
}

// Puts an authenticator that keeps registrations and signs with real keys in place of the scripted
// handler. The base SetUp must run first because it creates the simulator this one configures. One
// finger, 7, is enrolled at index 10, and tests that need a touch queue it themselves.
class AsmEndToEnd : public AsmOpsTest {
 protected:
  void SetUp() override {
    AsmOpsTest::SetUp();
    uaf_ = std::make_shared<fpsim::UafAuthenticator>();
    fpsim::UafConfig config;
    config.requireVerifiedChallenge = true;  // the finger must be bound to the challenge sent
    uaf_->SetConfig(config);
    sim_->SetFidoHandler(uaf_);
    sim_->StoreTemplate(kFirstFingerIndex, kFinger);
  }

  std::string Register(const std::string& app, const std::string& user) {
    // The touch must be waiting before Run, which does not return until the request is finished.
    // Both names are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
    sim_->Press(kFinger);
    return Run(Req("Register", std::string("{\"appID\":\"") + app + "\",\"attestationType\":15880,"
                               "\"finalChallenge\":\"" + kChallenge + "\",\"username\":\"" + user + "\"}"));
  }
  bool Verify(const Bytes& publicKey, const Bytes& signedElement, const Bytes& signature) {
    return hostside::OpensslSm2Verify(publicKey, signedElement, signature, dir_.path());
  }
  // sizeof counts the terminating NUL, which is not part of the text the client sends, hence the
  // minus one.
  Bytes ChallengeHash() { return OpensslSm3(Bytes(kChallenge, kChallenge + sizeof kChallenge - 1)); }

  std::shared_ptr<fpsim::UafAuthenticator> uaf_;
  vesktest::TempDir dir_{"fpsim-test"};
};

TEST_F(AsmEndToEnd, GetInfoDescribesTheAuthenticator) {
  const std::string answer = Run(Req("GetInfo"));
  // The full text is compared, so a new member, another default or another order fails here. The
  // attestation type listed is the one Register asks for.
  EXPECT_EQ(answer,
            "{\"responseData\":{\"Authenticators\":[{\"Authenticators\":[{\"aaid\":\"7E21#0C4B\","
            "\"akVersion\":256,\"asmVersions\":[{\"major\":1,\"minor\":0}],\"assertionScheme\":\"UAFV1TLV\","
            "\"attachmentHint\":0,\"attestationTypes\":[15880],\"authenticationAlgorithm\":7,"
            "\"authenticatorIndex\":0,\"description\":\"\",\"deviceID\":\"VESK-FPSIM-0001-\","
            "\"hasSettings\":false,\"icon\":\"\",\"isDataFull\":false,\"isRoamingAuthenticator\":false,"
            "\"isSecondFactorOnly\":false,\"isUserEnrolled\":true,\"keyProtection\":10,\"matcherProtection\":4,"
            "\"supportedExtensionIDs\":[\"vesk asm api\"],\"tcDisplay\":0,\"tcDisplayContentType\":\"\","
            "\"title\":\"\",\"userVerification\":2}]}]},\"statusCode\":0}\n");
}

// Register, GetRegistrations, Authenticate, Deregister, with every
// signature checked against the registered public key.
TEST_F(AsmEndToEnd, RegisterListAuthenticateDeregister) {
  Run(Req("GetInfo"));
  const std::string reg = Register(kAppID, "alice");
  ASSERT_NE(reg.find("\"assertionScheme\":\"UAFV1TLV\"},\"statusCode\":0}\n"), std::string::npos) << reg;
  const Bytes assertion = FromBase64(Member(reg, "assertion"));
  // FromBase64 takes both alphabets and restores padding, so only this round trip shows that the
  // assertion came URL-safe and unpadded.
  EXPECT_EQ(Base64Url(assertion), Member(reg, "assertion"));
  const Bytes krd = Whole(assertion, tag::kKeyRegistrationData);
  ASSERT_FALSE(krd.empty());
  const Bytes publicKey = Node(krd, tag::kPublicKey);
  const Bytes keyID = Node(krd, tag::kKeyId);
  // The request carries the challenge as text, and the authenticator must sign the SM3 of exactly
  // that text.
  EXPECT_EQ(Node(krd, tag::kFinalChallengeHash), ChallengeHash());
  EXPECT_TRUE(Verify(publicKey, krd, Node(assertion, tag::kSignature)));
  ASSERT_EQ(uaf_->Registrations().size(), 1u);
  EXPECT_EQ(uaf_->Registrations()[0].userName, Bytes({'a', 'l', 'i', 'c', 'e'}));

  // This request takes appID as a top-level member, not inside args. In the expected answer "Cg=="
  // is the byte 0x0A, the index 10 at which SetUp enrolled the finger.
  const std::string regs = Run(ReqTop("GetRegistrations", std::string("\"appID\":\"") + kAppID + "\""));
  EXPECT_EQ(regs, std::string("{\"responseData\":{\"appRegs\":[{\"appID\":\"") + kAppID +
                      "\",\"fpIndexArray\":[\"Cg==\"],\"keyIDs\":[\"" + Base64Url(keyID) +
                      "\"],\"userNames\":[\"alice\"]}]},\"statusCode\":0}\n");

  // Authentication needs a touch of its own, since SetUp's config wants the finger bound to the
  // challenge of the request at hand.
  sim_->Press(kFinger);
  const std::string auth = Run(Req("Authenticate", std::string("{\"appID\":\"") + kAppID +
                                                       "\",\"finalChallenge\":\"" + kChallenge + "\",\"keyIDs\":[\"" +
                                                       Base64Url(keyID) + "\"]}"));
  ASSERT_NE(auth.find("\"statusCode\":0}\n"), std::string::npos) << auth;
  const Bytes signedAssertion = FromBase64(Member(auth, "assertion"));
  const Bytes signedData = Whole(signedAssertion, tag::kSignedData);
  EXPECT_EQ(Node(signedData, tag::kFinalChallengeHash), ChallengeHash());
  EXPECT_EQ(Node(signedData, tag::kKeyId), keyID);
  // The key is the one taken from the registration, so this also shows that the listed key ID
  // leads to the private key made at registration.
  EXPECT_TRUE(Verify(publicKey, signedData, Node(signedAssertion, tag::kSignature)));
  EXPECT_EQ(Member(auth, "assertionScheme"), "UAFV1TLV");

  const std::string dereg = std::string("{\"appID\":\"") + kAppID + "\",\"keyID\":\"" + Base64Url(keyID) + "\"}";
  EXPECT_EQ(Run(Req("Deregister", dereg)), kNull0);
  EXPECT_TRUE(uaf_->Registrations().empty());
  // Having no registrations left is a success with null data, not a failure.
  EXPECT_EQ(Run(ReqTop("GetRegistrations", std::string("\"appID\":\"") + kAppID + "\"")), kNull0);
}

// The authenticator's refusals reach the page as their ASM statuses.
TEST_F(AsmEndToEnd, AuthenticatorStatusesMapToAsmStatuses) {
  const struct {
    uint16_t word;
    // Each row pairs the authenticator's status word with the status the page gets. The mapping is
    // not one to one: 16 and 29 both become 22, and 0x1F ends as the general failure 1, just like
    // 1.
    int status;
  } cases[] = {{3, 7}, {5, 3}, {16, 22}, {29, 22}, {1, 1}, {0x1F, 1}};
  for (const auto& c : cases) {
    fpsim::UafConfig config;
    // Only the register command gets the forced status, so other commands sent during the same
    // request are answered normally. The fresh config also replaces the one from SetUp, which puts
    // requireVerifiedChallenge back to its default.
    config.onlyCommand = fpsim::uaf::cmd::kRegister;
    config.forcedStatus = c.word;
    uaf_->SetConfig(config);
    EXPECT_EQ(Register(kAppID, "bob"), "{\"responseData\":null,\"statusCode\":" + std::to_string(c.status) + "}\n")
        << "word " << c.word;
  }
  // A signature with another token (another appID) and an unknown key.
  uaf_->SetConfig(fpsim::UafConfig());
  // A registration under this appID has to exist first, so that the refusal below is about the key
  // ID and not about an authenticator without keys.
  ASSERT_NE(Register(kAppID, "bob").find("\"statusCode\":0"), std::string::npos);
  sim_->Press(kFinger);
  EXPECT_EQ(Run(Req("Authenticate", std::string("{\"appID\":\"") + kAppID +
                                        "\",\"finalChallenge\":\"c\",\"keyIDs\":[\"AAAA\"]}")),
            kNull1);
}

TEST_F(AsmEndToEnd, MalformedAnswersAreFailures) {
  // Each lambda is called on the spot, so a row starts from the default config and changes one
  // setting only. If a row fails, that one setting is the cause.
  const struct {
    const char* what;
    fpsim::UafConfig config;
  } cases[] = {
      {"wrong outer tag", [] { fpsim::UafConfig c; c.wrongOuterTag = true; return c; }()},
      {"no status", [] { fpsim::UafConfig c; c.missingStatus = true; return c; }()},
      {"cut short", [] { fpsim::UafConfig c; c.truncateBy = 8; return c; }()},
      {"longer than the reply buffer", [] { fpsim::UafConfig c; c.padTo = 9000; return c; }()},
  };
  for (const auto& c : cases) {
    uaf_->SetConfig(c.config);
    // Every malformed answer must end in the same plain failure with null data, so nothing of a
    // half-read reply reaches the page.
    EXPECT_EQ(Register(kAppID, "bob"), kNull1) << c.what;
  }
}

TEST_F(AsmEndToEnd, DeviceDataResetAndQuery) {
  // The zero byte in the middle catches any step that treats the value as a C string, which would
  // keep just the five bytes of "user-". The 0xFF catches steps that expect text.
  const Bytes uuid = {'u', 's', 'e', 'r', '-', 0x00, 0xFF, 0x10};
  EXPECT_EQ(Run(ReqTop("SetUUID", "\"UUID\":\"" + Base64(uuid) + "\"")), kNull0);
  // Looks at the bytes the authenticator holds, so a coding error that the set and get paths share
  // cannot cancel itself out.
  EXPECT_EQ(uaf_->Uuid(), uuid);
  EXPECT_EQ(Run(Req("GetUUID")), "{\"responseData\":{\"UUID\":\"" + Base64(uuid) + "\"},\"statusCode\":0}\n");
  // 512 bytes make 684 Base64 characters, and the answer has to bring them back without line
  // breaks.
  EXPECT_EQ(Run(ReqTop("SetExtData", "\"extData\":\"" + Base64(Bytes(512, 0x42)) + "\"")), kNull0);
  EXPECT_EQ(Run(Req("GetExtData")),
            "{\"responseData\":{\"extData\":\"" + Base64(Bytes(512, 0x42)) + "\"},\"statusCode\":0}\n");

  // The two appIDs are interleaved on purpose: the query must group by appID and keep the order of
  // registration inside a group. Registrations 0 and 2 thus share the first entry and registration
  // 1 stands alone in the second.
  ASSERT_NE(Register("https://one.example", "ann").find("\"statusCode\":0"), std::string::npos);
  ASSERT_NE(Register("https://two.example", "ben").find("\"statusCode\":0"), std::string::npos);
  ASSERT_NE(Register("https://one.example", "cat").find("\"statusCode\":0"), std::string::npos);
  const auto regs = uaf_->Registrations();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(Run(Req("QuerryRegistrations")),
            "{\"responseData\":{\"appRegs\":[{\"appID\":\"https://one.example\",\"fpIndexArray\":[\"Cg==\",\"Cg==\"],"
            "\"keyIDs\":[\"" + Base64Url(regs[0].keyId) + "\",\"" + Base64Url(regs[2].keyId) +
                "\"],\"userNames\":[\"ann\",\"cat\"]},{\"appID\":\"https://two.example\",\"fpIndexArray\":[\"Cg==\"],"
                "\"keyIDs\":[\"" + Base64Url(regs[1].keyId) + "\"],\"userNames\":[\"ben\"]}]},\"statusCode\":0}\n");

  // After the reset a missing UUID or extData is a failure with status 1, while an empty
  // registration list stays a success with null data.
  EXPECT_EQ(Run(Req("ResetDevice")), kNull0);
  EXPECT_EQ(Run(Req("GetUUID")), kNull1);
  EXPECT_EQ(Run(Req("GetExtData")), kNull1);
  EXPECT_EQ(Run(Req("QuerryRegistrations")), kNull0);
}

TEST_F(AsmEndToEnd, OtpKeySignatureAndKeyExchange) {
  // Key generation runs without a queued touch; the touch is queued for the signature further
  // down.
  const std::string gen = Run(Req("OtpGenKey", "{\"username\":\"alice\"}"));
  const Bytes otpPublic = FromBase64(Member(gen, "OTP_PUBKEY"));
  // An uncompressed SM2 point is the byte 0x04 and two coordinates of 32 bytes, 65 in all.
  ASSERT_EQ(otpPublic.size(), 65u) << gen;

  sim_->Press(kFinger);
  const std::string data = "20261214|000042";
  const std::string sign = Run(Req("OtpSign", "{\"OTP_DATA\":\"" + data + "\"}"));
  ASSERT_NE(sign.find("\"statusCode\":0}\n"), std::string::npos) << sign;
  // The signature covers the bare characters of OTP_DATA with no TLV element around them, unlike
  // the assertions.
  EXPECT_TRUE(Verify(otpPublic, Bytes(data.begin(), data.end()), FromBase64(Member(sign, "OTP_SIGN"))));
  EXPECT_FALSE(Member(sign, "OTP_KEYID").empty());

  // The client sends the library's random text as OTP_RANDOM.
  const std::string random = GetRandomStr(true);
  const std::string key = "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A6978";
  // Option 0 stores the key and answers with an empty one, option 1 reads it back. Both requests
  // carry the same random text, and the key must outlive the asmUninit between them.
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":0,\"OTP_DhKey\":\"" + key + "\",\"OTP_RANDOM\":\"" + random +
                                       "\"}")),
            "{\"responseData\":{\"OTP_DhKey\":\"\"},\"statusCode\":0}\n");
  EXPECT_EQ(Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":1,\"OTP_RANDOM\":\"" + random + "\"}")),
            "{\"responseData\":{\"OTP_DhKey\":\"" + key + "\"},\"statusCode\":0}\n");
}

TEST_F(AsmEndToEnd, FingerprintFeatureRegisterDecryptSign) {
  // Finger 8 is not enrolled, as SetUp stores only 7, so the registration has to rest on the
  // captured feature and not on a match. The touches are queued up front because the request runs
  // to its end inside Run.
  for (int i = 0; i < 5; ++i) sim_->Press(kFinger + 1);
  const std::string reg = Run(Req("PubReg", "{\"PUB_ALIASNAME\":\"pub\",\"PUB_ISPRO\":0,\"username\":\"dan\"}"));
  ASSERT_NE(reg.find("\"statusCode\":0}\n"), std::string::npos) << reg;
  const Bytes element = PubAssertion(reg);
  // MakeTemplate gives the same bytes for the same finger, so the test can work out the feature
  // the device delivers.
  const Bytes feature = fpsim::Simulator::MakeTemplate(kFinger + 1);
  const Bytes krd = Whole(element, tag::kKeyRegistrationData);
  // The request has no finalChallenge; the hash of the feature takes its place in the signed data.
  EXPECT_EQ(Node(krd, tag::kFinalChallengeHash), OpensslSm3(feature));
  EXPECT_TRUE(Verify(Node(krd, tag::kPublicKey), krd, Node(element, tag::kSignature)));
  const Bytes sealed = Node(element, tag::kPubEncryptedFeature);
  ASSERT_FALSE(sealed.empty());

  const std::string dec =
      Run(Req("PubDecFp", "{\"PUB_ENCFPDATA\":\"" + Base64Url(sealed) + "\",\"username\":\"dan\"}"));
  EXPECT_EQ(dec, "{\"responseData\":{\"PUB_FPDATA\":\"" + Base64(feature) + "\"},\"statusCode\":0}\n");
  // The same sealed feature under another user name must be refused, which shows that the name is
  // part of what opens it.
  EXPECT_EQ(Run(Req("PubDecFp", "{\"PUB_ENCFPDATA\":\"" + Base64Url(sealed) + "\",\"username\":\"eve\"}")), kNull1);

  // The client matched the finger against the features before: the
  // authenticator signs the challenge as given.
  uaf_->SetConfig(fpsim::UafConfig());
  // Already as long as an SM3 hash. It must appear in the signed data unchanged, whereas Register
  // and Authenticate hash the challenge text first.
  const Bytes challenge(32, 0x5C);
  const std::string sign = Run(Req("PubSign", "{\"PUB_FPHASH\":\"" + Base64(OpensslSm3(feature)) +
                                                  "\",\"finalChallenge\":\"" + Base64Url(challenge) +
                                                  "\",\"username\":\"dan\"}"));
  ASSERT_NE(sign.find("\"statusCode\":0}\n"), std::string::npos) << sign;
  const Bytes signedAssertion = PubAssertion(sign);
  const Bytes signedData = Whole(signedAssertion, tag::kSignedData);
  EXPECT_EQ(Node(signedData, tag::kFinalChallengeHash), challenge);
  // Checked with the public key from PubReg, so the user name must have led to the same key pair.
  EXPECT_TRUE(Verify(Node(krd, tag::kPublicKey), signedData, Node(signedAssertion, tag::kSignature)));

  // With an enrolled finger: a match, no feature.
  sim_->Press(kFinger);
  EXPECT_NE(Run(Req("PubReg", "{\"PUB_ISPRO\":1,\"username\":\"dan\"}")).find("\"statusCode\":0"), std::string::npos);
}

// A whole run of every request type; the output holds no UUID, token, key
// or template bytes.
TEST_F(AsmEndToEnd, WholeRunLogsNoSecrets) {
  // Readable characters, so a log that prints the raw bytes is caught just like one that prints
  // Base64 or hex.
  const Bytes uuid = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', '7', '7'};
  const std::string dhKey = "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011";
  const std::string random = GetRandomStr(true);
  ::testing::internal::CaptureStdout();
  Run(Req("GetInfo"));
  Register(kAppID, "alice");
  Run(ReqTop("GetRegistrations", std::string("\"appID\":\"") + kAppID + "\""));
  // Read while the registration exists, since Deregister needs it at the end. With no registration
  // at(0) throws instead of reading past the list.
  const Bytes keyID = uaf_->Registrations().at(0).keyId;
  sim_->Press(kFinger);
  Run(Req("Authenticate", std::string("{\"appID\":\"") + kAppID + "\",\"finalChallenge\":\"" + kChallenge +
                              "\",\"keyIDs\":[\"" + Base64Url(keyID) + "\"]}"));
  Run(ReqTop("SetUUID", "\"UUID\":\"" + Base64(uuid) + "\""));
  Run(Req("GetUUID"));
  Run(ReqTop("SetExtData", "\"extData\":\"" + Base64(uuid) + "\""));
  Run(Req("GetExtData"));
  Run(Req("QuerryRegistrations"));
  Run(Req("OtpGenKey", "{\"username\":\"alice\"}"));
  Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":0,\"OTP_DhKey\":\"" + dhKey + "\",\"OTP_RANDOM\":\"" + random + "\"}"));
  // The answer is kept to prove later that the key really went through the library while the
  // output was captured.
  const std::string fetched = Run(Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":1,\"OTP_RANDOM\":\"" + random + "\"}"));
  sim_->Press(kFinger);
  Run(Req("OtpSign", "{\"OTP_DATA\":\"1\"}"));
  for (int i = 0; i < 5; ++i) sim_->Press(kFinger + 1);
  const std::string pub = Run(Req("PubReg", "{\"PUB_ISPRO\":0,\"username\":\"dan\"}"));
  const Bytes sealed = Node(PubAssertion(pub), tag::kPubEncryptedFeature);
  const std::string dec = Run(Req("PubDecFp", "{\"PUB_ENCFPDATA\":\"" + Base64Url(sealed) + "\",\"username\":\"dan\"}"));
  Run(Req("PubSign", "{\"PUB_FPHASH\":\"AA==\",\"finalChallenge\":\"AA\",\"username\":\"dan\"}"));
  Run(Req("Deregister", std::string("{\"appID\":\"") + kAppID + "\",\"keyID\":\"" + Base64Url(keyID) + "\"}"));
  Run(Req("ResetDevice"));
  // The capture has to end before the first ASSERT below, because a failing ASSERT leaves the test
  // body at once.
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Without these two checks a run whose requests all failed would also print no secrets and pass.
  ASSERT_NE(fetched.find(dhKey), std::string::npos) << fetched;
  ASSERT_NE(dec.find("\"statusCode\":0"), std::string::npos) << dec;
  const Bytes feature = fpsim::Simulator::MakeTemplate(kFinger + 1);
  // Parts of the template are searched, so a shortened dump is found too. This slice is bytes 8 to
  // 39; the Base64 slice below, 40 characters from position 8, covers bytes 6 to 35.
  const Bytes featureBody(feature.begin() + 8, feature.begin() + 40);
  // Rebuilds the access token as the SM3 of the appID, "CallerID", the bytes of asm_token and
  // "DEDODUD", in that order. If the library's recipe changes, this must follow, or the search is
  // for a value that never occurs.
  Bytes tokenInput(kAppID, kAppID + sizeof kAppID - 1);
  for (char c : std::string("CallerID")) tokenInput.push_back(static_cast<uint8_t>(c));
  const Bytes tokenBytes = Hex(asm_token);
  tokenInput.insert(tokenInput.end(), tokenBytes.begin(), tokenBytes.end());
  for (char c : std::string("DEDODUD")) tokenInput.push_back(static_cast<uint8_t>(c));
  const Bytes khAccessToken = OpensslSm3(tokenInput);
  // An empty list shows that the closing requests of the run took effect.
  ASSERT_EQ(uaf_->Registrations().size(), 0u);
  // The values are listed in the forms a log line could give them, long ones cut to a prefix so
  // that a truncated dump still matches: 32 hex digits are the first 16 token bytes.
  const std::string secrets[] = {
      "password-77", Base64(uuid), HexOf(uuid), dhKey, HexOf(khAccessToken), Base64(khAccessToken),
      Base64Url(khAccessToken), asm_token, HexOf(tokenBytes).substr(0, 32), Base64(feature).substr(8, 40),
      HexOf(featureBody), Base64Url(sealed).substr(0, 40), HexOf(sealed).substr(0, 40), random,
  };
  // An empty entry would be found at position 0 and fail, so a sealed feature that never arrived
  // cannot pass unnoticed.
  for (const std::string& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << "output holds " << s;
}

}  // namespace
}  // namespace asmops
