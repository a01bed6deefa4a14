// What the UAF client knows between the steps of an operation: the parsed
// UAF request, the authenticator descriptions of the last GetInfo answer, the
// application registrations of the last registrations answer and the
// assertion of the last Register or Authenticate answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {
namespace client {

// The own authenticator, recognised by its AAID.
inline constexpr const char *kOwnAaid = "7E21#0C4B";

// The operations a UAF request may carry in "header" / "op".
inline constexpr const char *kOpReg = "Reg";
inline constexpr const char *kOpAuth = "Auth";
inline constexpr const char *kOpDereg = "Dereg";

// Table sizes of the client object; answers beyond them are not read.
inline constexpr std::size_t kMaxAuthenticators = 10;
inline constexpr std::size_t kMaxAppRegs = 10;
inline constexpr std::size_t kMaxDescriptionList = 10;
inline constexpr std::size_t kMaxUserInfos = 32;

struct DeregisterAuthenticator {
    std::string aaid;
    std::string keyID;
};

// The UAF request; every text is the byte string the JSON reader returned.
struct RequestInfo {
    uint16_t upvMajor = 1;
    uint16_t upvMinor = 0;
    std::string op;
    std::string appID;  // the facet identifier when the request's was empty
    std::string serverData;
    int32_t appIDDefaulted = 0;
    std::string challenge;
    std::string username;
    std::vector<std::string> acceptedKeyIDs;
    std::vector<std::string> acceptedAaids;
    std::vector<std::string> disallowedKeyIDs;
    std::vector<std::string> disallowedAaids;
    bool hasTransaction = false;
    std::string contentType;
    std::string content;
    std::vector<DeregisterAuthenticator> deregAuthenticators;
};

struct AsmVersionPair {
    uint16_t major = 1;
    uint16_t minor = 0;
};

// The client's own record of one authenticator (GetInfo answer).
struct AuthenticatorInfo {
    uint16_t authenticatorIndex = 0;
    std::array<AsmVersionPair, kMaxDescriptionList> asmVersions{};
    bool isUserEnrolled = false;
    bool hasSettings = false;
    std::string aaid;
    std::string assertionScheme;
    uint16_t authenticationAlgorithm = 0;
    std::array<uint16_t, kMaxDescriptionList> attestationTypes{};
    int64_t userVerification = 0;
    uint16_t keyProtection = 0;
    uint16_t matcherProtection = 0;
    bool isSecondFactorOnly = false;
    bool isRoamingAuthenticator = false;
    std::array<std::string, kMaxDescriptionList> supportedExtensionIDs{};
    uint16_t tcDisplay = 0;
    std::string title;
    std::string deviceID;
    bool isDataFull = false;
    uint16_t akVersion = 0;
};

// One application's registrations; entry i of both lists is one
// registration.
struct AppRegistration {
    std::string appID;
    std::vector<std::string> keyIDs;
    std::vector<std::string> userNames;
};

struct AuthenticationResponse {
    std::string assertion;
    std::string assertionScheme;
};

// One server-side user entry of a server answer.
struct UserInfo {
    std::string userName;
    std::string custNo;
    std::string aaid;
    std::string keyid;
    std::string keyFormat;
    std::string signCounter;  // one character: the counter's low byte
    std::string regCounter;   // the same
    std::string deviceId;
    std::string tenantId;
    std::string transType;
    std::string authType;
    std::string mobile;
    std::string appId;
    std::string challenge;
    std::string extId;
    std::string certPem;
    std::string certNo;
};

}  // namespace client
}  // namespace vesk
