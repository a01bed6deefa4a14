// The policy check against the registrations of the application, the facet
// identifier and the line-feed remover.
#include "FakeAsm.h"
#include "uafcore/client/FacetId.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Rows fill these fields by position, and the five string lists share one type, so swapped lists
// still compile and quietly test something else.
struct PolicyCase {
    const char *name;
    const char *op;
    Strings acceptedKeyIDs;
    Strings acceptedAaids;
    Strings disallowedKeyIDs;
    Strings disallowedAaids;
    Strings registeredKeyIDs;
    // In the rows, 1 goes with a Reg that does not accept 7E21#0C4B, 2 with a disallowed
    // registered key, 3 with an Auth whose accepted keys match no registration, 4 with an Auth
    // naming no accepted key, and 0 with a pass.
    int expected;
};

// Disallowed key IDs and AAIDs pair up by index. In RegDisallowedKeyAtOtherPosition the registered
// "k" at index 0 pairs with 1234#5678, while 7E21#0C4B at index 1 has no key, so the result is 0
// and not 2.
const PolicyCase kPolicyCases[] = {
    {"DeregWhateverThePolicy", "Dereg", {"k"}, {"1234#5678"}, {"k"}, {"7E21#0C4B"}, {"k"}, 0},
    {"AuthWithoutAcceptedKeys", "Auth", {}, {"7E21#0C4B"}, {}, {}, {"k"}, 4},
    {"AuthWithoutRegistration", "Auth", {"k"}, {}, {}, {}, {}, 3},
    {"AuthWithRegisteredKey", "Auth", {"x", "k"}, {}, {}, {}, {"a", "k"}, 0},
    {"AuthKeyNotRegistered", "Auth", {"x"}, {}, {}, {}, {"k"}, 3},
    {"AuthKeyPrefixIsNoMatch", "Auth", {"ke"}, {}, {}, {}, {"key"}, 3},
    {"AuthEmptyKeyMatchesEmpty", "Auth", {""}, {}, {}, {}, {"k", ""}, 0},
    {"AuthEmptyKeyMatchesNothingElse", "Auth", {""}, {}, {}, {}, {"k"}, 3},
    {"RegOtherAaidsOnly", "Reg", {}, {"1234#5678"}, {}, {}, {}, 1},
    {"RegOwnAaid", "Reg", {}, {"1234#5678", "7E21#0C4B"}, {}, {}, {}, 0},
    {"RegOwnAaidDisallowedForRegisteredKey", "Reg", {}, {"7E21#0C4B"}, {"k"}, {"7E21#0C4B"}, {"k"}, 2},
    {"RegDisallowedKeyNotRegistered", "Reg", {}, {"7E21#0C4B"}, {"x"}, {"7E21#0C4B"}, {"k"}, 0},
    {"RegDisallowedWithoutRegistrations", "Reg", {}, {"7E21#0C4B"}, {"k"}, {"7E21#0C4B"}, {}, 0},
    {"RegDisallowedKeyAtOtherPosition", "Reg", {}, {"7E21#0C4B"}, {"k"}, {"1234#5678", "7E21#0C4B"}, {"k"}, 0},
    {"RegDisallowedAaidWithoutKey", "Reg", {}, {"7E21#0C4B"}, {}, {"7E21#0C4B"}, {"k"}, 0},
    {"RegOtherAaidDisallowed", "Reg", {}, {"7E21#0C4B"}, {"k"}, {"1234#5678"}, {"k"}, 0},
    {"RegAaidIsCaseSensitive", "Reg", {}, {"7e21#0c4b"}, {}, {}, {}, 1},
};

class PolicyCheck : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyCheck, Classifies)
{
    const PolicyCase &c = GetParam();
    clientFactory client;
    client.requestInfo.op = c.op;
    client.requestInfo.acceptedKeyIDs = c.acceptedKeyIDs;
    client.requestInfo.acceptedAaids = c.acceptedAaids;
    client.requestInfo.disallowedKeyIDs = c.disallowedKeyIDs;
    client.requestInfo.disallowedAaids = c.disallowedAaids;
    // Registrations are planted directly in the first entry, so the check runs without any ASM
    // exchange.
    client.appRegs[0].keyIDs = c.registeredKeyIDs;
    EXPECT_EQ(client.CheckUserData(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyCheck, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase> &param) { return param.param.name; });

TEST(FacetId, IsWindowsAndTheUnpaddedBase64OfTheAppName)
{
    std::string encoded = CBase64::Encode(std::string(vesk::client::kFacetAppName));
    // Guards the erase below: without padding, find would return npos and erase would throw. The
    // 39 characters left come from 40 with one "=", which is 29 input bytes.
    ASSERT_EQ(encoded.back(), '=');
    encoded.erase(encoded.find('='));
    EXPECT_EQ(encoded.size(), 39u);
    EXPECT_EQ(clientFactory::Get_FacetID(), "windows:" + encoded);
}

TEST(RemoveEndN, DropsEveryLineFeed)
{
    EXPECT_EQ(Remove_EndN("\nab\ncd\n"), "abcd");
    EXPECT_EQ(Remove_EndN(""), "");
    EXPECT_EQ(Remove_EndN("\r\n"), "\r");
}

// Deregister is the fallback, so even an empty or unknown op gets a request type here; refusing
// such an op has to happen elsewhere.
TEST(RequestType, OnlyRegAndAuthHaveTheirOwn)
{
    EXPECT_EQ(clientFactory::Get_RequestType("Reg"), "Register");
    EXPECT_EQ(clientFactory::Get_RequestType("Auth"), "Authenticate");
    EXPECT_EQ(clientFactory::Get_RequestType("Dereg"), "Deregister");
    EXPECT_EQ(clientFactory::Get_RequestType(""), "Deregister");
    EXPECT_EQ(clientFactory::Get_RequestType("Cancel"), "Deregister");
}

}  // namespace
