// The vendor requests and flows against the fake ASM, and the feature match
// and user verification through a fake device port.
#include "ClientTestVectors.h"
#include "FakeAsm.h"
#include "uafcore/client/ClientDevicePort.h"
#include "uafcore/client/VendorOperations.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Helpers.h"

#include <gtest/gtest.h>

namespace {

using vectors::answerStatus;
using Requests = std::vector<std::string>;

// Stands in for the device layer: it records what the client passes in and answers with the values
// a test has set. With the defaults, matching and verification both report 0.
class FakePort : public vesk::client::ClientDevicePort {
public:
    void deviceInit() override { ++inits; }
    void deviceUnInit() override { ++uninits; }
    int verifySelfFeature(const std::vector<std::string> &features, std::string &hash) override
    {
        seenFeatures = features;
        // The hash is filled in even when matchResult reports a failure, so a caller has to decide
        // by the return value and not by whether a hash came back.
        hash = matchHash;
        return matchResult;
    }
    int verifyUser(const std::vector<unsigned char> &challengeHash) override
    {
        seenChallenge = challengeHash;
        return verifyResult;
    }

    int inits = 0;
    int uninits = 0;
    int matchResult = 0;
    std::string matchHash = "HASH";
    int verifyResult = 0;
    std::vector<std::string> seenFeatures;
    std::vector<unsigned char> seenChallenge;
};

// Gives each test a reset fake ASM and a client of its own. Tests install a FakePort that lives in
// the test body, so TearDown has to drop the pointer: by then the port is gone, while the client
// member is destroyed after TearDown.
class Vendor : public ::testing::Test {
protected:
    void SetUp() override { fakeasm::reset(); }
    void TearDown() override { vesk::client::setClientDevicePort(nullptr); }
    const Requests &sent() const { return fakeasm::state().requests; }

    // Built before a test body can install a port, so its own device set-up does not show in the
    // counters of a FakePort.
    clientFactory client;
};

// The data is spliced in as it stands, so it must already be a JSON value: an object, or a string
// with its quotes.
std::string answerWith(const std::string &data)
{
    return R"({"responseData":)" + data + R"(,"statusCode":0})";
}

std::string uuidAnswer(const std::string &decoded)
{
    std::string b64;
    CBase64::Encode(reinterpret_cast<const unsigned char *>(decoded.data()), decoded.size(), b64);
    return answerWith(R"({"UUID":")" + b64 + R"("})");
}

// Compares whole strings, so key order and spacing count as well as the values. Keys come in byte
// order, which puts upper case first: "UUID" stands before "appID".
TEST_F(Vendor, RequestBytes)
{
    // Version 1.1 tells the two kinds of request apart: the UUID and ExtData requests take their
    // version from requestInfo, while the others in the table keep 1.0.
    client.requestInfo.upvMajor = 1;
    client.requestInfo.upvMinor = 1;
    // For the UUID and ExtData requests, 0 selects the Set form and 1 the Get form. The Get form
    // drops the payload, so "ignored" must not turn up in the expected text.
    const std::pair<std::string, std::string> table[] = {
        {client.Json_CreatASMRequestUUIDOpt(0, "VVVJRA=="),
         R"({"UUID":"VVVJRA==","appID":"","asmVersion":{"major":1,"minor":1},"authenticatorIndex":0,)"
         R"("requestType":"SetUUID","username":""})"},
        {client.Json_CreatASMRequestUUIDOpt(1, "ignored"),
         R"({"appID":"","asmVersion":{"major":1,"minor":1},"authenticatorIndex":0,"requestType":"GetUUID","username":""})"},
        {client.Json_CreatASMRequestExtDataOpt(0, "AAAA"),
         R"({"appID":"","asmVersion":{"major":1,"minor":1},"authenticatorIndex":0,"extData":"AAAA",)"
         R"("requestType":"SetExtData","username":""})"},
        {client.Json_CreatASMRequestExtDataOpt(1, ""),
         R"({"appID":"","asmVersion":{"major":1,"minor":1},"authenticatorIndex":0,"requestType":"GetExtData","username":""})"},
        {client.Json_CreatASMRequestResetDevice(), R"({"asmVersion":{"major":1,"minor":0},"requestType":"ResetDevice"})"},
        {client.Json_CreatASMRequestOtpGenKey("bob"),
         R"({"args":{"username":"bob"},"asmVersion":{"major":1,"minor":0},"requestType":"OtpGenKey"})"},
        {client.Json_CreatASMRequestOtpSign("123456"),
         R"({"args":{"OTP_DATA":"123456"},"asmVersion":{"major":1,"minor":0},"requestType":"OtpSign"})"},
        {client.Json_CreatASMRequestPubReg(1, "bob", "index"),
         R"({"args":{"PUB_ALIASNAME":"index","PUB_ISPRO":1,"username":"bob"},"asmVersion":{"major":1,"minor":0},)"
         R"("requestType":"PubReg"})"},
        {client.Json_CreatASMRequestPubDecFp("bob", "ENC"),
         R"({"args":{"PUB_ENCFPDATA":"ENC","username":"bob"},"asmVersion":{"major":1,"minor":0},)"
         R"("requestType":"PubDecFp"})"},
        {client.Json_CreatASMRequestPubSign("CH", "bob", "H"),
         R"({"args":{"PUB_FPHASH":"H","finalChallenge":"CH","username":"bob"},"asmVersion":{"major":1,"minor":0},)"
         R"("requestType":"PubSign"})"},
    };
    for (const auto &[written, expected] : table)
        EXPECT_EQ(written, expected);
}

TEST_F(Vendor, DhKeyRequestCarriesTheKeyOnlyWhenHandingItOver)
{
    // Read before the request is built: the request must carry this same string, so building it
    // may not draw a new random.
    const std::string random = GetRandomStr(true);
    EXPECT_EQ(client.Json_CreatASMRequestOtpDhKeyOpt(0, "KEY"),
              R"({"args":{"OTP_DHKEYOPT":0,"OTP_DhKey":"KEY","OTP_RANDOM":")" + random +
                  R"("},"asmVersion":{"major":1,"minor":0},"requestType":"OtpDhKeyOpt"})");
    // The search is case sensitive, so the OTP_DHKEYOPT key, which stays in the request, does not
    // match.
    EXPECT_EQ(client.Json_CreatASMRequestOtpDhKeyOpt(1, "KEY").find("OTP_DhKey"), std::string::npos);
}

TEST_F(Vendor, DhKeyFlowRenewsTheRandomAndFetchesOnlyForOpOne)
{
    // Both answers carry a key, so the first call shows that operation 0 leaves the caller's key
    // alone even when the ASM sends one back.
    fakeasm::script({answerWith(R"({"OTP_DhKey":"FETCHED"})"), answerWith(R"({"OTP_DhKey":"FETCHED"})")});
    std::string key = "GIVEN";
    ASSERT_EQ(otpOptDhKey(client, 0, key), 0);
    EXPECT_EQ(key, "GIVEN");
    ASSERT_EQ(otpOptDhKey(client, 1, key), 0);
    EXPECT_EQ(key, "FETCHED");
    ASSERT_EQ(sent().size(), 2u);
    const auto random = [](const std::string &request) {
        // Skips the 10 letters of OTP_RANDOM and the 3 characters of the quote, colon and quote
        // after it, which lands on the first character of the value.
        const std::size_t at = request.find("OTP_RANDOM") + 13;
        return request.substr(at, 32);
    };
    EXPECT_NE(random(sent()[0]), random(sent()[1]));

    // Status 1 becomes 5001 for both operations, but the key is emptied only for operation 1,
    // where it is an output.
    fakeasm::script({answerStatus(1), answerStatus(1)});
    key = "GIVEN";
    EXPECT_EQ(otpOptDhKey(client, 0, key), 5001);
    EXPECT_EQ(key, "GIVEN");
    EXPECT_EQ(otpOptDhKey(client, 1, key), 5001);
    EXPECT_EQ(key, "");
}

// One decoded UUID answer and what parsing should make of it. The last three fields are read only
// when split is true.
struct UuidCase {
    const char *name;
    std::string decoded;
    bool split;
    std::string uuidPart;
    std::string userName;
    std::string password;
};

class UuidAnswer : public Vendor, public ::testing::WithParamInterface<UuidCase> {};

TEST_P(UuidAnswer, SplitsOnlyOnExactlyTwoSeparators)
{
    const UuidCase &c = GetParam();
    // Old values are planted so that the unsplit cases can tell fields left untouched from fields
    // that were cleared.
    client.uuidUserName = "previous-name";
    client.uuidPassword = "previous-password";
    const std::string answer = uuidAnswer(c.decoded);
    ASSERT_EQ(client.Json_ParseASMUUIDResponse(answer), 0);
    if (c.split) {
        // After a split, uuid holds the first part encoded as Base64 again, while name and
        // password are kept as plain text.
        EXPECT_EQ(CBase64::Decode(client.uuid), c.uuidPart);
        EXPECT_EQ(client.uuidUserName, c.userName);
        EXPECT_EQ(client.uuidPassword, c.password);
    } else {
        std::string b64;
        CBase64::Encode(reinterpret_cast<const unsigned char *>(c.decoded.data()), c.decoded.size(), b64);
        // Without a split the Base64 text of the answer is kept whole, separators included.
        EXPECT_EQ(client.uuid, b64);
        EXPECT_EQ(client.uuidUserName, "previous-name");
        EXPECT_EQ(client.uuidPassword, "previous-password");
    }
}

// What counts is the number of separators, not whether the parts have content: "0123-uuid*alice*"
// has two and gives an empty password, while three separators leave the text unsplit.
INSTANTIATE_TEST_SUITE_P(
    Values, UuidAnswer,
    ::testing::Values(UuidCase{"Credentials", "0123-uuid*alice*s3cret", true, "0123-uuid", "alice", "s3cret"},
                      UuidCase{"EmptyPassword", "0123-uuid*alice*", true, "0123-uuid", "alice", ""},
                      UuidCase{"NoSeparator", "0123-uuid", false, "", "", ""},
                      UuidCase{"OneSeparator", "0123-uuid*alice", false, "", "", ""},
                      UuidCase{"ThreeSeparators", "0123*uuid*alice*pw", false, "", "", ""}),
    [](const ::testing::TestParamInfo<UuidCase> &param) { return param.param.name; });

// ASM status 5 becomes 5012, and the stale text has to go so that a caller cannot take it for a
// user ID.
TEST_F(Vendor, GetUserIdFailureTranslatesAndEmptiesTheOutput)
{
    fakeasm::script({answerStatus(5)});
    std::string out = "stale";
    EXPECT_EQ(getUserID(client, out), 5012);
    EXPECT_EQ(out, "");
}

TEST_F(Vendor, GetUserIdAndCredentials)
{
    fakeasm::script({uuidAnswer("id*name*pw"), uuidAnswer("id*name*pw")});
    std::string out;
    ASSERT_EQ(getUserID(client, out), 0);
    // Base64 of "id": the name and password parts of the answer are cut off before the ID is
    // handed out.
    EXPECT_EQ(out, "aWQ=");
    std::string name, password;
    ASSERT_EQ(getSysUserInfo(client, name, password), 0);
    EXPECT_EQ(name, "name");
    EXPECT_EQ(password, "pw");
}

TEST_F(Vendor, SetUserIdReadsOnlyTheStatus)
{
    // The first answer has no statusCode and null data yet counts as success. Status 1 and text
    // that is not JSON both end as 5001.
    fakeasm::script({R"({"responseData":null})", answerStatus(1), "not json"});
    EXPECT_EQ(setUserID(client, "VVVJRA=="), 0);
    EXPECT_EQ(setUserID(client, "VVVJRA=="), 5001);
    EXPECT_EQ(setUserID(client, "VVVJRA=="), 5001);
    // A failing ASM init has its own code, 5011, which sets it apart from an error the ASM
    // answered with.
    fakeasm::state().misbehaviour.initFailsFrom = 0;
    EXPECT_EQ(setUserID(client, "VVVJRA=="), 5011);
}

TEST_F(Vendor, QuerryUserInfoListsEveryApplication)
{
    const std::string two =
        answerWith(R"({"appRegs":[{"appID":"a1","keyIDs":["k1","k2","k3"],"userNames":["u1","u2","u3"]},)"
                   R"({"appID":"a2","keyIDs":["k4"],"userNames":["u4"]}]})");
    // Answers are used in request order: the first query asks for the authenticator description
    // and then for the registrations.
    fakeasm::script({vectors::kAnswerGetInfo, two});
    std::vector<vesk::client::AppRegistration> regs;
    ASSERT_EQ(querryUserInfo(client, regs), 0);
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].keyIDs.size(), 3u);
    EXPECT_EQ(regs[1].appID, "a2");
    EXPECT_EQ(regs[1].userNames[0], "u4");

    fakeasm::reset();
    fakeasm::script({vectors::kAnswerNoRegistrations});  // the description is cached now
    ASSERT_EQ(querryUserInfo(client, regs), 0);
    // regs still holds two entries from the first query, so an empty list shows that the output is
    // replaced and not appended to.
    EXPECT_TRUE(regs.empty());

    fakeasm::reset();
    fakeasm::script({answerStatus(2)});
    EXPECT_EQ(querryUserInfo(client, regs), 5009);
}

TEST_F(Vendor, DelUserInfoAndReset)
{
    // Null data is enough for the deletion to succeed. Status 7 answers the reset and becomes
    // 5008.
    fakeasm::script({vectors::kAnswerNullData, answerStatus(7)});
    EXPECT_EQ(delUserInfo(client, "app", "key"), 0);
    EXPECT_EQ(resetDevice(client), 5008);
    EXPECT_EQ(sent()[0], R"({"args":{"appID":"app","keyID":"key"},"asmVersion":{"major":1,"minor":0},)"
                         R"("authenticatorIndex":0,"requestType":"Deregister"})");
}

TEST_F(Vendor, OtpSignFailureEmptiesOnlyTheSignature)
{
    fakeasm::script({answerWith(R"({"OTP_KEYID":"KID","OTP_SIGN":"SIG"})"), answerStatus(1)});
    std::string signature, keyID;
    ASSERT_EQ(genOtpSign(client, "123456", signature, keyID), 0);
    EXPECT_EQ(signature, "SIG");
    EXPECT_EQ(genOtpSign(client, "123456", signature, keyID), 5001);
    EXPECT_EQ(signature, "");
    // The key ID from the earlier success survives the failure, so a filled key ID does not mean
    // that the last signing worked.
    EXPECT_EQ(keyID, "KID");
}

TEST_F(Vendor, OtpKeyPubRegistrationAndDecryption)
{
    // One answer for each of the four calls below, in that order. The last, status 18, becomes
    // 5007 and must clear the feature the third call delivered.
    fakeasm::script({answerWith(R"({"OTP_PUBKEY":"PK"})"), answerWith(R"({"assertion":"AS"})"),
                     answerWith(R"({"PUB_FPDATA":"FEATURE"})"), answerStatus(18)});
    std::string publicKey, assertion, feature;
    ASSERT_EQ(genOtpKeypare(client, "bob", publicKey), 0);
    EXPECT_EQ(publicKey, "PK");
    ASSERT_EQ(getFpPubRegData(client, 0, "bob", "alias", assertion), 0);
    EXPECT_EQ(assertion, "AS");
    ASSERT_EQ(getPubDecFpData(client, "bob", "ENC", feature), 0);
    EXPECT_EQ(feature, "FEATURE");
    EXPECT_EQ(getPubDecFpData(client, "bob", "ENC", feature), 5007);
    EXPECT_EQ(feature, "");
}

// The features go to the port first, and the hash of the match then travels to the ASM as
// PUB_FPHASH.
TEST_F(Vendor, PubSignMatchesAFingerFirst)
{
    FakePort port;
    vesk::client::setClientDevicePort(&port);
    fakeasm::script({answerWith(R"({"assertion":"SIGNED"})")});
    std::string assertion;
    ASSERT_EQ(getPubSign(client, "CH", "bob", {"f1", "f2"}, assertion), 0);
    EXPECT_EQ(assertion, "SIGNED");
    EXPECT_EQ(port.seenFeatures, (std::vector<std::string>{"f1", "f2"}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_NE(sent()[0].find(R"("PUB_FPHASH":"HASH")"), std::string::npos);

    fakeasm::reset();
    // A failed match ends the flow before anything is sent. The port's code comes back
    // untranslated, and the assertion from the earlier success is cleared.
    port.matchResult = 5102;
    EXPECT_EQ(getPubSign(client, "CH", "bob", {"f1"}, assertion), 5102);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(assertion, "");
}

// With no port installed the match cannot run, so the flow stops with 5023 and sends no request.
TEST_F(Vendor, PubSignWithoutDeviceObjectAnswers5023)
{
    std::string assertion;
    EXPECT_EQ(getPubSign(client, "CH", "bob", {"f1"}, assertion), 5023);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Vendor, VerifyBindTranslatesTheVerificationOutcome)
{
    FakePort port;
    vesk::client::setClientDevicePort(&port);
    // This mapping is separate from that of the ASM status: 5 gives 5014 here, but an ASM status
    // of 5 gives 5012. Note that 5 and 6 map to 5014 and 5013, and that 9 and -1 both end as 5001.
    const std::pair<int, int> table[] = {{0, 0},    {1, 5002}, {4, 5012}, {5, 5014}, {6, 5013},
                                         {7, 5011}, {8, 5017}, {9, 5001}, {-1, 5001}};
    for (const auto &[verification, result] : table) {
        port.verifyResult = verification;
        EXPECT_EQ(verifyBind(), result) << verification;
    }
    // Binding has no server challenge to pass on, so the port receives 32 zero bytes.
    EXPECT_EQ(port.seenChallenge, std::vector<unsigned char>(32, 0));
}

TEST_F(Vendor, TheClientObjectCreatesAndReleasesTheDeviceObject)
{
    FakePort port;
    vesk::client::setClientDevicePort(&port);
    { clientFactory other; }
    // The inner block has ended by now, so both the constructor and the destructor of the second
    // client have run.
    EXPECT_EQ(port.inits, 1);
    EXPECT_EQ(port.uninits, 1);
}

TEST_F(Vendor, ResetFingerListClearsOneIndex)
{
    // The list decodes to 01 02 03 04 05. Index 3 counts from one, so the third byte is zeroed and
    // 01 02 00 04 05 is written back as "AQIABAU=".
    fakeasm::script({answerWith(R"({"extData":"AQIDBAU="})"), vectors::kAnswerNullData});
    ASSERT_EQ(reSetFplistData(client, 3), 0);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_NE(sent()[1].find(R"("extData":"AQIABAU=")"), std::string::npos);

    fakeasm::reset();
    fakeasm::script({answerWith(R"({"extData":"AQIDBAU="})")});
    // Index 9 lies past the five bytes: the call still answers 0, but after the read nothing is
    // written back.
    EXPECT_EQ(reSetFplistData(client, 9), 0);
    EXPECT_EQ(sent().size(), 1u);

    fakeasm::reset();
    fakeasm::script({answerStatus(1)});
    // A failed read is also answered with 0 and no write, whereas the failed init below is
    // reported as 5011.
    EXPECT_EQ(reSetFplistData(client, 1), 0);
    EXPECT_EQ(sent().size(), 1u);

    fakeasm::reset();
    fakeasm::state().misbehaviour.initFailsFrom = 0;
    EXPECT_EQ(reSetFplistData(client, 1), 5011);
}

}  // namespace
