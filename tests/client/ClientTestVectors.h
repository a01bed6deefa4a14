// Test vectors of the UAF client: UAF requests of a page, the ASM requests
// the client must send for them (byte for byte), the ASM answers a fake ASM
// plays back, and the final challenge parameters with their decoded form.
// The final challenge parameters were computed with python3's json and
// base64 modules, apart from the client's code.
#pragma once

#include <string>

namespace vectors {

// ---- final challenge parameters ------------------------------------------
struct FcVector {
    // Doubles as the gtest parameter name, so it has to be unique and consist of letters, digits
    // and underscores.
    const char *name;
    std::string appID;      // as the request carries it
    std::string challenge;
    std::string decoded;    // the compact JSON before encoding
    std::string fcParams;   // Base64url without padding
};

inline const FcVector kFcVectors[] = {
    {"FcParamsPlainAppId", "https://rp.example.com/facets", "Q2hhbGxlbmdlLTE",
     "{\"appID\":\"https://rp.example.com/facets\",\"challenge\":\"Q2hhbGxlbmdlLTE\",\"channelbinding\":\"\",\"facetID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\"}",
     "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS5jb20vZmFjZXRzIiwiY2hhbGxlbmdlIjoiUTJoaGJHeGxibWRsTFRFIiwiY2hhbm5lbGJpbmRpbmciOiIiLCJmYWNldElEIjoid2luZG93czpZMjl0TG5abGMyc3VabWxrYnk1MVlXWXViR2x1ZFhoamJHbGxiblEifQ"},
    {"FcParamsEmptyAppIdTakesFacet", "", "YWJj",
     "{\"appID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\",\"challenge\":\"YWJj\",\"channelbinding\":\"\",\"facetID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\"}",
     "eyJhcHBJRCI6IndpbmRvd3M6WTI5dExuWmxjMnN1Wm1sa2J5NTFZV1l1YkdsdWRYaGpiR2xsYm5RIiwiY2hhbGxlbmdlIjoiWVdKaiIsImNoYW5uZWxiaW5kaW5nIjoiIiwiZmFjZXRJRCI6IndpbmRvd3M6WTI5dExuWmxjMnN1Wm1sa2J5NTFZV1l1YkdsdWRYaGpiR2xsYm5RIn0"},
    {"FcParamsUrlSafeAlphabet", "https://a.b/app?x=1&y=>>", "~~~?\?\?>>>",
     "{\"appID\":\"https://a.b/app?x=1&y=>>\",\"challenge\":\"~~~?\?\?>>>\",\"channelbinding\":\"\",\"facetID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\"}",
     "eyJhcHBJRCI6Imh0dHBzOi8vYS5iL2FwcD94PTEmeT0-PiIsImNoYWxsZW5nZSI6In5-fj8_Pz4-PiIsImNoYW5uZWxiaW5kaW5nIjoiIiwiZmFjZXRJRCI6IndpbmRvd3M6WTI5dExuWmxjMnN1Wm1sa2J5NTFZV1l1YkdsdWRYaGpiR2xsYm5RIn0"},
    {"FcParamsEmptyChallenge", "https://rp.example.com/facets", "",
     "{\"appID\":\"https://rp.example.com/facets\",\"challenge\":\"\",\"channelbinding\":\"\",\"facetID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\"}",
     "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS5jb20vZmFjZXRzIiwiY2hhbGxlbmdlIjoiIiwiY2hhbm5lbGJpbmRpbmciOiIiLCJmYWNldElEIjoid2luZG93czpZMjl0TG5abGMyc3VabWxrYnk1MVlXWXViR2x1ZFhoamJHbGxiblEifQ"},
    {"FcParamsEscapesAndRawBytes", "https://rp.example.com/\"q\"", "a\\b\x1f""\x0a""\xc3""\xa9""\xff""",
     "{\"appID\":\"https://rp.example.com/\\\"q\\\"\",\"challenge\":\"a\\\\b\\u001F\\n\xc3""\xa9""\xff""\",\"channelbinding\":\"\",\"facetID\":\"windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ\"}",
     "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS5jb20vXCJxXCIiLCJjaGFsbGVuZ2UiOiJhXFxiXHUwMDFGXG7Dqf8iLCJjaGFubmVsYmluZGluZyI6IiIsImZhY2V0SUQiOiJ3aW5kb3dzOlkyOXRMblpsYzJzdVptbGtieTUxWVdZdWJHbHVkWGhqYkdsbGJuUSJ9"},
};

// ---- the relying party's application --------------------------------------
inline const std::string kAppID = "https://rp.example.com/facets";
// The requests below and kFcParams hold this text as literals rather than refer to it, so a new
// challenge or appID must be changed in all of them together.
inline const std::string kChallenge = "Q2hhbGxlbmdlLTE";
// The final challenge parameters of kAppID and kChallenge.
inline const std::string kFcParams =
    "eyJhcHBJRCI6Imh0dHBzOi8vcnAuZXhhbXBsZS5jb20vZmFjZXRzIiwiY2hhbGxlbmdlIjoiUTJoaGJHeGxibWRsTFRFIiwiY2hhbm5lbGJpbmRpbmciOiIiLCJmYWNldElEIjoid2luZG93czpZMjl0TG5abGMyc3VabWxrYnk1MVlXWXViR2x1ZFhoamJHbGxiblEifQ";

// ---- UAF requests of a page -------------------------------------------------
inline const std::string kRegAlice = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Reg",)"
                                     R"("appID":"https://rp.example.com/facets","serverData":"sd-1"},)"
                                     R"("challenge":"Q2hhbGxlbmdlLTE","username":"alice",)"
                                     R"("policy":{"accepted":[[{"aaid":["7E21#0C4B"]}]]}}])";
// Differs from kRegAlice only in the accepted aaid, which is not the one that kAnswerGetInfo
// reports. The policy therefore matches no authenticator.
inline const std::string kRegOtherAaid = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Reg",)"
                                         R"("appID":"https://rp.example.com/facets","serverData":"sd-1"},)"
                                         R"("challenge":"Q2hhbGxlbmdlLTE","username":"alice",)"
                                         R"("policy":{"accepted":[[{"aaid":["1234#5678"]}]]}}])";
// Names key-A, which kAnswerAliceRegistered lists and kAnswerBobRegistered does not. It has no
// username, so the ASM requests made for it carry an empty one.
inline const std::string kAuthKeyA = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Auth",)"
                                     R"("appID":"https://rp.example.com/facets","serverData":"sd-2"},)"
                                     R"("challenge":"Q2hhbGxlbmdlLTE",)"
                                     R"("policy":{"accepted":[[{"aaid":["7E21#0C4B"],"keyIDs":["key-A"]}]]}}])";
// Without a policy there are no accepted keys to choose from.
inline const std::string kAuthNoPolicy = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Auth",)"
                                         R"("appID":"https://rp.example.com/facets","serverData":"sd-3"},)"
                                         R"("challenge":"Q2hhbGxlbmdlLTE"}])";
// Two keys of the same authenticator. Their order matters: the client's own deregistration
// request, kAsmDeregFromRequest, names the last one, key-B.
inline const std::string kDeregTwo = R"([{"header":{"upv":{"major":1,"minor":0},"op":"Dereg",)"
                                     R"("appID":"https://rp.example.com/facets","serverData":""},)"
                                     R"("authenticators":[{"aaid":"7E21#0C4B","keyID":"key-A"},)"
                                     R"({"aaid":"7E21#0C4B","keyID":"key-B"}]}])";

// ---- ASM requests the client must send for them ----------------------------
inline const std::string kAsmGetInfo = R"({"asmVersion":{"major":1,"minor":0},"requestType":"GetInfo"})";
// The ASM requests are compared as text, so the alphabetical order of members and the missing
// spaces are part of the expectation. In this request type appID and username stand at the top
// level and not under \"args\".
inline const std::string kAsmGetRegAlice =
    R"({"appID":"https://rp.example.com/facets","asmVersion":{"major":1,"minor":0},)"
    R"("authenticatorIndex":0,"requestType":"GetRegistrations","username":"alice"})";
// For a request without a username the member is still sent, as an empty string.
inline const std::string kAsmGetRegNoUser =
    R"({"appID":"https://rp.example.com/facets","asmVersion":{"major":1,"minor":0},)"
    R"("authenticatorIndex":0,"requestType":"GetRegistrations","username":""})";
// Built from kFcParams when the program starts, so it must stay below that constant: variables are
// initialised in the order of their definition. The attestation type 15879 is the one listed in
// kAnswerGetInfo. The version sent is 1.0 although that answer lists 1.1.
inline const std::string kAsmRegisterAlice =
    R"({"args":{"appID":"https://rp.example.com/facets","attestationType":15879,"finalChallenge":")" +
    kFcParams + R"(","username":"alice"},"asmVersion":{"major":1,"minor":0},"authenticatorIndex":0,)"
                R"("requestType":"Register"})";
// A deregistration names a single \"keyID\" and has neither finalChallenge nor username, unlike
// the two operations around it.
inline const std::string kAsmDeregKeyA =
    R"({"args":{"appID":"https://rp.example.com/facets","keyID":"key-A"},"asmVersion":{"major":1,"minor":0},)"
    R"("authenticatorIndex":0,"requestType":"Deregister"})";
// \"keyIDs\" is a list here, holding the keys that are both accepted by the request and
// registered.
inline const std::string kAsmAuthKeyA =
    R"({"args":{"appID":"https://rp.example.com/facets","attestationType":15879,"finalChallenge":")" +
    kFcParams + R"(","keyIDs":["key-A"],"username":""},"asmVersion":{"major":1,"minor":0},)"
                R"("authenticatorIndex":0,"requestType":"Authenticate"})";
// With no usable key, \"keyIDs\" is null and not an empty list. The rest equals kAsmAuthKeyA.
inline const std::string kAsmAuthAnonymous =
    R"({"args":{"appID":"https://rp.example.com/facets","attestationType":15879,"finalChallenge":")" +
    kFcParams + R"(","keyIDs":null,"username":""},"asmVersion":{"major":1,"minor":0},)"
                R"("authenticatorIndex":0,"requestType":"Authenticate"})";
// The request that the client derives from kDeregTwo itself, as opposed to the ones it builds from
// registrations or from given names.
inline const std::string kAsmDeregFromRequest =
    R"({"args":{"appID":"https://rp.example.com/facets","keyID":"key-B"},"asmVersion":{"major":1,"minor":0},)"
    R"("authenticatorIndex":0,"requestType":"Deregister"})";

// ---- ASM answers --------------------------------------------------------------
// The GetInfo answer nests the description list inside the first element.
inline const std::string kAnswerGetInfo =
    R"({"responseData":{"Authenticators":[{"Authenticators":[{"aaid":"7E21#0C4B","akVersion":2587,)"
    R"("asmVersions":[{"major":1,"minor":1}],"assertionScheme":"UAFV1TLV","attachmentHint":1,)"
    R"("attestationTypes":[15879],"authenticationAlgorithm":1,"authenticatorIndex":0,"description":"",)"
    R"("deviceID":"ABC0123456789DEF","hasSettings":false,"icon":"","isDataFull":false,)"
    R"("isRoamingAuthenticator":false,"isSecondFactorOnly":false,"isUserEnrolled":true,"keyProtection":1,)"
    R"("matcherProtection":1,"supportedExtensionIDs":["ext-1"],"tcDisplay":0,"tcDisplayContentType":"",)"
    R"("title":"VESK mouse","userVerification":2}]}]},"statusCode":0})"
    "\n";
// Success with an empty list, which is not the same text as kAnswerNullData, where the data is
// missing altogether. Like the other answers it ends in a line feed, which the parser has to
// accept.
inline const std::string kAnswerNoRegistrations = R"({"responseData":{"appRegs":[]},"statusCode":0})" "\n";
// One application with one key and one user. In appRegs the two lists run in parallel, so key-A
// belongs to alice.
inline const std::string kAnswerAliceRegistered =
    R"({"responseData":{"appRegs":[{"appID":"https://rp.example.com/facets","keyIDs":["key-A"],)"
    R"("userNames":["alice"]}]},"statusCode":0})"
    "\n";
// Same application as alice's answer but another user and key, so a search for alice or key-A
// finds nothing in it.
inline const std::string kAnswerBobRegistered =
    R"({"responseData":{"appRegs":[{"appID":"https://rp.example.com/facets","keyIDs":["key-B"],)"
    R"("userNames":["bob"]}]},"statusCode":0})"
    "\n";
// The assertion and its scheme come back unchanged in kUafResponseRegAlice, so the two constants
// must be altered together.
inline const std::string kAnswerRegistered =
    R"({"responseData":{"assertion":"QVNTRVJUSU9O","assertionScheme":"UAFV1TLV"},"statusCode":0})" "\n";
// Success without data. The meaning depends on the reader: no authenticator list, no
// registrations, or an operation without an assertion.
inline const std::string kAnswerNullData = R"({"responseData":null,"statusCode":0})" "\n";

// An ASM answer with the given status and no data. The client's parsers return a non-zero status
// as their own result, so answerStatus(6) makes the GetInfo parser return 6. With 0 the text
// equals kAnswerNullData.
inline std::string answerStatus(int status)
{
    return R"({"responseData":null,"statusCode":)" + std::to_string(status) + "}\n";
}

// ---- the UAF response --------------------------------------------------------
inline const std::string kUafResponseRegAlice =
    R"([{"assertions":[{"assertion":"QVNTRVJUSU9O","assertionScheme":"UAFV1TLV"}],"fcParams":")" + kFcParams +
    R"(","header":{"appID":"https://rp.example.com/facets","op":"Reg","serverData":"sd-1",)"
    R"("upv":{"major":1,"minor":0}}}])";

}  // namespace vectors
