// Whole UAF operations against the fake ASM: which ASM requests go out, in
// which order and byte for byte, and the result code of each outcome.
#include "ClientTestVectors.h"
#include "FakeAsm.h"
#include "uafcore/client/UafOperations.h"
#include "uafcore/client/clientFactory.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace vectors;
using Requests = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the client starts without a cached
// description. Within one test the client survives several runs, which the caching and
// leftover-state tests rely on. The fake ASM is shared state outside the fixture and therefore
// needs the reset in SetUp.
class UafOperation : public ::testing::Test {
protected:
    void SetUp() override { fakeasm::reset(); }

    // Runs one operation; the response starts as a marker so a failure can
    // show it was left alone.
    int run(const std::string &request)
    {
        response = "untouched";
        return processUAFOperation(client, request, response);
    }
    // Requests pile up from the last reset, not from the last run: two runs without a reset
    // between them show up as one list.
    const Requests &sent() const { return fakeasm::state().requests; }

    clientFactory client;
    std::string response;
};

// The scripted answers are consumed in the order of the requests, so their sequence has to mirror
// GetInfo, GetRegistrations, Register.
TEST_F(UafOperation, FirstRegistrationAsksGetInfoThenRegistrationsThenRegisters)
{
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    EXPECT_EQ(sent(), (Requests{kAsmGetInfo, kAsmGetRegAlice, kAsmRegisterAlice}));
    EXPECT_EQ(response, kUafResponseRegAlice);
    // Three requests and three init/uninit pairs: the device is opened and closed again around
    // each request instead of being held for the whole operation.
    EXPECT_EQ(fakeasm::state().initCalls, 3);
    EXPECT_EQ(fakeasm::state().uninitCalls, 3);
}

TEST_F(UafOperation, SecondRegistrationUsesTheCachedDescription)
{
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    // Clears the fake but not the client, so the description learnt in the first run stays cached
    // and GetInfo drops out of the second.
    fakeasm::reset();
    // A registration of another user must not trigger a deregistration, hence two requests and not
    // three.
    fakeasm::script({kAnswerBobRegistered, kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    EXPECT_EQ(sent(), (Requests{kAsmGetRegAlice, kAsmRegisterAlice}));
}

// The listed registration belongs to the same user, so its key is removed before the new one is
// made. The null-data answer is enough for the deregistration to count as done.
TEST_F(UafOperation, ReRegistrationOfTheSameUserDeregistersItsKeyFirst)
{
    fakeasm::script({kAnswerGetInfo, kAnswerAliceRegistered, kAnswerNullData, kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    EXPECT_EQ(sent(), (Requests{kAsmGetInfo, kAsmGetRegAlice, kAsmDeregKeyA, kAsmRegisterAlice}));
}

TEST_F(UafOperation, AFailedMandatoryDeregistrationStopsTheRegistration)
{
    // Status 3 answers the Deregister, not a Register. It is translated to 5002 and ends the
    // operation, so no new key is created beside one that could not be removed.
    fakeasm::script({kAnswerGetInfo, kAnswerAliceRegistered, answerStatus(3)});
    EXPECT_EQ(run(kRegAlice), 5002);
    EXPECT_EQ(sent(), (Requests{kAsmGetInfo, kAsmGetRegAlice, kAsmDeregKeyA}));
    EXPECT_EQ(response, "untouched");
}

TEST_F(UafOperation, AUserNameWithoutKeyAtItsPositionSendsNoDeregistration)
{
    // Names and keys are matched by index. Here "alice" is at index 0 of userNames while keyIDs is
    // empty, so there is no key to deregister; the run ends in 5009 before a Deregister or
    // Register goes out.
    const std::string namesWithoutKeys =
        R"({"responseData":{"appRegs":[{"appID":"https://rp.example.com/facets","keyIDs":[],)"
        R"("userNames":["alice"]}]},"statusCode":0})";
    fakeasm::script({kAnswerGetInfo, namesWithoutKeys});
    EXPECT_EQ(run(kRegAlice), 5009);
    EXPECT_EQ(sent(), (Requests{kAsmGetInfo, kAsmGetRegAlice}));
}

// Two requests go out although the policy can never match: the policy is judged after the
// description and the registrations have been fetched. The refusal surfaces as kPolicyRejected.
TEST_F(UafOperation, APolicyWithoutTheOwnAaidIsRejected)
{
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations});
    EXPECT_EQ(run(kRegOtherAaid), 5003);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(response, "untouched");
}

TEST_F(UafOperation, AuthenticationWithoutRegisteredKeySendsNoSign)
{
    fakeasm::script({kAnswerGetInfo, kAnswerBobRegistered});
    EXPECT_EQ(run(kAuthKeyA), 5018);
    // For an authentication the registrations are asked with an empty username. The answer holds
    // no key that the request accepts, so the run stops at kNoRegisteredKey (5018) before a third
    // request.
    const std::string getReg = R"({"appID":"https://rp.example.com/facets","asmVersion":{"major":1,"minor":0},)"
                               R"("authenticatorIndex":0,"requestType":"GetRegistrations","username":""})";
    EXPECT_EQ(sent(), (Requests{kAsmGetInfo, getReg}));
}

TEST_F(UafOperation, AuthenticationWithARegisteredKeySignsWithThatKey)
{
    fakeasm::script({kAnswerGetInfo, kAnswerAliceRegistered, kAnswerRegistered});
    ASSERT_EQ(run(kAuthKeyA), 0);
    // Has to be an ASSERT: with fewer than three requests, the index 2 below would read past the
    // end of the vector.
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], kAsmAuthKeyA);
}

// A request that names no accepted key is the case the policy check classifies as 4. It is not an
// error here: the sign request still goes out, with null key IDs, and the caller gets 0 and not
// kAnonymousAuth (5034).
TEST_F(UafOperation, AnonymousAuthenticationCarriesNullKeyIDsAndEndsInSuccess)
{
    fakeasm::script({kAnswerGetInfo, kAnswerAliceRegistered, kAnswerRegistered});
    ASSERT_EQ(run(kAuthNoPolicy), 0);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], kAsmAuthAnonymous);
}

// Both runs use the same client, so state left by the anonymous run would reach the registration.
// Comparing result and request bytes shows that none does; GetInfo is absent because it is already
// cached.
TEST_F(UafOperation, TheAnonymousFlagDoesNotOutliveItsOperation)
{
    fakeasm::script({kAnswerGetInfo, kAnswerAliceRegistered, kAnswerRegistered});
    ASSERT_EQ(run(kAuthNoPolicy), 0);
    fakeasm::reset();
    fakeasm::script({kAnswerNoRegistrations, kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    EXPECT_EQ(sent(), (Requests{kAsmGetRegAlice, kAsmRegisterAlice}));
}

// A deregistration needs neither GetInfo nor GetRegistrations, so one scripted answer suffices.
// Its response still has the full message shape, with empty assertion fields.
TEST_F(UafOperation, DeregistrationSendsOnlyTheDeregisterOfTheLastEntry)
{
    fakeasm::script({kAnswerNullData});
    ASSERT_EQ(run(kDeregTwo), 0);
    EXPECT_EQ(sent(), (Requests{kAsmDeregFromRequest}));
    // The std::string in the middle is required: two string literals cannot be joined with +.
    EXPECT_EQ(response, R"([{"assertions":[{"assertion":"","assertionScheme":""}],"fcParams":")" +
                            std::string("eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS5jb20vZmFjZXRzIiwiY2hhbGxlbmdlIjoiIiwiY2"
                                        "hhbm5lbGJpbmRpbmciOiIiLCJmYWNldElEIjoid2luZG93czpZMjl0TG5abGMyc3VabWxrYnk1"
                                        "MVlXWXViR2x1ZFhoamJHbGxiblEifQ") +
                            R"(","header":{"appID":"https://rp.example.com/facets","op":"Dereg","serverData":"",)"
                            R"("upv":{"major":1,"minor":0}}}])");
}

struct AsmStatusCase {
    int status;
    int result;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class RegisterAnsweredWith : public UafOperation, public ::testing::WithParamInterface<AsmStatusCase> {};

TEST_P(RegisterAnsweredWith, TranslatesTheStatus)
{
    // The first two answers succeed so that the status under test lands on the Register itself.
    // The same status on an earlier query would give 5009 instead of its translation.
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations, answerStatus(GetParam().status)});
    EXPECT_EQ(run(kRegAlice), GetParam().result);
    EXPECT_EQ(response, "untouched");
}

// 18: no finger enrolled; 3: cancelled; 9: no match after all tries.
INSTANTIATE_TEST_SUITE_P(Statuses, RegisterAnsweredWith,
                         ::testing::Values(AsmStatusCase{18, 5007}, AsmStatusCase{3, 5002}, AsmStatusCase{9, 5014},
                                           AsmStatusCase{1, 5001}, AsmStatusCase{22, 5019}));

// A missing answer to the final request is handled like ASM status 1 and so becomes 5001, unlike
// an unusable answer to GetInfo or GetRegistrations, which gives 5009.
TEST_F(UafOperation, AnUnreadableOperationAnswerCountsAsStatusOne)
{
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations});  // the third answer never comes
    EXPECT_EQ(run(kRegAlice), 5001);
    EXPECT_EQ(response, "untouched");
}

TEST_F(UafOperation, RequestsThatAreNoUafMessageSendNothing)
{
    // The op "Cancel" has to be refused while parsing, because the request type lookup would turn
    // it into a Deregister. The last message shows that one element that is not an object spoils
    // the whole array.
    for (const std::string &request :
         {std::string("not json"), std::string("[]"), std::string("{}"), std::string("\"Reg\""), std::string("[1]"),
          std::string(R"([{"header":{"op":"Cancel","appID":"a"}}])"), std::string(R"([{"header":{"appID":"a"}}])"),
          std::string(R"([{"header":{"op":"Reg"}},"x"])")}) {
        // Without a reset per message, a request sent for an earlier one would be blamed on those
        // after it.
        fakeasm::reset();
        EXPECT_EQ(run(request), 5009) << request;
        EXPECT_TRUE(sent().empty()) << request;
    }
}

// A text the authenticator keeps and lists back as a C string (app ID, user
// name), or that is Base64url whose decoder passes over a NUL (key IDs,
// transaction content), would reach the device as another text: a message
// with a NUL in one is refused like one that is not a UAF message, and
// nothing is sent. The texts that stay whole in JSON (challenge, server
// data, AAIDs, content type) keep their NUL and run. "@" stands for the
// text, as JSON string content.
TEST_F(UafOperation, TextsThatWouldNotStayAsSentRefuseANul)
{
    struct Member {
        const char *name;
        std::string message;
        bool refusesNul;
        // Null also marks a text that is accepted but not read back, as for the accepted aaid,
        // where only the result and the requests are checked.
        std::string vesk::client::RequestInfo::*kept;  // where a text kept whole is read to, or null
    };
    // The accepted list always holds 7E21#0C4B next to the slot, so the text under test does not
    // cause a policy refusal that would hide its effect.
    const std::string reg = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Reg","appID":"%appID%",)"
                            R"("serverData":"%serverData%"},"challenge":"%challenge%","username":"%username%",)"
                            R"("policy":{"accepted":[[{"aaid":["7E21#0C4B","%aaid%"]}]],)"
                            R"("disallowed":[{"aaid":["7E21#0C4B"],"keyIDs":["%disallowed%"]}]}}])";
    const std::string auth = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Auth","appID":"a"},)"
                             R"("challenge":"c","policy":{"accepted":[[{"aaid":["7E21#0C4B"],"keyIDs":["%keyID%"]}]]},)"
                             R"("transaction":[{"contentType":"%contentType%","content":"%content%"}]}])";
    const std::string dereg = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Dereg","appID":"a"},)"
                              R"("authenticators":[{"aaid":"7E21#0C4B","keyID":"%deregKeyID%"}]}])";
    // Every other slot of a template holds a plain text.
    const auto with = [](std::string message, const std::string &slot, const std::string &text) {
        // The chosen slot is filled first, then the loop turns each remaining %name% into "x". It
        // ends because neither "@" nor "x" contains a percent sign. With a misspelt slot name find
        // returns npos and replace throws, so a typo cannot pass unnoticed.
        const std::string marker = "%" + slot + "%";
        message.replace(message.find(marker), marker.size(), text);
        for (std::size_t at = message.find('%'); at != std::string::npos; at = message.find('%')) {
            const std::size_t end = message.find('%', at + 1);
            message.replace(at, end + 1 - at, "x");
        }
        return message;
    };
    const std::vector<Member> members = {
        {"header appID", with(reg, "appID", "@"), true, nullptr},
        {"username", with(reg, "username", "@"), true, nullptr},
        {"disallowed keyID", with(reg, "disallowed", "@"), true, nullptr},
        {"accepted keyID", with(auth, "keyID", "@"), true, nullptr},
        {"transaction content", with(auth, "content", "@"), true, nullptr},
        {"authenticators keyID", with(dereg, "deregKeyID", "@"), true, nullptr},
        {"challenge", with(reg, "challenge", "@"), false, &vesk::client::RequestInfo::challenge},
        {"header serverData", with(reg, "serverData", "@"), false, &vesk::client::RequestInfo::serverData},
        {"transaction contentType", with(auth, "contentType", "@"), false, &vesk::client::RequestInfo::contentType},
        {"accepted aaid", with(reg, "aaid", "@"), false, nullptr},
    };
    // The same text twice: json as spelled inside the message, bytes as expected after parsing.
    // The explicit lengths matter, since building a std::string from a plain literal would stop at
    // the first NUL and turn "a\0b" into "a".
    struct Form {
        const char *json;
        std::string bytes;
    };
    const Form forms[] = {{"ab", "ab"},
                          {R"(\u0000)", std::string(1, '\0')},
                          {R"(a\u0000b)", std::string("a\0b", 3)},
                          {R"(ab\u0000)", std::string("ab\0", 3)}};
    for (const Member &member : members) {
        for (const Form &form : forms) {
            std::string message = member.message;
            message.replace(message.find('@'), 1, form.json);
            const bool whole = form.bytes.find('\0') == std::string::npos;
            fakeasm::reset();
            fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
            const int result = run(message);
            std::printf("%-24s %-10s -> %d, %zu ASM requests\n", member.name, form.json, result, sent().size());
            if (member.refusesNul && !whole) {
                EXPECT_EQ(result, 5009) << member.name << " " << form.json;
                EXPECT_TRUE(sent().empty()) << member.name << " " << form.json;
                EXPECT_EQ(response, "untouched") << member.name << " " << form.json;
            } else {
                // Success is not demanded, just that the message was not refused as malformed. The
                // script lists no registered key, so an Auth message that parses well can still
                // end in another error.
                EXPECT_NE(result, 5009) << member.name << " " << form.json;
                EXPECT_FALSE(sent().empty()) << member.name << " " << form.json;
                if (member.kept != nullptr) {
                    // std::string compares by length, so a text cut at its NUL shows: "ab" would
                    // not equal the three bytes of the last form.
                    EXPECT_EQ(client.requestInfo.*member.kept, form.bytes) << member.name << " " << form.json;
                }
            }
        }
    }
}

TEST_F(UafOperation, AnEmptyRequestNeverReplaysThePreviousOne)
{
    fakeasm::script({kAnswerNullData});
    ASSERT_EQ(run(kDeregTwo), 0);
    fakeasm::reset();
    // An answer is waiting on purpose: a replayed deregistration would then succeed and be
    // noticed, instead of failing for want of an answer.
    fakeasm::script({kAnswerNullData});
    EXPECT_EQ(run("[]"), 5009);
    EXPECT_TRUE(sent().empty());
    // The fields of the previous request must be cleared even though the new one is refused;
    // otherwise the client would still hold the old op, app ID and key list.
    EXPECT_EQ(client.requestInfo.op, "");
    EXPECT_EQ(client.requestInfo.appID, "");
    EXPECT_TRUE(client.requestInfo.deregAuthenticators.empty());
}

// A number where a string belongs gives 5011 and not the 5009 of other malformed messages. That is
// also the number of kNoDevice, so the empty request list is what shows that the device was not
// involved.
TEST_F(UafOperation, AMemberOfTheWrongKindEndsInException5011)
{
    const std::string challengeIsNumber = R"([{"header":{"op":"Reg","appID":"a"},"challenge":5}])";
    EXPECT_EQ(run(challengeIsNumber), 5011);
    EXPECT_TRUE(sent().empty());
}

TEST_F(UafOperation, ADeviceThatDoesNotOpenGives5011)
{
    fakeasm::state().misbehaviour.initFailsFrom = 0;
    EXPECT_EQ(run(kRegAlice), 5011);
    EXPECT_EQ(fakeasm::state().processCalls, 0);

    fakeasm::reset();
    // The count starts at zero: inits 0 and 1 work, the third fails. GetInfo and GetRegistrations
    // are therefore processed and the Register is not.
    fakeasm::state().misbehaviour.initFailsFrom = 2;
    fakeasm::script({kAnswerGetInfo, kAnswerNoRegistrations});
    EXPECT_EQ(run(kRegAlice), 5011);
    EXPECT_EQ(fakeasm::state().processCalls, 2);
}

// Statuses of these two queries are not translated: 1 and 8 would give 5001 and 5011, yet both end
// in 5009.
TEST_F(UafOperation, UnusableGetInfoOrRegistrationsAnswersGive5009)
{
    const std::vector<std::vector<std::string>> scripts = {
        {answerStatus(1)},
        {"garbage"},
        {kAnswerGetInfo, answerStatus(8)},
        {kAnswerGetInfo, "[]"},
    };
    for (const auto &script : scripts) {
        // A client that had already cached a description would skip GetInfo, and each answer would
        // then go to the wrong request.
        clientFactory fresh;
        fakeasm::reset();
        fakeasm::script(script);
        std::string out;
        EXPECT_EQ(processUAFOperation(fresh, kRegAlice, out), 5009) << script.back();
        // As many requests as scripted answers means that the operation stopped right at the
        // unusable one.
        EXPECT_EQ(sent().size(), script.size());
    }
}

// The registration still succeeds with a description that lists just a foreign AAID, but that
// description is not kept. Each run therefore sends three requests, and the one at index 3 is the
// GetInfo that opens the second run.
TEST_F(UafOperation, AGetInfoWithoutTheOwnAaidIsAskedAgainNextTime)
{
    const std::string otherAaid =
        R"({"responseData":{"Authenticators":[{"Authenticators":[{"aaid":"1234#5678","authenticatorIndex":0,)"
        R"("authenticationAlgorithm":1,"userVerification":2,"keyProtection":1,"matcherProtection":1,)"
        R"("attachmentHint":1,"tcDisplay":0}]}]},"statusCode":0})";
    fakeasm::script({otherAaid, kAnswerNoRegistrations, kAnswerRegistered, otherAaid, kAnswerNoRegistrations,
                     kAnswerRegistered});
    ASSERT_EQ(run(kRegAlice), 0);
    ASSERT_EQ(run(kRegAlice), 0);
    EXPECT_EQ(sent().size(), 6u);
    EXPECT_EQ(sent()[3], kAsmGetInfo);
}

TEST_F(UafOperation, DeviceIdAndVersionDigits)
{
    fakeasm::script({kAnswerGetInfo});
    std::string id;
    // Four hex digits and the terminating NUL; the leading zero of 0A1B is kept, so the text has a
    // fixed width.
    char digits[5] = {};
    ASSERT_EQ(getUAFDeviceID(client, id, digits), 0);
    EXPECT_EQ(id, "ABC0123456789DEF");
    EXPECT_STREQ(digits, "0A1B");  // akVersion 2587 = 0x0A1B

    const std::string noDeviceId =
        R"({"responseData":{"Authenticators":[{"Authenticators":[{"aaid":"7E21#0C4B","authenticatorIndex":0,)"
        R"("authenticationAlgorithm":1,"userVerification":2,"keyProtection":1,"matcherProtection":1,)"
        R"("attachmentHint":1,"tcDisplay":0}]}]},"statusCode":0})";
    // The first client has its device ID cached, so the answer without one needs a client that
    // still has to ask.
    clientFactory fresh;
    fakeasm::reset();
    fakeasm::script({noDeviceId});
    EXPECT_EQ(getUAFDeviceID(fresh, id, digits), 5011);
}

TEST_F(UafOperation, ClearRegDeregistersEveryUserAndForgetsEverything)
{
    const std::string two =
        R"({"responseData":{"appRegs":[{"appID":"https://rp.example.com/facets","keyIDs":["key-A","key-B"],)"
        R"("userNames":["alice","bob"]}]},"statusCode":0})";
    fakeasm::script({kAnswerGetInfo, two, kAnswerNullData, kAnswerNullData});
    EXPECT_EQ(clearReg(client), 0);
    ASSERT_EQ(sent().size(), 4u);
    // The spelling of the request type is part of the expected bytes. Unlike GetRegistrations,
    // this request carries no appID, as it is not limited to one application.
    EXPECT_EQ(sent()[1], R"({"asmVersion":{"major":1,"minor":0},"authenticatorIndex":0,)"
                         R"("requestType":"QuerryRegistrations","username":""})");
    EXPECT_NE(sent()[3].find("key-B"), std::string::npos);
    // The cached description goes as well as the registrations, so nothing learnt before the
    // clearing is left in these fields.
    EXPECT_EQ(client.authenticators[0].aaid, "");
    EXPECT_EQ(client.appRegCount, 0);
}

// No answer is scripted, so the state does not depend on one. The second call uses the same client
// and still reports the failing device, which shows that the earlier success is not remembered.
TEST_F(UafOperation, CheckStateFollowsTheDevice)
{
    EXPECT_EQ(checkState(client), 0);
    fakeasm::state().misbehaviour.initFailsFrom = 0;
    EXPECT_EQ(checkState(client), 5011);
}

}  // namespace
