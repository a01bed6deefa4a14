// The standard operations end to end: GetInfo, Register, Authenticate,
// Deregister, GetRegistrations, the rejected requests and the device
// lifecycle of each request.
#include <thread>

#include "AsmOpsFixture.h"
#include "authcmd/AuthCmdVectors.h"
#include "uafcore/asm/ASMEntry.h"
#include "uafcore/asm/Authenticator.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace asmops {
namespace {

namespace v = authcmd_vectors;

// Declared as an array, not a pointer, so that sizeof less one gives the length without the
// closing NUL where the tests build the expected bytes.
constexpr char kAppID[] = "https://rp.example/app";
constexpr char kChallenge[] = "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS9hcHAifQ";
// Key ID FB FF of the vectors' Register answer, and its URL-safe Base64.
constexpr char kKeyIdText[] = "-_8";

// The application ID is pasted into the JSON without escaping, so a quote or backslash in app
// would break the request. The attestation type 15879 is 0x3E07, which the command must carry as
// the bytes 07 3E.
std::string RegisterArgs(const std::string& app = kAppID) {
  return std::string("{\"appID\":\"") + app + "\",\"attestationType\":15879,\"finalChallenge\":\"" + kChallenge +
         "\",\"username\":\"alice\"}";
}

// keyIDs is the raw inside of the JSON array: the caller supplies the quotes and commas, and an
// empty string gives an empty list. That lets a test pass several IDs, blank ones or none.
std::string AuthenticateArgs(const std::string& keyIDs) {
  return std::string("{\"appID\":\"") + kAppID + "\",\"finalChallenge\":\"" + kChallenge + "\",\"keyIDs\":[" +
         keyIDs + "]}";
}

// Rebuilds the expected token with openssl instead of the library's own code. The digest runs over
// application ID, caller, the bytes of asm_token decoded from hex, and persona, in that order;
// changing the order changes every expected token. asm_token is read at call time, so the result
// follows its current value.
Bytes KhAccessToken(const std::string& app) {
  Bytes in(app.begin(), app.end());
  const std::string caller = "CallerID", persona = "DEDODUD";
  in.insert(in.end(), caller.begin(), caller.end());
  const Bytes token = Hex(asm_token);
  in.insert(in.end(), token.begin(), token.end());
  in.insert(in.end(), persona.begin(), persona.end());
  return OpensslSm3(in);
}

// These are the characters of the challenge as they stand in the request, not Base64-decoded; the
// digest in the command is expected over exactly this text.
Bytes Challenge() { return Bytes(kChallenge, kChallenge + sizeof kChallenge - 1); }

// A Register answer that carries only the given status word.
Bytes StatusAnswer(uint16_t command, uint16_t status) {
  // An answer's tag is the command's plus 0x200, so 0x3402 is answered by 0x3602. The status goes
  // in low byte first: 0x8001 becomes 01 80.
  return v::El(static_cast<uint16_t>(command + 0x200),
               v::El(0x2808, {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)}));
}

using AsmGetInfo = AsmOpsTest;

// The answer is compared as a whole, so member order, the nested Authenticators arrays and the
// closing newline are all part of what callers get. No finger is stored, hence isUserEnrolled
// false.
TEST_F(AsmGetInfo, AnswersTheDescriptionAndCachesIt) {
  Answer(v::kGetInfoAnswer);
  const std::string answer = Run(Req("GetInfo"));
  EXPECT_EQ(answer,
            "{\"responseData\":{\"Authenticators\":[{\"Authenticators\":[{\"aaid\":\"7E21#0C4B\","
            "\"akVersion\":258,\"asmVersions\":[{\"major\":1,\"minor\":0}],\"assertionScheme\":\"UAFV1TLV\","
            "\"attachmentHint\":0,\"attestationTypes\":[15879,15880],\"authenticationAlgorithm\":7,"
            "\"authenticatorIndex\":0,\"description\":\"\",\"deviceID\":\"VESK-FPSIM-0001-\","
            "\"hasSettings\":false,\"icon\":\"\",\"isDataFull\":false,\"isRoamingAuthenticator\":true,"
            "\"isSecondFactorOnly\":true,\"isUserEnrolled\":false,\"keyProtection\":1,\"matcherProtection\":2,"
            "\"supportedExtensionIDs\":[\"vesk asm api\",\"ext\"],\"tcDisplay\":1,"
            "\"tcDisplayContentType\":\"text/plain\",\"tcDisplayPNGCharacteristics\":[{\"bitDepth\":1,"
            "\"colourType\":3,\"compression\":0,\"filter\":0,\"height\":400,\"interlace\":0,\"plte\":[{\"b\":0,"
            "\"g\":0,\"r\":200},{\"b\":216,\"g\":216,\"r\":216}],\"width\":200}],\"title\":\"\","
            "\"userVerification\":2}]}]},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  // The command is a bare header: tag 0x3401 low byte first, then a length of zero.
  EXPECT_EQ(Sent()[0], Bytes({0x01, 0x34, 0x00, 0x00}));
  // Read after the request has ended, so this shows that the description outlives the request that
  // fetched it.
  EXPECT_EQ(authenticator.cachedInfo().aaid, "7E21#0C4B");
  EXPECT_FALSE(DeviceOpen());
}

// A failed exchange is not reported here: the status stays 0 and the only hint is the empty aaid.
// isUserEnrolled is still true, so it comes from the templates on the fingerprint device and not
// from the authenticator's answer.
TEST_F(AsmGetInfo, SilentDeviceGivesTheDefaultDescriptionWithStatusZero) {
  sim_->StoreTemplate(kFirstFingerIndex, kFinger);
  Answer({}, fpsim::status::kFailed);
  const std::string answer = Run(Req("GetInfo"));
  EXPECT_NE(answer.find("\"aaid\":\"\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"isUserEnrolled\":true"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"statusCode\":0}\n"), std::string::npos) << answer;
}

using AsmRegister = AsmOpsTest;

// Follows one registration from the JSON arguments to the fields of the command, then from the
// authenticator's assertion back to the JSON answer.
TEST_F(AsmRegister, SendsDigestAndTokenAndAnswersTheAssertion) {
  PrimeDescription();
  EnrolledAndTouch();
  Answer(v::kRegisterAnswer);
  const std::string answer = Run(Req("Register", RegisterArgs()));
  EXPECT_EQ(answer, "{\"responseData\":{\"assertion\":\"" + Base64Url(v::kRegAssertion) +
                        "\",\"assertionScheme\":\"UAFV1TLV\"},\"statusCode\":0}\n");
  // PrimeDescription has already sent one command, so the Register command is the second entry.
  // Tests that do not prime find theirs at index 0.
  ASSERT_EQ(Sent().size(), 2u);
  const Bytes cmd = Sent()[1];
  EXPECT_EQ(OuterTag(cmd), 0x3402);
  // The challenge itself does not travel, only its SM3 digest.
  EXPECT_EQ(Field(cmd, 0x2E0A), OpensslSm3(Challenge()));
  EXPECT_EQ(Field(cmd, 0x2805), KhAccessToken(kAppID));
  EXPECT_EQ(Field(cmd, 0x2804), Bytes(kAppID, kAppID + sizeof kAppID - 1));
  EXPECT_EQ(Field(cmd, 0x2806), Bytes({'a', 'l', 'i', 'c', 'e'}));
  // 15879 is 0x3E07, sent low byte first.
  EXPECT_EQ(Field(cmd, 0x2807), Bytes({0x07, 0x3E}));
  // Field 0x280D carries the authenticator index as a single byte; the GetRegistrations test shows
  // index 3 arriving as 03.
  EXPECT_EQ(Field(cmd, 0x280D), Bytes({0x00}));
  EXPECT_FALSE(DeviceOpen());
}

// Both comparisons are needed: equality alone would pass for a constant token, and inequality
// alone for a random one. Without a primed description the log holds just the three Register
// commands, so an index into Sent() is the round of the loop.
TEST_F(AsmRegister, SameAppSameTokenOtherAppOtherToken) {
  for (const char* app : {"a", "a", "b"}) {
    EnrolledAndTouch();
    Answer(v::kRegisterAnswer);
    Run(Req("Register", RegisterArgs(app)));
  }
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Field(Sent()[0], 0x2805), Field(Sent()[1], 0x2805));
  EXPECT_NE(Field(Sent()[0], 0x2805), Field(Sent()[2], 0x2805));
}

// Authenticator status word -> ASM status, and the answer's form.
TEST_F(AsmRegister, MapsEveryAuthenticatorStatus) {
  // Word 3 becomes 7, 5 becomes 3, and both 16 and 29 become 22; the other words listed fall to
  // the general status 1. 0x8001 has its top bit set, so it would be negative if read as a signed
  // 16-bit value, and it still must map to 1.
  const struct {
    uint16_t word;
    int status;
  } cases[] = {{3, 7}, {5, 3}, {16, 22}, {29, 22}, {1, 1}, {2, 1}, {4, 1}, {30, 1}, {0x8001, 1}};
  for (const auto& c : cases) {
    // Register sends its command only after a matching touch, so each round needs a new touch as
    // well as a new answer.
    EnrolledAndTouch();
    Answer(StatusAnswer(0x3402, c.word));
    EXPECT_EQ(Run(Req("Register", RegisterArgs())),
              "{\"responseData\":null,\"statusCode\":" + std::to_string(c.status) + "}\n")
        << "word " << c.word;
  }
}

// Status 0 from the authenticator is not enough for success: the answer must also have the right
// tag and a readable assertion. Each of these cases must end as status 1 with a null result, never
// as an empty assertion under status 0.
TEST_F(AsmRegister, FailuresThatAreNotSuccess) {
  const struct {
    const char* what;
    // The unparseable assertion is a single byte, too short for the four bytes of tag and length
    // that open an element. The wrong tag is 0x3603, the answer to Authenticate, where Register
    // expects 0x3602.
    Bytes answer;
    // The transport's own result, separate from the status word inside the answer; with kFailed
    // there is no answer to look into.
    uint8_t tunnel;
  } cases[] = {
      {"status 0 without assertion", StatusAnswer(0x3402, 0), fpsim::status::kOk},
      {"assertion element not parseable after status 0",
       v::El(0x3602, v::Cat({v::kStatusOk, v::El(0x280F, {0x01})})), fpsim::status::kOk},
      {"wrong answer tag", StatusAnswer(0x3403, 0), fpsim::status::kOk},
      {"empty answer", {}, fpsim::status::kOk},
      {"tunnel failure", {}, fpsim::status::kFailed},
  };
  for (const auto& c : cases) {
    EnrolledAndTouch();
    Answer(c.answer, c.tunnel);
    EXPECT_EQ(Run(Req("Register", RegisterArgs())), "{\"responseData\":null,\"statusCode\":1}\n") << c.what;
  }
}

// Covers the refusals that come before the finger is asked for. No touch is queued, so a request
// that got as far as the matcher would have nothing to match.
TEST_F(AsmRegister, RefusedBeforeAnythingIsSent) {
  const struct {
    const char* what;
    std::string args;
    // The simulator is not reset between the cases, so a stored template stays for the following
    // ones. The case without a finger therefore has to come first in the table.
    bool enrolled;
    int status;
  } cases[] = {
      {"no finger enrolled", RegisterArgs(), false, 18},
      {"no username", "{\"appID\":\"a\",\"attestationType\":1,\"finalChallenge\":\"c\"}", true, 1},
      {"no appID", "{\"attestationType\":1,\"finalChallenge\":\"c\",\"username\":\"u\"}", true, 1},
      {"no challenge", "{\"appID\":\"a\",\"attestationType\":1,\"username\":\"u\"}", true, 1},
      // The KHAccessToken's work area holds an application ID of 209 bytes.
      {"application ID too long", RegisterArgs(std::string(210, 'a')), true, 1},
  };
  for (const auto& c : cases) {
    if (c.enrolled) sim_->StoreTemplate(kFirstFingerIndex, kFinger);
    EXPECT_EQ(Run(Req("Register", c.args)),
              "{\"responseData\":null,\"statusCode\":" + std::to_string(c.status) + "}\n")
        << c.what;
  }
  // Status 1 is also what a failed exchange gives, so only the empty command log shows that the
  // requests were stopped beforehand.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(sim_->PendingEvents(), 0u);
}

// The accepting side of the limit: 209 bytes pass here and 210 are refused in the test above.
// Comparing the token over the full ID also shows that nothing was cut off.
TEST_F(AsmRegister, LongestApplicationIdThatFitsIsSent) {
  EnrolledAndTouch();
  Answer(v::kRegisterAnswer);
  const std::string app(209, 'a');
  EXPECT_NE(Run(Req("Register", RegisterArgs(app))).find("\"statusCode\":0"), std::string::npos);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Field(Sent()[0], 0x2805), KhAccessToken(app));
}

// Walks through three ways a verification can end without a match: wrong fingers give 9, a timeout
// 6 and a bad image 21.
TEST_F(AsmRegister, MatcherOutcomesEndBeforeTheCommand) {
  sim_->StoreTemplate(kFirstFingerIndex, kFinger);
  // The touches are queued before the request runs and are used up by it. Lifting after each one
  // makes them five separate attempts instead of one long touch.
  for (int i = 0; i < 5; ++i) {
    sim_->WrongFinger();
    sim_->Lift();
  }
  EXPECT_EQ(Run(Req("Register", RegisterArgs())), "{\"responseData\":null,\"statusCode\":9}\n");
  // No match marks the operation cancelled; the library's next operation
  // starts with a token of its own, which these direct ASM requests stand
  // in for.
  EXPECT_TRUE(OperationCancelled());
  // Without a new operation the two requests below would start while the cancelled mark is still
  // set, and would not show the outcome of their own event.
  BeginOperation();
  sim_->TimeOut();
  EXPECT_EQ(Run(Req("Register", RegisterArgs())), "{\"responseData\":null,\"statusCode\":6}\n");
  sim_->BadImage();
  EXPECT_EQ(Run(Req("Register", RegisterArgs())), "{\"responseData\":null,\"statusCode\":21}\n");
  EXPECT_TRUE(Sent().empty());
}

using AsmAuthenticate = AsmOpsTest;

// The list holds an empty ID, AAEC and another empty ID, and the command carries 00 01 02, which
// is AAEC decoded. An empty entry after a usable one therefore does not replace it.
TEST_F(AsmAuthenticate, SendsTheLastKeyIdAndAnswersTheAssertion) {
  PrimeDescription();
  EnrolledAndTouch();
  Answer(v::kSignAnswer);
  const std::string answer = Run(Req("Authenticate", AuthenticateArgs("\"\",\"AAEC\",\"\"")));
  // The bytes FB FF 01 encode to -_8B, which holds both characters in which the URL-safe alphabet
  // differs from plain Base64.
  EXPECT_EQ(answer, "{\"responseData\":{\"assertion\":\"" + Base64Url({0xFB, 0xFF, 0x01}) +
                        "\",\"assertionScheme\":\"UAFV1TLV\"},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 2u);
  const Bytes cmd = Sent()[1];
  EXPECT_EQ(OuterTag(cmd), 0x3403);
  EXPECT_EQ(Field(cmd, 0x2E09), Bytes({0x00, 0x01, 0x02}));
  EXPECT_EQ(Field(cmd, 0x2E0A), OpensslSm3(Challenge()));
  EXPECT_EQ(Field(cmd, 0x2805), KhAccessToken(kAppID));
  EXPECT_EQ(Field(cmd, 0x280D), Bytes({0x00}));
}

// The content arrives as URL-safe Base64 in the JSON but must reach the authenticator as the plain
// bytes of the text.
TEST_F(AsmAuthenticate, TransactionContentIsSentDecoded) {
  EnrolledAndTouch();
  Answer(v::kSignAnswer);
  const std::string args = std::string("{\"appID\":\"a\",\"finalChallenge\":\"c\",\"keyIDs\":[\"AAEC\"],") +
                           "\"transaction\":[{\"content\":\"" + Base64Url({'P', 'a', 'y', ' ', '5'}) +
                           "\",\"contentType\":\"text/plain\"}]}";
  EXPECT_NE(Run(Req("Authenticate", args)).find("\"statusCode\":0"), std::string::npos);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Field(Sent()[0], 0x2810), Bytes({'P', 'a', 'y', ' ', '5'}));
}

// The table also fixes the order of the checks: with neither a finger nor key IDs the answer is
// 18, so enrolment is looked at before the list. With a finger and an empty list it is 2.
TEST_F(AsmAuthenticate, StatusesWithoutAResult) {
  const struct {
    const char* what;
    std::string args;
    bool enrolled;
    // Set only for the cases that get as far as the matcher; the others must end without waiting
    // for a finger.
    bool touch;
    Bytes answer;
    int status;
    // Tells a refusal before the command, 0, from an answer that was received and then turned
    // down, 1. Status 1 occurs in both groups, so the status alone would not separate them.
    size_t sent;
  } cases[] = {
      {"no key IDs", AuthenticateArgs(""), true, false, {}, 2, 0},
      {"no finger, no key IDs", AuthenticateArgs(""), false, false, {}, 18, 0},
      {"no appID", "{\"finalChallenge\":\"c\",\"keyIDs\":[\"AA\"]}", true, false, {}, 1, 0},
      {"content without Base64", "{\"appID\":\"a\",\"finalChallenge\":\"c\",\"keyIDs\":[\"AA\"],"
                                 "\"transaction\":[{\"content\":\"!!!!\",\"contentType\":\"text/plain\"}]}",
       true, false, {}, 1, 0},
      {"key ID longer than its area", AuthenticateArgs("\"" + Base64Url(Bytes(1025, 1)) + "\""), true, false, {}, 1,
       0},
      {"answer without assertion", AuthenticateArgs("\"AA\""), true, true, v::kSignAnswerNoAssertion, 1, 1},
      {"status 3", AuthenticateArgs("\"AA\""), true, true, StatusAnswer(0x3403, 3), 7, 1},
  };
  for (const auto& c : cases) {
    // Each case starts on a fresh device. Otherwise the template stored for the first case would
    // still be there for the case without a finger, and the count of sent commands would add up
    // over the table.
    usbdouble::ResetAll();
    SetUp();
    if (c.enrolled) sim_->StoreTemplate(kFirstFingerIndex, kFinger);
    if (c.touch) sim_->Press(kFinger);
    if (!c.answer.empty()) Answer(c.answer);
    EXPECT_EQ(Run(Req("Authenticate", c.args)),
              "{\"responseData\":null,\"statusCode\":" + std::to_string(c.status) + "}\n")
        << c.what;
    EXPECT_EQ(Sent().size(), c.sent) << c.what;
  }
}

// 1024 bytes is the longest key ID accepted; the table above has 1025 refused. The whole field is
// compared, so a shortened key would fail.
TEST_F(AsmAuthenticate, KeyIdThatFillsItsAreaIsSent) {
  EnrolledAndTouch();
  Answer(v::kSignAnswer);
  const Bytes key(1024, 0x5A);
  EXPECT_NE(Run(Req("Authenticate", AuthenticateArgs("\"" + Base64Url(key) + "\""))).find("\"statusCode\":0"),
            std::string::npos);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Field(Sent()[0], 0x2E09), key);
}

using AsmDeregister = AsmOpsTest;

// The authenticator's outcome is hidden from the caller: success, status 3 and an answer of one
// unreadable byte all give status 0. Neither a template nor a touch is set up, so the operation
// does not depend on a finger.
TEST_F(AsmDeregister, SendsTheKeyAndAnswersZeroWhateverHappens) {
  PrimeDescription();
  Answer(v::kDeregisterAnswer);
  const std::string args = std::string("{\"appID\":\"") + kAppID + "\",\"keyID\":\"" + kKeyIdText + "\"}";
  EXPECT_EQ(Run(Req("Deregister", args)), "{\"responseData\":null,\"statusCode\":0}\n");
  Answer(StatusAnswer(0x3404, 3));
  EXPECT_EQ(Run(Req("Deregister", args)), "{\"responseData\":null,\"statusCode\":0}\n");
  Answer({0x01});
  EXPECT_EQ(Run(Req("Deregister", args)), "{\"responseData\":null,\"statusCode\":0}\n");
  // One command from PrimeDescription and three from the Deregister requests. The failing answers
  // did not keep the later commands from being sent.
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(OuterTag(Sent()[1]), 0x3404);
  // The key ID is decoded before sending: the text -_8 becomes FB FF.
  EXPECT_EQ(Field(Sent()[1], 0x2E09), Bytes({0xFB, 0xFF}));
  EXPECT_EQ(Field(Sent()[1], 0x2805), KhAccessToken(kAppID));
}

// A missing argument object and a missing keyID give the same status 0 as a real removal, so the
// empty command log is the only sign that nothing was done.
TEST_F(AsmDeregister, WithoutArgumentsNothingIsSent) {
  EXPECT_EQ(Run(Req("Deregister")), "{\"responseData\":null,\"statusCode\":0}\n");
  EXPECT_EQ(Run(Req("Deregister", "{\"appID\":\"a\"}")), "{\"responseData\":null,\"statusCode\":0}\n");
  EXPECT_TRUE(Sent().empty());
}

using AsmGetRegistrations = AsmOpsTest;

// The three arrays run in parallel, one position for each registration. The second registration
// has no finger index and no name, and both are kept as empty strings so that the positions still
// line up with keyIDs.
TEST_F(AsmGetRegistrations, ListsTheApplicationsRegistrations) {
  Answer(v::kGetRegAnswer);
  const std::string answer =
      Run(ReqTop("GetRegistrations", "\"appID\":\"app\",\"authenticatorIndex\":3,\"username\":\"bob\""));
  EXPECT_EQ(answer,
            "{\"responseData\":{\"appRegs\":[{\"appID\":\"app\",\"fpIndexArray\":[\"AQID\",\"\"],"
            "\"keyIDs\":[\"-_8\",\"AQ\"],\"userNames\":[\"bob\",\"\"]}]},\"statusCode\":0}\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(OuterTag(Sent()[0]), 0x3409);
  EXPECT_EQ(Field(Sent()[0], 0x2804), Bytes({'a', 'p', 'p'}));
  EXPECT_EQ(Field(Sent()[0], 0x280D), Bytes({0x03}));
}

// An empty list under status 0 gives a null result and status 0, so a caller has to allow for
// success without appRegs. Word 16 is mapped to 22 as it is for Register. The requests also show
// that username and index may be left out.
TEST_F(AsmGetRegistrations, NoRegistrationAnswersTheMappedStatus) {
  Answer(v::El(0x3609, v::Cat({v::kStatusOk, v::El(0x280F, {})})));
  EXPECT_EQ(Run(ReqTop("GetRegistrations", "\"appID\":\"app\"")), "{\"responseData\":null,\"statusCode\":0}\n");
  Answer(StatusAnswer(0x3409, 16));
  EXPECT_EQ(Run(ReqTop("GetRegistrations", "\"appID\":\"app\"")), "{\"responseData\":null,\"statusCode\":22}\n");
}

// An answer of status 0 whose list cannot be read is no success: the
// decoder's exception reaches the caller, the answer stays as it was and
// the device is closed.
TEST_F(AsmGetRegistrations, UnreadableListAfterStatusZeroIsNoSuccess) {
  // The answer holds only the status element and no list at all.
  Answer(StatusAnswer(0x3409, 0));
  std::string answer = "untouched";
  ASSERT_EQ(asmInit(), 0);
  EXPECT_THROW(asmProcess(ReqTop("GetRegistrations", "\"appID\":\"app\""), answer), asmcore::ASMException);
  EXPECT_EQ(answer, "untouched");
  EXPECT_FALSE(DeviceOpen());
}

// ---- rejected requests and the request lifecycle ----------------------------

using AsmEntry = AsmOpsTest;

TEST_F(AsmEntry, UnreadableRequestsLeaveTheAnswerUntouched) {
  // The requests fail in different ways: text that is no JSON, JSON that is no object, types that
  // are not served, missing members, and an index of 70000, which is more than 16 bits can hold.
  // None of them gets even an error status, so a caller must not expect JSON after such a request.
  for (const std::string& request :
       {std::string("not json"), std::string("[1]"), Req("OpenSettings"), Req("Nothing"),
        std::string("{\"requestType\":\"Register\"}"), ReqTop("Register", "\"authenticatorIndex\":70000")}) {
    EXPECT_EQ(Run(request), "untouched") << request;
  }
  EXPECT_TRUE(Sent().empty());
}

// A member of the wrong type or out of its field's range: the exception
// reaches the caller, the answer stays as it was, and the device is closed
// even though the caller's asmUninit never runs.
TEST_F(AsmEntry, WrongTypesAndRangesThrowAndStillCloseTheDevice) {
  // 70000 is past 65535, the most a two-byte attestation type can hold. A missing attestationType
  // throws, whereas a missing appID, username or challenge is answered with status 1.
  const std::string cases[] = {
      Req("Register", "{\"appID\":5,\"attestationType\":1,\"finalChallenge\":\"c\",\"username\":\"u\"}"),
      Req("Register", "{\"appID\":\"a\",\"attestationType\":70000,\"finalChallenge\":\"c\",\"username\":\"u\"}"),
      Req("Register", "{\"appID\":\"a\",\"finalChallenge\":\"c\",\"username\":\"u\"}"),
      Req("Authenticate", "{\"appID\":\"a\",\"finalChallenge\":\"c\",\"keyIDs\":[1]}"),
      Req("Deregister", "{\"appID\":[],\"keyID\":\"AA\"}"),
      Req("OtpDhKeyOpt", "{\"OTP_DHKEYOPT\":\"1\"}"),
      Req("PubReg", "{\"PUB_ISPRO\":{}}"),
  };
  for (const std::string& request : cases) {
    // With a finger enrolled, the lack of one cannot be what ends the request.
    sim_->StoreTemplate(kFirstFingerIndex, kFinger);
    std::string answer = "untouched";
    ASSERT_EQ(asmInit(), 0);
    // Makes the later check meaningful: the device was open, so finding it closed is the work of
    // asmProcess.
    ASSERT_TRUE(DeviceOpen());
    EXPECT_ANY_THROW(asmProcess(request, answer)) << request;
    EXPECT_EQ(answer, "untouched") << request;
    EXPECT_FALSE(DeviceOpen()) << request;
    // The processor and the result must be gone as well, so that a failed request leaves nothing
    // behind for the next one.
    EXPECT_EQ(authenticator.processor(), nullptr);
    EXPECT_EQ(authenticator.result(), nullptr);
  }
  EXPECT_TRUE(Sent().empty());
}

// A failed asmInit returns 1 and keeps no processor, so there is nothing for the caller to
// release.
TEST_F(AsmEntry, InitFailsWithoutADevice) {
  sim_->Unplug();
  EXPECT_EQ(asmInit(), 1);
  EXPECT_EQ(authenticator.processor(), nullptr);
}

// The calls are not counted: a second asmInit is accepted while the first still holds, and a
// single asmUninit undoes both.
TEST_F(AsmEntry, TwoInitsLeaveOneProcessorAndUninitReleasesIt) {
  ASSERT_EQ(asmInit(), 0);
  ASSERT_EQ(asmInit(), 0);
  EXPECT_NE(authenticator.processor(), nullptr);
  EXPECT_EQ(asmUninit(), 0);
  EXPECT_EQ(authenticator.processor(), nullptr);
  EXPECT_FALSE(DeviceOpen());
}

// The return value 0 only says that an answer was written; the failure stands in its statusCode.
// asmProcess makes a processor when there is none and leaves it in place, so a caller that skipped
// asmInit still has something to release.
TEST_F(AsmEntry, ProcessWithoutInitStillAnswers) {
  std::string answer;
  EXPECT_EQ(asmProcess(Req("GetUUID"), answer), 0);
  EXPECT_EQ(answer, "{\"responseData\":null,\"statusCode\":1}\n");
  EXPECT_NE(authenticator.processor(), nullptr);
  asmRelease();
  EXPECT_EQ(authenticator.processor(), nullptr);
}

// The device goes away between the open and the exchange, and while the
// verification waits for the finger.
TEST_F(AsmEntry, DeviceUnpluggedMidRequest) {
  ASSERT_EQ(asmInit(), 0);
  sim_->Unplug();
  std::string answer;
  EXPECT_EQ(asmProcess(Req("GetUUID"), answer), 0);
  EXPECT_EQ(answer, "{\"responseData\":null,\"statusCode\":1}\n");
  // Closing must succeed even though the device is gone; only the next asmInit reports the loss.
  EXPECT_EQ(asmUninit(), 0);
  EXPECT_EQ(asmInit(), 1);

  sim_->Plug();
  sim_->StoreTemplate(kFirstFingerIndex, kFinger);
  // The command log still holds the entries from the first half, so only those after this count
  // belong to the Register below.
  const size_t before = sim_->CommandLog().size();
  // asmProcess blocks while it waits for the finger, so the device has to be pulled from a second
  // thread. It looks for command 0xF1 as the sign that polling has begun. After 1000 rounds of 5
  // ms, about five seconds, it unplugs anyway, so the wait ends in either case.
  std::thread unplug([&] {
    for (int i = 0; i < 1000; ++i) {
      bool polled = false;
      // The log is taken as a copy, so the scan runs over one fixed state while the request keeps
      // adding entries.
      const auto log = sim_->CommandLog();
      for (size_t k = before; k < log.size(); ++k) polled = polled || log[k].command == 0xF1;
      if (polled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sim_->Unplug();
  });
  answer.clear();
  ASSERT_EQ(asmInit(), 0);
  EXPECT_EQ(asmProcess(Req("Register", RegisterArgs()), answer), 0);
  // The thread works on the simulator and on a local variable by reference, so it must have ended
  // before the checks and before the test returns.
  unplug.join();
  EXPECT_EQ(asmUninit(), 0);
  EXPECT_NE(answer.find("\"responseData\":null"), std::string::npos) << answer;
  // The exact status is left open; what counts is that losing the device is never reported as
  // success.
  EXPECT_EQ(answer.find("\"statusCode\":0"), std::string::npos) << answer;
  EXPECT_FALSE(DeviceOpen());
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace asmops
