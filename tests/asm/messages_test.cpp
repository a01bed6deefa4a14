// The message classes: every answer byte-exact inside the answer envelope,
// the argument readers against the reading rules, and both directions of
// each class agreeing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/asm/AsmVectors.h"
#include "uafcore/asm/ASMRequest.h"
#include "uafcore/asm/GetInfoOut.h"
#include "uafcore/asm/MessageRead.h"
#include "uafcore/asm/OperationMessages.h"
#include "uafcore/asm/VendorMessages.h"
#include "utils/Json.h"

using namespace vesk::asmapi;
using Descriptor = DisplayPNGCharacteristicsDescriptor;

namespace {

// The answer text the dispatcher writes for a status and a result message
// (none: no result).
std::string Answer(int16_t status, IAuthenticator* result) {
  ASMResponse response;
  response.statusCode = status;
  // The return value is not looked at. When a message refuses to serialize, responseData stays
  // empty and the envelope writes null, so a result that fails and a missing result look the same
  // apart from the status.
  if (result != nullptr) result->Serialize(response.responseData);
  std::string out;
  response.Serialize(out);
  return out;
}

// Sets the same values as the record of the same name in the description tests, except that
// hashAlgorithmName keeps its default. The expected GetInfo answer with two records depends on
// these values.
AuthenticatorInfo MouseInfo() {
  AuthenticatorInfo info;
  info.authenticatorIndex = 1;
  info.asmVersions.push_back(ASMVersion(1, 0));
  info.aaid = "7E21#0C4B";
  info.assertionScheme = "UAFV1TLV";
  info.authenticationAlgorithm = 7;
  info.attestationTypes = {15879, 15880};
  info.userVerification = 2;
  // 0x8000 is 32768, one more than int16_t can hold, so the conversion gives -32768.
  info.keyProtection = static_cast<int16_t>(0x8000);
  info.matcherProtection = 4;
  info.attachmentHint = 2;
  info.isRoamingAuthenticator = true;
  info.supportedExtensionIDs = {"vesk asm api"};
  info.tcDisplay = 3;
  info.tcDisplayContentType = "image/png";
  info.tcDisplayPNGCharacteristics.push_back(Descriptor::getDefaultPNGDescriptor());
  info.title = "Fingerprint";
  info.description = "Mouse \"M1\"";
  info.deviceID = "SN0001";
  info.isDataFull = true;
  info.akVersion = 258;
  info.icon = "data:,";
  return info;
}

// One answer: build creates the message, fills it and returns the complete envelope text, so each
// row works on an object of its own.
struct AnswerCase {
  const char* name;
  std::function<std::string()> build;
  const char* expected;
};

// Compares whole texts, so key order, null results and the final newline count as much as the
// values do.
TEST(AsmAnswers, EveryAnswerIsByteExact) {
  const AnswerCase cases[] = {
      {"getinfo default record",
       [] {
         GetInfoOut m;
         m.authenticators.push_back(AuthenticatorInfo());
         return Answer(0, &m);
       },
       asmvectors::kAnswerGetInfoDefault},
      {"getinfo two records nest twice",
       [] {
         GetInfoOut m;
         // Each record brings an "Authenticators" array of its own inside the array of the
         // message. GetInfoReadsRecordsOneLevelDeep shows the consequence: this form cannot be
         // read back by the same class.
         m.authenticators = {AuthenticatorInfo(), MouseInfo()};
         return Answer(0, &m);
       },
       asmvectors::kAnswerGetInfoTwo},
      {"getinfo without records is null",
       [] {
         // With no records Serialize fails and writes nothing, so the answer carries null next to
         // status 1.
         GetInfoOut m;
         return Answer(1, &m);
       },
       asmvectors::kAnswerNullStatus1},
      {"no result", [] { return Answer(0, nullptr); }, asmvectors::kAnswerNullStatus0},
      {"finger state passed through", [] { return Answer(5103, nullptr); }, asmvectors::kAnswerNullFingerState},
      {"register",
       [] {
         RegisterOut m;
         m.assertion = "AT8AAAA";
         m.assertionScheme = "UAFV1TLV";
         return Answer(0, &m);
       },
       asmvectors::kAnswerRegister},
      {"authenticate with empty texts",
       [] {
         AuthenticateOut m;
         return Answer(0, &m);
       },
       asmvectors::kAnswerAuthenticateEmpty},
      {"registrations empty",
       [] {
         GetRegistrationsOut m;
         return Answer(0, &m);
       },
       asmvectors::kAnswerRegistrationsEmpty},
      {"registrations of two applications",
       [] {
         GetRegistrationsOut m;
         // The appReg member is a buffer that is filled for one application at a time. Clearing it
         // before each application keeps the keys, user names and finger indexes of one from
         // showing up under the next.
         m.appReg.ClearBuff();
         m.appReg.setKeyIDtoObject("https://rp.example/app", "a2V5MQ", "alice", "AQ==");
         m.appReg.setKeyIDtoObject("https://rp.example/app", "a2V5Mg", "bob", "Ag==");
         // push_back stores a copy, so the ClearBuff that follows does not touch the entry already
         // in the list.
         m.appRegs.push_back(m.appReg);
         m.appReg.ClearBuff();
         m.appReg.setKeyIDtoObject("https://other", "a2V5Mw", "carol", "Aw==");
         m.appRegs.push_back(m.appReg);
         return Answer(0, &m);
       },
       asmvectors::kAnswerRegistrations},
      {"uuid empty",
       [] {
         // An empty UUID is still written, as {"UUID":""}; the key is not dropped.
         GetUUIDOut m;
         return Answer(0, &m);
       },
       asmvectors::kAnswerGetUUIDEmpty},
      {"ext data",
       [] {
         GetDataOut m;
         m.extData = "AAEC";
         return Answer(0, &m);
       },
       asmvectors::kAnswerGetExtData},
      {"otp key",
       [] {
         OTPGenKey m;
         // The class serves for both the argument and the answer. The username belongs to the
         // argument side, and the marker text would appear in the output if it leaked into the
         // answer.
         m.username = "not written";
         m.pubKey = "1234567890";
         return Answer(0, &m);
       },
       asmvectors::kAnswerOtpGenKey},
      {"otp dh key",
       [] {
         OTPGetDhKey m;
         m.opt = 1;
         // Another argument that must not reach the answer. The dhKey below differs, as it is read
         // from arguments as well as written.
         m.random = "not written";
         m.dhKey = "0A1B";
         return Answer(0, &m);
       },
       asmvectors::kAnswerOtpDhKey},
      {"otp sign with empty texts",
       [] {
         OTPSign m;
         m.data = "not written";
         return Answer(0, &m);
       },
       asmvectors::kAnswerOtpSignEmpty},
      {"pub reg",
       [] {
         PubFpReg m;
         m.username = "u";
         m.isPro = 1;
         m.aliasName = "left";
         m.assertion = "AQID";
         return Answer(0, &m);
       },
       asmvectors::kAnswerPubReg},
      {"pub dec",
       [] {
         PubDecFpData m;
         // The encrypted input is an argument only, so the answer must carry fpData without it.
         m.encFpData = "not written";
         m.fpData = "ZmVhdA";
         return Answer(0, &m);
       },
       asmvectors::kAnswerPubDecFp},
      {"pub sign",
       [] {
         PubSignData m;
         m.username = "u";
         m.finalChallenge = "fc";
         m.fpHash = "aGFzaA";
         m.assertion = "c2ln";
         return Answer(0, &m);
       },
       asmvectors::kAnswerPubSign},
  };
  // The comparison is not fatal, so one run reports every answer that differs, each under its row
  // name.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build(), c.expected);
  }
}

// A list without records is reported as 1 by Serialize but as 2 by CreateJsonObject, so callers
// cannot treat the two codes alike. The output string keeps its old content, so a caller has to
// look at the return value before using it.
TEST(AsmMessages, SerializeFailureLeavesTheOutputAlone) {
  GetInfoOut empty;
  std::string out = "kept";
  EXPECT_EQ(empty.Serialize(out), 1);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(empty.CreateJsonObject(), 2);
}

TEST(AsmMessages, ArgumentClassesWriteTheirKeys) {
  RegisterIn reg;
  std::string out;
  ASSERT_EQ(reg.Serialize(out), 0);
  EXPECT_EQ(out, "{\"appID\":\"\",\"attestationType\":0,\"finalChallenge\":\"\",\"username\":\"\"}\n");
  // Negative values are written with their sign, not as the unsigned 65534.
  reg.attestationType = static_cast<int16_t>(-2);
  reg.Serialize(out);
  EXPECT_EQ(out, "{\"appID\":\"\",\"attestationType\":-2,\"finalChallenge\":\"\",\"username\":\"\"}\n");

  AuthenticateIn auth;
  auth.appID = "a";
  auth.finalChallenge = "fc";
  // Empty texts are written, as in the register case above, but the empty keyIDs and transaction
  // lists get no key at all.
  auth.Serialize(out);
  EXPECT_EQ(out, "{\"appID\":\"a\",\"finalChallenge\":\"fc\"}\n");

  AuthenticateIn::Transaction plain;
  plain.contentType = "text/plain";
  plain.content = "UGF5";
  AuthenticateIn::Transaction png;
  png.contentType = "image/png";
  png.content = "iVBO";
  png.tcDisplayPNGCharacteristics = Descriptor(200, 400, 1, 3, 0, 0, 0);
  // Left without a content type to show that the descriptor members are omitted only for
  // "text/plain": this one writes all seven numbers as 0.
  AuthenticateIn::Transaction untyped;
  auth.keyIDs = {"k1"};
  auth.transaction = {plain, png, untyped};
  // The descriptor numbers are written beside content and contentType in the same object, not
  // nested under a key of their own. The appID and challenge come from the earlier use of auth.
  auth.Serialize(out);
  EXPECT_EQ(out,
            "{\"appID\":\"a\",\"finalChallenge\":\"fc\",\"keyIDs\":[\"k1\"],\"transaction\":["
            "{\"content\":\"UGF5\",\"contentType\":\"text/plain\"},"
            "{\"bitDepth\":1,\"colourType\":3,\"compression\":0,\"content\":\"iVBO\",\"contentType\":\"image/png\","
            "\"filter\":0,\"height\":400,\"interlace\":0,\"width\":200},"
            "{\"bitDepth\":0,\"colourType\":0,\"compression\":0,\"content\":\"\",\"contentType\":\"\",\"filter\":0,"
            "\"height\":0,\"interlace\":0,\"width\":0}]}\n");

  DeregisterIn dereg;
  dereg.keyID = "k";
  dereg.Serialize(out);
  EXPECT_EQ(out, "{\"appID\":\"\",\"keyID\":\"k\"}\n");
}

TEST(AsmMessages, CertificateMessages) {
  QuerryCertOut cert;
  // The line breaks of the certificate text must come out as \n escapes inside the JSON string.
  cert.userCert.setCerttoObject("-----BEGIN CERTIFICATE-----\nMIIB\n");
  std::string out;
  ASSERT_EQ(cert.Serialize(out), 0);
  EXPECT_EQ(out, "{\"userCert\":\"-----BEGIN CERTIFICATE-----\\nMIIB\\n\"}\n");
  Json::Value v(Json::objectValue);
  // The inner class writes its text under "certInfo", while the surrounding message uses
  // "userCert" for it.
  QuerryCertOut::AppQuerryCert("c").Serialize(v);
  EXPECT_EQ(vesk::json::Write(v), "{\"certInfo\":\"c\"}\n");

  StoreCertIn store;
  QuerryCertIn query;
  // These two argument classes put none of their members into the output. What they write is the
  // bare root: null before a read and {} after an object was read.
  store.Serialize(out);
  EXPECT_EQ(out, "null\n");
  query.Serialize(out);
  EXPECT_EQ(out, "null\n");

  ASSERT_EQ(store.Initialize(R"({"keyID":"k","appID":"a","serverCount":3,"certPem":"pem"})"), 0);
  EXPECT_EQ(store.keyID, "k");
  EXPECT_EQ(store.appID, "a");
  EXPECT_EQ(store.certPem, "pem");
  // An object root from the read keeps its type.
  store.Serialize(out);
  EXPECT_EQ(out, "{}\n");
  // The missing serverCount throws after appID has been stored and before certPem is read, which
  // fixes the reading order.
  StoreCertIn noCount;
  EXPECT_THROW(noCount.Initialize(R"({"keyID":"k","appID":"a","certPem":"pem"})"), MessageReadError);
  EXPECT_EQ(noCount.appID, "a");
  EXPECT_TRUE(noCount.certPem.empty());
  ASSERT_EQ(query.Initialize(R"({"keyID":"q"})"), 0);
  EXPECT_EQ(query.keyID, "q");
  // A number where the certificate text belongs is not refused by this answer class, unlike the
  // argument classes, where a number in a text member throws.
  EXPECT_EQ(cert.Initialize(R"({"userCert":5})"), 0);
}

// One argument read: the args text, whether it reads, and a check.
struct ReadCase {
  const char* name;
  // A factory instead of an object, so each row reads into a fresh message and nothing carries
  // over.
  std::function<std::unique_ptr<IAuthenticator>()> make;
  const char* args;
  bool ok;
  // May be null. It also runs after a refused read, where it shows what had been stored before the
  // exception.
  std::function<bool(IAuthenticator&)> check;
};

// Builds the factory for a row. The lambda captures nothing, and its unique_ptr<T> converts to a
// pointer to the common base class, which lets rows of different classes share one table.
template <typename T>
std::function<std::unique_ptr<IAuthenticator>()> Make() {
  return [] { return std::make_unique<T>(); };
}

// Wraps a check on the concrete class so that it accepts the base class. The static_cast is not
// verified at run time, so T must be the same class that Make uses in that row; a mismatch
// compiles but has undefined behaviour.
template <typename T>
std::function<bool(IAuthenticator&)> Check(std::function<bool(const T&)> f) {
  return [f](IAuthenticator& m) { return f(static_cast<const T&>(m)); };
}

TEST(AsmMessages, ArgumentReadingRules) {
  // Integers such as attestationType, OTP_DHKEYOPT and PUB_ISPRO must be present, though null
  // reads as 0. Texts may be absent, accept booleans and refuse numbers, arrays and objects. Lists
  // that are not arrays read as empty, but a wrong element inside an array is refused. Keys that a
  // class does not read are ignored whatever their type, which is why "username":7 does no harm to
  // a deregister request.
  const ReadCase cases[] = {
      {"register", Make<RegisterIn>(), R"({"appID":"a","username":"u","finalChallenge":"f","attestationType":15879})",
       true, Check<RegisterIn>([](const RegisterIn& m) {
         return m.appID == "a" && m.username == "u" && m.finalChallenge == "f" && m.attestationType == 15879;
       })},
      {"register without attestation type", Make<RegisterIn>(), R"({"appID":"a"})", false,
       Check<RegisterIn>([](const RegisterIn& m) { return m.appID == "a"; })},
      {"register attestation type null", Make<RegisterIn>(), R"({"attestationType":null})", true,
       Check<RegisterIn>([](const RegisterIn& m) { return m.attestationType == 0; })},
      {"register attestation type string", Make<RegisterIn>(), R"({"attestationType":"15879"})", false, nullptr},
      // Refused rather than wrapped onto 1.
      {"register attestation type 65537", Make<RegisterIn>(), R"({"attestationType":65537})", false, nullptr},
      {"register appID number", Make<RegisterIn>(), R"({"appID":1,"attestationType":0})", false, nullptr},
      {"register boolean texts", Make<RegisterIn>(), R"({"username":true,"attestationType":false})", true,
       Check<RegisterIn>([](const RegisterIn& m) { return m.username == "true" && m.attestationType == 0; })},
      {"authenticate", Make<AuthenticateIn>(), R"({"appID":"a","keyIDs":["k1","k2"]})", true,
       Check<AuthenticateIn>([](const AuthenticateIn& m) {
         // Two keys are given, and the members without a key stay empty without an error.
         return m.appID == "a" && m.keyIDs == std::vector<std::string>{"k1", "k2"} && m.finalChallenge.empty() &&
                m.transaction.empty();
       })},
      {"authenticate ignores other requests' keys", Make<AuthenticateIn>(),
       R"({"username":5,"attestationType":"x","keyID":[]})", true, nullptr},
      {"authenticate keyIDs not an array", Make<AuthenticateIn>(), R"({"keyIDs":"k1","transaction":{}})", true,
       Check<AuthenticateIn>([](const AuthenticateIn& m) { return m.keyIDs.empty() && m.transaction.empty(); })},
      {"authenticate keyID element number", Make<AuthenticateIn>(), R"({"keyIDs":["k1",2]})", false, nullptr},
      {"authenticate plain transaction", Make<AuthenticateIn>(),
       R"({"transaction":[{"contentType":"text/plain","content":"UGF5","width":200}]})", true,
       Check<AuthenticateIn>([](const AuthenticateIn& m) {
         // The width of 200 in the text is ignored for "text/plain", so the descriptor keeps its
         // default of 0.
         return m.transaction.size() == 1 && m.transaction[0].content == "UGF5" &&
                m.transaction[0].tcDisplayPNGCharacteristics.width == 0;
       })},
      {"authenticate png transaction", Make<AuthenticateIn>(),
       R"({"transaction":[{"contentType":"image/png","content":"iVBO","width":200,"height":400}]})", true,
       Check<AuthenticateIn>([](const AuthenticateIn& m) {
         // Only width and height are given. The other descriptor numbers are optional and read as
         // 0, and the palette stays empty.
         const Descriptor& d = m.transaction[0].tcDisplayPNGCharacteristics;
         return d.width == 200 && d.height == 400 && d.bitDepth == 0 && d.colourType == 0 && d.compression == 0 &&
                d.filter == 0 && d.interlace == 0 && d.plte.empty();
       })},
      {"authenticate transaction element not an object", Make<AuthenticateIn>(), R"({"transaction":[5]})", false,
       nullptr},
      {"authenticate transaction content number", Make<AuthenticateIn>(), R"({"transaction":[{"content":5}]})",
       false, nullptr},
      {"deregister", Make<DeregisterIn>(), R"({"appID":"a","keyID":"k","username":7})", true,
       Check<DeregisterIn>([](const DeregisterIn& m) { return m.appID == "a" && m.keyID == "k"; })},
      {"deregister keyID array", Make<DeregisterIn>(), R"({"appID":"a","keyID":["k"]})", false,
       Check<DeregisterIn>([](const DeregisterIn& m) { return m.appID == "a" && m.keyID.empty(); })},
      {"otp gen key", Make<OTPGenKey>(), R"({"username":"alice","OTP_PUBKEY":5})", true,
       Check<OTPGenKey>([](const OTPGenKey& m) { return m.username == "alice" && m.pubKey.empty(); })},
      {"otp dh key opt only", Make<OTPGetDhKey>(), R"({"OTP_DHKEYOPT":1})", true,
       Check<OTPGetDhKey>([](const OTPGetDhKey& m) { return m.opt == 1 && m.random.empty() && m.dhKey.empty(); })},
      {"otp dh key opt true", Make<OTPGetDhKey>(), R"({"OTP_DHKEYOPT":true,"OTP_RANDOM":"r","OTP_DhKey":"k"})", true,
       Check<OTPGetDhKey>([](const OTPGetDhKey& m) { return m.opt == 1 && m.random == "r" && m.dhKey == "k"; })},
      {"otp dh key without opt", Make<OTPGetDhKey>(), R"({"OTP_RANDOM":"r"})", false, nullptr},
      {"otp dh key opt string", Make<OTPGetDhKey>(), R"({"OTP_DHKEYOPT":"1"})", false, nullptr},
      {"otp dh key random number", Make<OTPGetDhKey>(), R"({"OTP_DHKEYOPT":2,"OTP_RANDOM":1})", false,
       Check<OTPGetDhKey>([](const OTPGetDhKey& m) { return m.opt == 2; })},
      {"otp sign", Make<OTPSign>(), R"({"OTP_DATA":"123456"})", true,
       Check<OTPSign>([](const OTPSign& m) { return m.data == "123456"; })},
      {"otp sign data object", Make<OTPSign>(), R"({"OTP_DATA":{}})", false, nullptr},
      {"pub reg", Make<PubFpReg>(), R"({"username":"u","PUB_ISPRO":0,"PUB_ALIASNAME":"left"})", true,
       Check<PubFpReg>([](const PubFpReg& m) { return m.username == "u" && m.isPro == 0 && m.aliasName == "left"; })},
      {"pub reg flag null", Make<PubFpReg>(), R"({"PUB_ISPRO":null})", true,
       Check<PubFpReg>([](const PubFpReg& m) { return m.isPro == 0; })},
      {"pub reg flag absent", Make<PubFpReg>(), R"({"username":"u"})", false, nullptr},
      {"pub reg flag array", Make<PubFpReg>(), R"({"PUB_ISPRO":[1]})", false, nullptr},
      {"pub dec", Make<PubDecFpData>(), R"({"username":"u","PUB_ENCFPDATA":"ZW5j"})", true,
       Check<PubDecFpData>([](const PubDecFpData& m) { return m.username == "u" && m.encFpData == "ZW5j"; })},
      {"pub sign", Make<PubSignData>(), R"({"username":"u","finalChallenge":"fc","PUB_FPHASH":"h"})", true,
       Check<PubSignData>([](const PubSignData& m) {
         // The assertion belongs to the answer side, so reading the arguments leaves it empty.
         return m.username == "u" && m.finalChallenge == "fc" && m.fpHash == "h" && m.assertion.empty();
       })},
      {"pub sign hash number", Make<PubSignData>(), R"({"PUB_FPHASH":1})", false, nullptr},
      {"array root is a type error", Make<DeregisterIn>(), "[]", false, nullptr},
      {"null root reads defaults", Make<DeregisterIn>(), "null", true,
       Check<DeregisterIn>([](const DeregisterIn& m) { return m.appID.empty() && m.keyID.empty(); })},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IAuthenticator> m = c.make();
    if (c.ok) {
      // Starts at -1 so that only a value really returned by Initialize can satisfy the comparison
      // with 0.
      int rc = -1;
      ASSERT_NO_THROW(rc = m->Initialize(c.args));
      EXPECT_EQ(rc, 0);
    } else {
      // A member of the wrong type or a missing required integer is reported by exception, not by
      // return code. Callers of Initialize have to handle both ways.
      EXPECT_THROW(m->Initialize(c.args), MessageReadError);
    }
    // Outside the branches on purpose. For example, {"appID":"a"} is refused for its missing
    // attestationType, yet appID must already hold "a".
    if (c.check) {
      EXPECT_TRUE(c.check(*m));
    }
  }
}

// Text that cannot be parsed returns 1 without throwing. Parsing comes before any member is
// stored, so the preset appID survives all three calls.
TEST(AsmMessages, InitializeRefusesEmptyAndNonJson) {
  RegisterIn m;
  m.appID = "kept";
  EXPECT_EQ(m.Initialize(""), 1);
  EXPECT_EQ(m.Initialize("{\"appID\":"), 1);
  // 5000 opening brackets are unfinished as well as deeply nested. The parser has to give up with
  // an ordinary failure instead of exhausting the stack or letting an exception out.
  EXPECT_EQ(m.Initialize(std::string(5000, '[')), 1);
  EXPECT_EQ(m.appID, "kept");
}

TEST(AsmMessages, AnswerClassesReadBackWhatTheyWrite) {
  RegisterOut reg;
  reg.assertion = "A";
  reg.assertionScheme = "S";
  std::string text;
  reg.Serialize(text);
  RegisterOut regBack;
  ASSERT_EQ(regBack.Initialize(text), 0);
  EXPECT_EQ(regBack.assertion, "A");
  EXPECT_EQ(regBack.assertionScheme, "S");

  AuthenticateIn auth;
  auth.appID = "a";
  auth.keyIDs = {"k1", "k2"};
  auth.finalChallenge = "f";
  AuthenticateIn::Transaction t;
  t.contentType = "image/png";
  t.tcDisplayPNGCharacteristics = Descriptor::getDefaultPNGDescriptor();
  auth.transaction = {t};
  // The text from the first write goes through a read and a second write. Comparing the two texts
  // covers the nested transaction without listing its members.
  auth.Serialize(text);
  AuthenticateIn authBack;
  ASSERT_EQ(authBack.Initialize(text), 0);
  std::string again;
  authBack.Serialize(again);
  EXPECT_EQ(again, text);

  GetRegistrationsOut regs;
  // Fills four members, but only appID and keyIDs return when the text is read. The user names are
  // therefore lost in a round trip, as the check on userNames confirms.
  regs.appReg.setKeyIDtoObject("app", "k1", "alice", "AQ==");
  regs.appRegs.push_back(regs.appReg);
  regs.Serialize(text);
  GetRegistrationsOut regsBack;
  ASSERT_EQ(regsBack.Initialize(text), 0);
  ASSERT_EQ(regsBack.appRegs.size(), 1u);
  EXPECT_EQ(regsBack.appRegs[0].appID, "app");
  EXPECT_EQ(regsBack.appRegs[0].keyIDs, std::vector<std::string>{"k1"});
  EXPECT_TRUE(regsBack.appRegs[0].userNames.empty());  // not read
  // An absent or null list gives the return code 2, while a value of another type throws. An empty
  // result and a malformed one therefore reach the caller by different routes.
  EXPECT_EQ(GetRegistrationsOut().Initialize("{}"), 2);
  EXPECT_EQ(GetRegistrationsOut().Initialize(R"({"appRegs":null})"), 2);
  EXPECT_THROW(GetRegistrationsOut().Initialize(R"({"appRegs":"x"})"), MessageReadError);

  GetUUIDOut uuid;
  // A number is tolerated here and leaves the member empty, whereas the argument classes throw for
  // a number in a text.
  EXPECT_EQ(uuid.Initialize(R"({"UUID":5})"), 0);
  EXPECT_TRUE(uuid.UUID.empty());
}

// Initialize expects the records directly inside "Authenticators". Serialize wraps each one in a
// further object with an array of the same name, so the two directions do not mirror each other.
TEST(AsmMessages, GetInfoReadsRecordsOneLevelDeep) {
  GetInfoOut info;
  // A root without the "Authenticators" key is reported as 2, not by an exception.
  EXPECT_EQ(info.Initialize("{}"), 2);
  ASSERT_EQ(info.Initialize(std::string("{\"Authenticators\":[") + asmvectors::kMouseDescription + "]}"), 0);
  ASSERT_EQ(info.authenticators.size(), 1u);
  EXPECT_EQ(info.authenticators[0].aaid, "7E21#0C4B");
  // The nested form it writes lacks the required integers one level down.
  GetInfoOut nested;
  EXPECT_EQ(nested.Initialize(asmvectors::kAnswerGetInfoDefault), 2);  // the envelope has no "Authenticators"
  GetInfoOut written;
  written.authenticators.push_back(AuthenticatorInfo());
  std::string text;
  // Confirms that the write succeeded, so that the exception below can only come from reading.
  ASSERT_EQ(written.Serialize(text), 0);
  EXPECT_THROW(nested.Initialize(text), MessageReadError);
}

// The key, user name and finger index passed in one call go to the same position of three lists.
// ClearBuff has to empty all three together, otherwise k3 would end up beside the name or index of
// another key.
TEST(AsmMessages, AppRegistrationBuffer) {
  GetRegistrationsOut::AppRegistration reg;
  reg.setKeyIDtoObject("a1", "k1", "u1", "f1");
  reg.setKeyIDtoObject("a1", "k2", "u2", "f2");
  reg.ClearBuff();
  EXPECT_EQ(reg.setKeyIDtoObject("a2", "k3", "u3", "f3"), 0);
  EXPECT_EQ(reg.appID, "a2");
  EXPECT_EQ(reg.keyIDs, std::vector<std::string>{"k3"});
  EXPECT_EQ(reg.userNames, std::vector<std::string>{"u3"});
  EXPECT_EQ(reg.fpIndexArray, std::vector<std::string>{"f3"});

  // Built from an application and one key, without user names or finger indexes. The text then has
  // only appID and keyIDs; no empty lists are written for the rest.
  const GetRegistrationsOut::AppRegistration one("app", "key");
  Json::Value v(Json::objectValue);
  one.Serialize(v);
  EXPECT_EQ(vesk::json::Write(v), "{\"appID\":\"app\",\"keyIDs\":[\"key\"]}\n");
}

TEST(AsmMessages, SerializeStartsFromAnEmptyRoot) {
  // A non-object root from an earlier read does not leak into the output.
  GetUUIDOut m;
  // This answer class accepts an array root with 0, while DeregisterIn throws for one.
  ASSERT_EQ(m.Initialize("[1,2]"), 0);
  std::string out;
  ASSERT_EQ(m.Serialize(out), 0);
  EXPECT_EQ(out, "{\"UUID\":\"\"}\n");
  // The unknown key "other" is accepted by the read but must be gone from the next text, because
  // the output is built from the members and not from the root that was read.
  ASSERT_EQ(m.Initialize("{\"UUID\":\"x\",\"other\":1}"), 0);
  // Changed after the read, so the output must show "y" and not the "x" from the parsed text.
  m.UUID = "y";
  m.Serialize(out);
  EXPECT_EQ(out, "{\"UUID\":\"y\"}\n");
}

}  // namespace
