// The ASM requests of the UAF road and the answers that fill the client's
// tables. Requests are one compact JSON object each:
//   {"args": {...}, "asmVersion": {"major", "minor"}, "authenticatorIndex",
//    "requestType"}
// Answers: {"responseData": {...} or null, "statusCode": n}.
#include "uafcore/client/ClientJson.h"
#include "uafcore/client/clientFactory.h"

#include <cstdio>

using namespace vesk::client;
using namespace vesk::client::jsonread;

namespace {

// Both halves come from requestInfo, so these requests carry the version of the operation in
// progress; Json_CreatClearGetRegistration passes a fixed 1.0 instead.
Json::Value upv(const RequestInfo &req)
{
    return asmVersion(req.upvMajor, req.upvMinor);
}

// Shared by the two deregistration builders below. Indexing the missing "args" member creates it
// as null, and the second index turns it into an object, so it needs no separate setup. The
// authenticator index is a constant 0 here, not the one from the cached description.
Json::Value deregisterRequest(const RequestInfo &req, const std::string &appID, const std::string &keyID)
{
    Json::Value r(Json::objectValue);
    r["args"]["appID"] = appID;
    r["args"]["keyID"] = keyID;
    r["asmVersion"] = upv(req);
    r["authenticatorIndex"] = 0;
    r["requestType"] = "Deregister";
    return r;
}

// Exact, case-sensitive comparison; an empty list contains nothing.
bool contains(const std::vector<std::string> &list, const std::string &value)
{
    for (const std::string &entry : list) {
        if (entry == value)
            return true;
    }
    return false;
}

// The scalar members of one description, by kind.
struct TextField {
    const char *key;
    // A pointer to member, so one loop in readDescription can assign every field of the same type.
    std::string AuthenticatorInfo::*field;
};
struct FlagField {
    const char *key;
    bool AuthenticatorInfo::*field;
};
struct ShortField {
    const char *key;
    uint16_t AuthenticatorInfo::*field;
};

// readDescription walks these three tables. A further scalar member needs a row with its JSON key
// and a field of the matching type, but no new code.
constexpr TextField kTextFields[] = {
    {"aaid", &AuthenticatorInfo::aaid},
    {"assertionScheme", &AuthenticatorInfo::assertionScheme},
    {"title", &AuthenticatorInfo::title},
    {"deviceID", &AuthenticatorInfo::deviceID},
};
constexpr FlagField kFlagFields[] = {
    {"isRoamingAuthenticator", &AuthenticatorInfo::isRoamingAuthenticator},
    {"isSecondFactorOnly", &AuthenticatorInfo::isSecondFactorOnly},
    {"isUserEnrolled", &AuthenticatorInfo::isUserEnrolled},
    {"hasSettings", &AuthenticatorInfo::hasSettings},
    {"isDataFull", &AuthenticatorInfo::isDataFull},
};
// Stored as their low 16 bits.
constexpr ShortField kShortFields[] = {
    {"keyProtection", &AuthenticatorInfo::keyProtection},
    {"matcherProtection", &AuthenticatorInfo::matcherProtection},
    {"tcDisplay", &AuthenticatorInfo::tcDisplay},
    {"authenticatorIndex", &AuthenticatorInfo::authenticatorIndex},
    {"authenticationAlgorithm", &AuthenticatorInfo::authenticationAlgorithm},
    {"akVersion", &AuthenticatorInfo::akVersion},
};

// Fills one table entry from one element of the answer's list. A member of the wrong kind throws
// out of the ClientJson readers, leaving the fields read before it already set. The caller must
// pass a freshly cleared entry, because list slots without a counterpart in the answer are not
// written here.
void readDescription(const Json::Value &e, AuthenticatorInfo &info)
{
    for (const TextField &f : kTextFields)
        info.*f.field = text(e, f.key);
    std::printf(" aaid string  = %s \n", info.aaid.c_str());
    for (const FlagField &f : kFlagFields)
        info.*f.field = flag(e, f.key);
    // The cast wraps silently: 65537 is stored as 1 and -1 as 65535.
    for (const ShortField &f : kShortFields)
        info.*f.field = static_cast<uint16_t>(integer(e, f.key));
    // Read with the 64-bit reader because a flag word with bit 31 set, such as 2147483648, does
    // not fit the int32_t that integer returns.
    info.userVerification = integer64(e, "userVerification");

    const Json::Value &attestation = member(e, "attestationTypes");
    // The second condition guards the fixed-size array: elements from kMaxDescriptionList onwards
    // are ignored without an error. The two loops below follow the same rule.
    for (Json::ArrayIndex j = 0; j < elementCount(attestation) && j < kMaxDescriptionList; ++j) {
        std::printf(" attestationTypes_obj i = %u \n", j);
        info.attestationTypes[j] = static_cast<uint16_t>(integer(element(attestation, j)));
    }
    const Json::Value &extensions = member(e, "supportedExtensionIDs");
    for (Json::ArrayIndex j = 0; j < elementCount(extensions) && j < kMaxDescriptionList; ++j) {
        std::printf(" supportedExtensionIDs_obj i = %u \n", j);
        const std::string id = text(element(extensions, j));
        // An empty ID leaves its slot as it was while j still advances, so positions are kept:
        // "a", "", "c" fill slots 0 and 2.
        if (!id.empty())
            info.supportedExtensionIDs[j] = id;
    }
    const Json::Value &versions = member(e, "asmVersions");
    for (Json::ArrayIndex j = 0; j < elementCount(versions) && j < kMaxDescriptionList; ++j) {
        std::printf(" asmVersion_obj i = %u \n", j);
        // Each element is itself an object with both numbers; one that is neither an object nor
        // null makes the keyed reader throw.
        const Json::Value &pair = element(versions, j);
        info.asmVersions[j].major = static_cast<uint16_t>(integer(pair, "major"));
        info.asmVersions[j].minor = static_cast<uint16_t>(integer(pair, "minor"));
    }
}

}  // namespace

// This request has neither args nor an authenticator index, since its answer is what fills the
// authenticators table in the first place.
std::string clientFactory::Json_CreatASMRequestGetInfo()
{
    Json::Value r(Json::objectValue);
    r["asmVersion"] = upv(requestInfo);
    r["requestType"] = "GetInfo";
    return writeCompact(r);
}

std::string clientFactory::Json_CreatASMRequestGetRegistration()
{
    Json::Value r(Json::objectValue);
    r["appID"] = requestInfo.appID;
    r["asmVersion"] = upv(requestInfo);
    r["authenticatorIndex"] = 0;
    r["requestType"] = "GetRegistrations";
    r["username"] = requestInfo.username;
    return writeCompact(r);
}

// Independent of requestInfo: the version is fixed and the user name empty. The index comes from
// authenticators[0], so the description should have been read before this is called.
std::string clientFactory::Json_CreatClearGetRegistration()
{
    Json::Value r(Json::objectValue);
    r["asmVersion"] = asmVersion(1, 0);
    r["authenticatorIndex"] = static_cast<Json::Int>(authenticators[0].authenticatorIndex);
    r["requestType"] = "QuerryRegistrations";
    r["username"] = "";
    return writeCompact(r);
}

// Takes the key ID at position i of appRegs[0], so Json_ParseASMGetRegResponse must have filled
// that entry. An index outside the list gives an empty string instead of a request: with two key
// IDs, 0 and 1 give requests, 2 and -1 give "".
std::string clientFactory::Json_CreatMandatoryDereg(int32_t i)
{
    const AppRegistration &reg = appRegs[0];
    if (i < 0 || static_cast<std::size_t>(i) >= reg.keyIDs.size())
        return std::string();
    return writeCompact(deregisterRequest(requestInfo, reg.appID, reg.keyIDs[static_cast<std::size_t>(i)]));
}

// The pair is sent as given; it is not looked up in appRegs.
std::string clientFactory::Json_CreatAppointDereg(const std::string &appID, const std::string &keyID)
{
    return writeCompact(deregisterRequest(requestInfo, appID, keyID));
}

// Builds the request for the operation in requestInfo.op. A deregistration omits the attestation
// type, final challenge and user name; the key ID, key ID list and transaction depend only on
// their own data, whatever the operation. It reads authenticators[0] and appRegs[0], so both
// tables must be filled first.
std::string clientFactory::Json_CreatClientOptRequest()
{
    const RequestInfo &req = requestInfo;
    const bool dereg = req.op == kOpDereg;
    Json::Value args(Json::objectValue);
    args["appID"] = req.appID;
    if (!dereg) {
        args["attestationType"] = static_cast<Json::Int>(authenticators[0].attestationTypes[0]);
        args["finalChallenge"] = Creat_FinalChallengeParamsStr();
        args["username"] = req.username;
    }
    // With several entries the last one's key ID is sent. The check is needed because back() on an
    // empty container is undefined.
    if (!req.deregAuthenticators.empty())
        args["keyID"] = req.deregAuthenticators.back().keyID;
    if (authType || !req.acceptedKeyIDs.empty()) {
        // The accepted key IDs that are registered, in the request's order;
        // null when there is none.
        Json::Value keyIDs(Json::nullValue);
        // With A, B, C accepted and C, A registered, the result is ["A","C"]. The first append
        // turns the null value into an array.
        for (const std::string &accepted : req.acceptedKeyIDs) {
            if (contains(appRegs[0].keyIDs, accepted))
                keyIDs.append(accepted);
        }
        args["keyIDs"] = keyIDs;
    }
    if (req.hasTransaction) {
        Json::Value transaction(Json::objectValue);
        transaction["content"] = req.content;
        transaction["contentType"] = req.contentType;
        // The new member starts as null and append makes it an array, so the transaction is sent
        // as a list of one.
        args["transaction"].append(transaction);
    }

    Json::Value r(Json::objectValue);
    r["args"] = args;
    r["asmVersion"] = upv(req);
    r["authenticatorIndex"] = static_cast<Json::Int>(authenticators[0].authenticatorIndex);
    r["requestType"] = Get_RequestType(req.op);
    return writeCompact(r);
}

// A nonzero status returns before the table is touched, so a refused answer keeps the earlier
// descriptions. After that check the old entries are gone, even if a malformed member then throws.
int32_t clientFactory::Json_ParseASMGetInfoResponse(const std::string &answer)
{
    Json::Value doc;
    const int32_t status = answerStatus(answer, &doc);
    if (status != 0)
        return status;

    // Every entry is cleared, not just those about to be filled; otherwise a shorter list would
    // leave descriptions from an earlier answer behind it.
    for (AuthenticatorInfo &info : authenticators) {
        info = AuthenticatorInfo{};
        info.asmVersions.fill(AsmVersionPair{0, 0});
    }
    // The ASM nests the list once more inside the first element.
    const Json::Value &list =
        member(element(member(member(doc, "responseData"), "Authenticators"), 0), "Authenticators");
    const Json::ArrayIndex count = elementCount(list);
    // Entries beyond kMaxAuthenticators are dropped. An empty list still returns 0, with the whole
    // table cleared.
    for (Json::ArrayIndex i = 0; i < count && i < kMaxAuthenticators; ++i) {
        std::printf(" Authenticators_obj i = %u \n", i);
        readDescription(element(list, i), authenticators[i]);
        std::printf("  i  end = %u \n", i);
    }
    return 0;
}

// Here the reset comes before the status check, unlike in Json_ParseASMGetInfoResponse. The lists
// below are filled with push_back, so they would grow with each answer without it.
int32_t clientFactory::Json_ParseASMGetRegResponse(const std::string &answer)
{
    resetRegistrations();
    Json::Value doc;
    const int32_t status = answerStatus(answer, &doc);
    if (status != 0)
        return status;

    const Json::Value &list = member(member(doc, "responseData"), "appRegs");
    const Json::ArrayIndex count = elementCount(list);
    Json::ArrayIndex k = 0;
    // k outlives the loop because it becomes the stored count: with one registration more than
    // kMaxAppRegs, the last is dropped and the count is kMaxAppRegs.
    for (; k < count && k < kMaxAppRegs; ++k) {
        const Json::Value &e = element(list, k);
        AppRegistration &reg = appRegs[k];
        const Json::Value &keyIDs = member(e, "keyIDs");
        for (Json::ArrayIndex j = 0; j < elementCount(keyIDs); ++j)
            reg.keyIDs.push_back(text(element(keyIDs, j)));
        const Json::Value &userNames = member(e, "userNames");
        for (Json::ArrayIndex j = 0; j < elementCount(userNames); ++j)
            reg.userNames.push_back(text(element(userNames, j)));
        reg.appID = text(e, "appID");
    }
    // Written last, once every entry has been read without an exception.
    appRegCount = static_cast<int32_t>(k);
    return 0;
}

// Returns the ASM's own status, which loggedAsmOperation translates to a result code. On a nonzero
// status authResponse keeps its previous content.
int32_t clientFactory::Json_ParseASMResponse(const std::string &answer)
{
    Json::Value doc;
    const int32_t status = answerStatus(answer, &doc);
    if (status != 0)
        return status;
    const Json::Value &data = member(doc, "responseData");
    authResponse.assertion = text(data, "assertion");
    authResponse.assertionScheme = text(data, "assertionScheme");
    return 0;
}
