// The client's messages on their own: reading a UAF request, the final
// challenge parameters and the UAF response, the operation request, and
// reading the GetInfo and registrations answers.
#include "ClientTestVectors.h"
#include "FakeAsm.h"
#include "uafcore/client/FacetId.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace vectors;
using Strings = std::vector<std::string>;

// Undoes the two encoding steps in reverse: UrlDecode gives back ordinary Base64, and Decode turns
// that into the JSON text.
std::string decodeFcParams(const std::string &fcParams)
{
    return CBase64::Decode(CBase64::UrlDecode(fcParams));
}

// ---- reading the UAF request ------------------------------------------------

TEST(ParseRequest, ReadsEveryMemberOfTheOperation)
{
    clientFactory client;
    const std::string request =
        R"([{"header":{"upv":{"major":1,"minor":1},"op":"Auth","appID":"https://a","serverData":"sd"},)"
        R"("challenge":"ch","username":"u",)"
        R"("policy":{"accepted":[[{"aaid":["A1"],"keyIDs":["k1","k2"]}],[{"aaid":["A2"]},{"keyIDs":["k3"]}]],)"
        R"("disallowed":[{"aaid":["D1"],"keyIDs":["d1"]},{"keyIDs":["d2"]}]},)"
        R"("transaction":[{"contentType":"text/plain","content":"first"},{"contentType":"image/png","content":"last"}],)"
        R"("authenticators":[{"aaid":"7E21#0C4B","keyID":"x"}]}])";
    ASSERT_EQ(client.Json_ParseRequest(request), 0);
    const auto &r = client.requestInfo;
    EXPECT_EQ(r.upvMajor, 1);
    EXPECT_EQ(r.upvMinor, 1);
    EXPECT_EQ(r.op, "Auth");
    EXPECT_EQ(r.appID, "https://a");
    EXPECT_EQ(r.appIDDefaulted, 0);
    EXPECT_EQ(r.serverData, "sd");
    EXPECT_EQ(r.challenge, "ch");
    EXPECT_EQ(r.username, "u");
    EXPECT_EQ(r.acceptedAaids, (Strings{"A1", "A2"}));
    EXPECT_EQ(r.acceptedKeyIDs, (Strings{"k1", "k2", "k3"}));
    EXPECT_EQ(r.disallowedAaids, (Strings{"D1"}));
    EXPECT_EQ(r.disallowedKeyIDs, (Strings{"d1", "d2"}));
    EXPECT_TRUE(r.hasTransaction);
    EXPECT_EQ(r.contentType, "image/png");
    EXPECT_EQ(r.content, "last");
    ASSERT_EQ(r.deregAuthenticators.size(), 1u);
    EXPECT_EQ(r.deregAuthenticators[0].keyID, "x");
}

// The second operation replaces the first as a whole and is not merged with it: the username and
// policy given only by the first are gone.
TEST(ParseRequest, TheLastOfTwoOperationsStands)
{
    clientFactory client;
    const std::string request =
        R"([{"header":{"op":"Reg","appID":"first"},"username":"one","policy":{"accepted":[[{"aaid":["A"]}]]}},)"
        R"({"header":{"op":"Auth","appID":"second"},"challenge":"c2"}])";
    ASSERT_EQ(client.Json_ParseRequest(request), 0);
    EXPECT_EQ(client.requestInfo.op, "Auth");
    EXPECT_EQ(client.requestInfo.appID, "second");
    EXPECT_EQ(client.requestInfo.username, "");
    EXPECT_TRUE(client.requestInfo.acceptedAaids.empty());
}

TEST(ParseRequest, AnEmptyOrAbsentAppIdTakesTheFacetIdentifier)
{
    clientFactory client;
    // An empty string, a missing member and an explicit null are treated alike.
    for (const std::string &request : {std::string(R"([{"header":{"op":"Reg","appID":""}}])"),
                                       std::string(R"([{"header":{"op":"Reg"}}])"),
                                       std::string(R"([{"header":{"op":"Reg","appID":null}}])")}) {
        ASSERT_EQ(client.Json_ParseRequest(request), 0) << request;
        EXPECT_EQ(client.requestInfo.appID, vesk::client::kFacetID);
        // The identifier is the 8 characters of \"windows:\" followed by 39 more. Servers see it
        // inside the challenge parameters, so an accidental change should fail here.
        EXPECT_EQ(client.requestInfo.appID.size(), 47u);
        EXPECT_EQ(client.requestInfo.appIDDefaulted, 1);
    }
    // The same client is used again to show that the flag is set anew by each request and does not
    // stick at 1.
    ASSERT_EQ(client.Json_ParseRequest(R"([{"header":{"op":"Reg","appID":"x"}}])"), 0);
    EXPECT_EQ(client.requestInfo.appIDDefaulted, 0);
}

TEST(ParseRequest, AbsentMembersReadAsEmptyAndVersionKeepsLow16Bits)
{
    clientFactory client;
    // 65537 is 0x10001, and its low 16 bits are 1. A JSON true also reads as 1.
    ASSERT_EQ(client.Json_ParseRequest(R"([{"header":{"op":"Dereg","upv":{"major":65537,"minor":true}}}])"), 0);
    EXPECT_EQ(client.requestInfo.upvMajor, 1);
    EXPECT_EQ(client.requestInfo.upvMinor, 1);
    EXPECT_EQ(client.requestInfo.challenge, "");
    EXPECT_FALSE(client.requestInfo.hasTransaction);
    // Parsed by the same client, so the zeros below also show that the 1.1 of the request before
    // was cleared.
    ASSERT_EQ(client.Json_ParseRequest(R"([{"header":{"op":"Dereg"}}])"), 0);
    EXPECT_EQ(client.requestInfo.upvMajor, 0);  // an absent version reads as 0.0
    EXPECT_EQ(client.requestInfo.upvMinor, 0);
}

// A wrong kind raises an exception instead of the return value 1, so callers must be ready for
// both. Each text has one member of the wrong kind, at a different depth of the request.
TEST(ParseRequest, MembersOfTheWrongKindThrow)
{
    const char *const requests[] = {
        R"([{"header":{"op":5}}])",
        R"([{"header":{"op":"Reg","upv":{"major":"1"}}}])",
        R"([{"header":"Reg"}])",
        R"([{"header":{"op":"Reg"},"username":["u"]}])",
        R"([{"header":{"op":"Reg"},"policy":{"accepted":{"a":1}}}])",
        R"([{"header":{"op":"Reg"},"policy":{"accepted":[["x"]]}}])",
        R"([{"header":{"op":"Reg"},"policy":{"accepted":[[{"aaid":[1]}]]}}])",
        R"([{"header":{"op":"Auth"},"transaction":[{"content":{}}]}])",
    };
    for (const char *request : requests) {
        // A new client for each text, so that an exception halfway through one request cannot
        // affect the next.
        clientFactory client;
        EXPECT_THROW(client.Json_ParseRequest(request), std::exception) << request;
    }
}

// Where a list is expected, a string, number or boolean counts as an empty list. This is the
// counterpart of the test above, in which an object in the same place throws.
TEST(ParseRequest, ScalarsHaveNoElements)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(
                  R"([{"header":{"op":"Reg"},"policy":{"accepted":"x","disallowed":5},"transaction":true}])"),
              0);
    EXPECT_TRUE(client.requestInfo.acceptedAaids.empty());
    EXPECT_FALSE(client.requestInfo.hasTransaction);
}

// The first request fills the fields, so empty ones afterwards show that a rejection clears them.
// The five texts are an empty list, a non-list, a list without objects, text that is not JSON, and
// an unknown operation; each returns 1 without an exception.
TEST(ParseRequest, ARejectedRequestLeavesNothingOfThePreviousOne)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(kAuthKeyA), 0);
    for (const char *bad : {"[]", "{}", "[1]", "nonsense", R"([{"header":{"op":"Other","appID":"a"}}])"}) {
        EXPECT_EQ(client.Json_ParseRequest(bad), 1) << bad;
        EXPECT_EQ(client.requestInfo.op, "");
        EXPECT_EQ(client.requestInfo.appID, "");
        EXPECT_EQ(client.requestInfo.challenge, "");
        EXPECT_TRUE(client.requestInfo.acceptedKeyIDs.empty());
    }
}

// ---- final challenge parameters and response -------------------------------

class FinalChallenge : public ::testing::TestWithParam<FcVector> {};

// The result is both returned and kept in the client's fcParams. The characters +, / and = must
// not appear, since the text has to be usable in a URL.
TEST_P(FinalChallenge, IsTheUnpaddedBase64UrlOfTheCompactObject)
{
    const FcVector &v = GetParam();
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(R"([{"header":{"op":"Reg"}}])"), 0);
    // Set directly and not through the request text, so the vectors with quotes and raw bytes need
    // no JSON escaping. This bypasses the parser's default for an empty appID, which is why the
    // facet is filled in by hand.
    client.requestInfo.appID = v.appID.empty() ? vesk::client::kFacetID : v.appID;
    client.requestInfo.challenge = v.challenge;
    const std::string fc = client.Creat_FinalChallengeParamsStr();
    EXPECT_EQ(fc, v.fcParams);
    EXPECT_EQ(client.fcParams, fc);
    EXPECT_EQ(fc.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(decodeFcParams(fc), v.decoded);
}

// Names each case after its vector, so that a failure shows the vector's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Vectors, FinalChallenge, ::testing::ValuesIn(kFcVectors),
                         [](const ::testing::TestParamInfo<FcVector> &param) { return param.param.name; });

// The parser replaces the empty appID by the facet but remembers doing so, and the response header
// gives the server its own empty value back. No call to Creat_FinalChallengeParamsStr is made
// here: building the response produces fcParams by itself.
TEST(UafResponse, AnEmptyAppIdGoesBackEmptyWhileFcParamsCarryTheFacet)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(
                  R"([{"header":{"upv":{"major":1,"minor":0},"op":"Reg","appID":"","serverData":"s\"d"},)"
                  R"("challenge":"YWJj"}])"),
              0);
    // Filled by hand in place of an ASM answer. The quote in serverData checks that it is escaped
    // again on the way out.
    client.authResponse = {"AS", "UAFV1TLV"};
    const std::string fc = "eyJhcHBJRCI6IndpbmRvd3M6WTI5dExuWmxjMnN1Wm1sa2J5NTFZV1l1YkdsdWRYaGpiR2xsYm5RIiwiY2hhbGxlb"
                           "mdlIjoiWVdKaiIsImNoYW5uZWxiaW5kaW5nIjoiIiwiZmFjZXRJRCI6IndpbmRvd3M6WTI5dExuWmxjMnN1Wm1sa2"
                           "J5NTFZV1l1YkdsdWRYaGpiR2xsYm5RIn0";
    EXPECT_EQ(client.Json_CreatResponse(),
              R"([{"assertions":[{"assertion":"AS","assertionScheme":"UAFV1TLV"}],"fcParams":")" + fc +
                  R"(","header":{"appID":"","op":"Reg","serverData":"s\"d","upv":{"major":1,"minor":0}}}])");
}

// ---- the operation request ---------------------------------------------------

TEST(OperationRequest, AcceptedButUnregisteredKeysGiveNullKeyIDs)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(kAuthKeyA), 0);
    // Only \"other\" is registered and the request accepts only key-A, so nothing is left, and
    // that must be written as null and not as [].
    client.appRegs[0].keyIDs = {"other"};
    EXPECT_NE(client.Json_CreatClientOptRequest().find(R"("keyIDs":null)"), std::string::npos);
}

// The request's list is walked and each key looked up in the registrations: k2 stays, x is
// dropped, k1 stays and the second k2 stays too. The order of the registrations, k1 before k2, has
// no influence.
TEST(OperationRequest, RegisteredAcceptedKeysKeepTheRequestOrderAndRepeats)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(
                  R"([{"header":{"op":"Auth","appID":"a"},"policy":{"accepted":[[{"keyIDs":["k2","x","k1","k2"]}]]}}])"),
              0);
    client.appRegs[0].keyIDs = {"k1", "k2"};
    EXPECT_NE(client.Json_CreatClientOptRequest().find(R"("keyIDs":["k2","k1","k2"])"), std::string::npos);
}

// The single transaction that was kept goes out as a list of one. Its members are sorted, so
// content precedes contentType whatever their order in the request.
TEST(OperationRequest, ATransactionGoesAlongAsOneObject)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(
                  R"([{"header":{"op":"Auth","appID":"a"},"transaction":[{"contentType":"text/plain","content":"UGF5"}]}])"),
              0);
    EXPECT_NE(client.Json_CreatClientOptRequest().find(
                  R"("transaction":[{"content":"UGF5","contentType":"text/plain"}])"),
              std::string::npos);
}

// The expected text names key-B only: of the two authenticators in the request, the last one is
// used.
TEST(OperationRequest, ADeregistrationCarriesNeitherUserNorChallenge)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseRequest(kDeregTwo), 0);
    EXPECT_EQ(client.Json_CreatClientOptRequest(), kAsmDeregFromRequest);
}

// ---- the GetInfo and registrations answers -------------------------------------

std::string getInfoWith(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + std::string(R"({"aaid":"A)") + std::to_string(i) +
                R"(","authenticatorIndex":)" + std::to_string(i) + "}";
    }
    return R"({"responseData":{"Authenticators":[{"Authenticators":[)" + list + R"(]}]},"statusCode":0})";
}

TEST(GetInfoAnswer, FillsTheDescriptionOfEntryZero)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetInfoResponse(kAnswerGetInfo), 0);
    const auto &a = client.authenticators[0];
    EXPECT_EQ(a.aaid, "7E21#0C4B");
    EXPECT_EQ(a.deviceID, "ABC0123456789DEF");
    // The answer holds this number in decimal, 2587.
    EXPECT_EQ(a.akVersion, 0x0A1B);
    EXPECT_EQ(a.attestationTypes[0], 15879);
    EXPECT_EQ(a.asmVersions[0].minor, 1);
    EXPECT_EQ(a.asmVersions[1].major, 0);  // reset pairs read as 0.0
    EXPECT_EQ(a.supportedExtensionIDs[0], "ext-1");
    EXPECT_TRUE(a.isUserEnrolled);
    EXPECT_EQ(a.userVerification, 2);
    EXPECT_EQ(client.getDeviceID(), "ABC0123456789DEF");
}

// Twelve are offered, A0 to A11. The tenth, A9, lands in slot 9, the last one that is read.
TEST(GetInfoAnswer, ReadsAtMostTenAuthenticators)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetInfoResponse(getInfoWith(12)), 0);
    EXPECT_EQ(client.authenticators[9].aaid, "A9");
    EXPECT_EQ(client.authenticators[9].authenticatorIndex, 9);
}

// A successful answer without a list counts as \"no authenticators\" and clears what was known,
// whereas the failures in the next test leave the table alone.
TEST(GetInfoAnswer, StatusZeroWithoutListResetsTheTable)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetInfoResponse(kAnswerGetInfo), 0);
    ASSERT_EQ(client.Json_ParseASMGetInfoResponse(kAnswerNullData), 0);
    EXPECT_EQ(client.authenticators[0].aaid, "");
}

TEST(GetInfoAnswer, FailuresLeaveTheTable)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetInfoResponse(kAnswerGetInfo), 0);
    // The ASM's own status is handed through. Text that is not JSON and an object without a status
    // both give 1.
    EXPECT_EQ(client.Json_ParseASMGetInfoResponse(answerStatus(6)), 6);
    EXPECT_EQ(client.Json_ParseASMGetInfoResponse("not json"), 1);
    EXPECT_EQ(client.Json_ParseASMGetInfoResponse("{}"), 1);
    EXPECT_EQ(client.authenticators[0].aaid, "7E21#0C4B");
}

TEST(RegistrationsAnswer, FillsUpToTenApplicationsInOrder)
{
    std::string apps;
    // One application more than the table takes: app0 to app9 are stored and app10 is left out
    // without an error.
    for (int i = 0; i < 11; ++i)
        apps += (i ? "," : "") + std::string(R"({"appID":"app)") + std::to_string(i) +
                R"(","keyIDs":["k1","k2"],"userNames":["u1","u2"]})";
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetRegResponse(R"({"responseData":{"appRegs":[)" + apps + R"(]},"statusCode":0})"),
              0);
    EXPECT_EQ(client.appRegCount, 10);
    EXPECT_EQ(client.appRegs[9].appID, "app9");
    EXPECT_EQ(client.appRegs[0].keyIDs, (Strings{"k1", "k2"}));
    EXPECT_EQ(client.appRegs[0].userNames, (Strings{"u1", "u2"}));
}

// Unlike the GetInfo table, the registrations are emptied even by an answer with a failure status,
// so a caller never works with keys from an earlier answer. The table is filled again in between
// so that the null answer has something to clear.
TEST(RegistrationsAnswer, EveryAnswerEmptiesTheTableFirst)
{
    clientFactory client;
    ASSERT_EQ(client.Json_ParseASMGetRegResponse(kAnswerAliceRegistered), 0);
    EXPECT_EQ(client.Json_ParseASMGetRegResponse(answerStatus(1)), 1);
    EXPECT_EQ(client.appRegCount, 0);
    EXPECT_TRUE(client.appRegs[0].keyIDs.empty());
    ASSERT_EQ(client.Json_ParseASMGetRegResponse(kAnswerAliceRegistered), 0);
    EXPECT_EQ(client.Json_ParseASMGetRegResponse(kAnswerNullData), 0);
    EXPECT_EQ(client.appRegCount, 0);
}

TEST(OperationAnswer, ADeregisterAnswerGivesEmptyAssertion)
{
    clientFactory client;
    // Old values are put in first, so that the empty assertion below shows a reset and not merely
    // an untouched field.
    client.authResponse = {"old", "old"};
    EXPECT_EQ(client.Json_ParseASMResponse(kAnswerNullData), 0);
    EXPECT_EQ(client.authResponse.assertion, "");
    EXPECT_EQ(client.Json_ParseASMResponse(""), 1);
    EXPECT_EQ(client.Json_ParseASMResponse(answerStatus(21)), 21);
}

TEST(AsmRequests, RegistrationManagementRequests)
{
    clientFactory client;
    // The argument of Json_CreatMandatoryDereg is an index into the key IDs of this first entry.
    // Index 1 gives k1; 2 and -1 lie outside the two keys and yield an empty string, not a
    // request.
    client.appRegs[0] = {"app", {"k0", "k1"}, {"u0", "u1"}};
    EXPECT_EQ(client.Json_CreatMandatoryDereg(1),
              R"({"args":{"appID":"app","keyID":"k1"},"asmVersion":{"major":1,"minor":0},)"
              R"("authenticatorIndex":0,"requestType":"Deregister"})");
    EXPECT_EQ(client.Json_CreatMandatoryDereg(2), "");
    EXPECT_EQ(client.Json_CreatMandatoryDereg(-1), "");
    // The appID holds a real line feed, which has to come out as the two characters of its JSON
    // escape.
    EXPECT_EQ(client.Json_CreatAppointDereg("a\nb", "k"),
              R"({"args":{"appID":"a\nb","keyID":"k"},"asmVersion":{"major":1,"minor":0},)"
              R"("authenticatorIndex":0,"requestType":"Deregister"})");
}

TEST(AsmExchange, TheAnswerIsLeftAsItWasWhenTheAsmWritesNone)
{
    // The fake's state outlives a single test. After the reset no answer is scripted, so
    // asmProcess succeeds without writing to the answer.
    fakeasm::reset();
    clientFactory client;
    std::string answer = "before";
    EXPECT_EQ(client.Json_Syna("{}", answer), 0);
    EXPECT_EQ(answer, "before");
    // The first exchange has already raised the counter to 1, and 1 >= 0 makes this one fail.
    // Json_Syna then returns 1 without processing anything, so processCalls remains 1.
    fakeasm::state().misbehaviour.initFailsFrom = 0;
    EXPECT_EQ(client.Json_Syna("{}", answer), 1);
    EXPECT_EQ(fakeasm::state().processCalls, 1);
}

}  // namespace

namespace {

// ---- server answers -----------------------------------------------------------

std::string serverAnswer(const std::string &uafRequest)
{
    Json::Value doc(Json::objectValue);
    doc["description"] = "ok";
    doc["statusCode"] = 1200;
    doc["uafRequest"] = uafRequest;
    return vesk::json::Write(doc);
}

// -1 stands for text that is not JSON, 0 for Dereg, 1 for Auth or for an answer without a request,
// and 2 for Cancel. With Dereg followed by Auth the last one decides, so the result is 1.
TEST(ServerAnswer, CheckOptClassifiesTheLastOperation)
{
    clientFactory client;
    EXPECT_EQ(client.checkOpt("not json"), -1);
    EXPECT_EQ(client.checkOpt("{}"), 1);
    EXPECT_EQ(client.checkOpt(serverAnswer(R"([{"header":{"op":"Dereg"}},{"header":{"op":"Auth"}}])")), 1);
    EXPECT_EQ(client.description, "ok");
    EXPECT_EQ(client.statusCode, 1200);
    EXPECT_EQ(client.checkOpt(serverAnswer(R"([{"header":{"op":"Cancel"}}])")), 2);
    EXPECT_EQ(client.checkOpt(serverAnswer(R"([{"header":{"op":"Dereg"}}])")), 0);
    // Depends on the line before it: a request that cannot be read leaves the stored operation as
    // it was, so the order of these checks matters.
    EXPECT_EQ(client.checkOpt(serverAnswer("not a list")), 0);  // op stays "Dereg"
}

TEST(ServerAnswer, UserEntriesWithTheirCertificate)
{
    // Encoded in the two steps that the client undoes: ordinary Base64 first, then its URL form.
    const std::string cert = CBase64::UrlEncode(CBase64::Encode(std::string(R"({"certNo":"7","certPem":"PEM"})")));
    const std::string entries = R"([{"userName":"u0","signCounter":258,"regCounter":1},)"
                                R"({"userName":"u1","challenge":"c","exts":[{"id":"cert","data":")" +
                                cert + R"("}]}])";
    clientFactory client;
    // An empty uafRequest is reported as 1 before any entry is read.
    EXPECT_EQ(client.Json_ParseUserInfo(serverAnswer("")), 1);
    ASSERT_EQ(client.Json_ParseUserInfo(serverAnswer(entries)), 0);
    EXPECT_EQ(client.userInfoCount, 2);
    EXPECT_EQ(client.userInfos[0].userName, "u0");
    // 258 is 0x0102, and the counter is kept as a string of one byte, the low one: 0x02.
    EXPECT_EQ(client.userInfos[0].signCounter, std::string(1, '\x02'));
    EXPECT_EQ(client.userInfos[1].extId, "cert");
    EXPECT_EQ(client.userInfos[1].certPem, "PEM");
    EXPECT_EQ(client.userInfos[1].certNo, "7");
    EXPECT_EQ(client.userInfos[1].challenge, "c");
}

}  // namespace
