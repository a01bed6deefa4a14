// Reading the UAF request of a page: a JSON array of operation objects.
//
//   [{"header": {"upv": {"major", "minor"}, "op", "appID", "serverData"},
//     "challenge", "username",
//     "policy": {"accepted": [[criterion...]...], "disallowed": [criterion...]},
//     "transaction": [{"contentType", "content"}...],
//     "authenticators": [{"aaid", "keyID"}...]}]
//
// A criterion holds "aaid" and "keyIDs", both lists of texts. A message
// whose app ID, user name, key IDs or transaction content hold a NUL is
// refused, as one that is not a UAF message is.
#include "uafcore/client/ClientJson.h"
#include "uafcore/client/FacetId.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Json.h"

#include <algorithm>
#include <cstdio>

using namespace vesk::client;
using namespace vesk::client::jsonread;

namespace {

void appendTexts(const Json::Value &list, std::vector<std::string> &out, bool traceKeyIDs)
{
    const Json::ArrayIndex count = elementCount(list);
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        out.push_back(text(element(list, i)));
        if (traceKeyIDs)
            std::printf("keyid push %u", i);
    }
}

// Appends the criterion's "aaid" and "keyIDs" entries.
void readCriterion(const Json::Value &criterion, std::vector<std::string> &aaids, std::vector<std::string> &keyIDs,
                   bool traceKeyIDs)
{
    if (hasMember(criterion, "aaid"))
        appendTexts(member(criterion, "aaid"), aaids, false);
    if (hasMember(criterion, "keyIDs"))
        appendTexts(member(criterion, "keyIDs"), keyIDs, traceKeyIDs);
}

void readPolicy(const Json::Value &policy, RequestInfo &req)
{
    const Json::Value &accepted = member(policy, "accepted");
    const Json::ArrayIndex sets = elementCount(accepted);
    for (Json::ArrayIndex s = 0; s < sets; ++s) {
        const Json::Value &set = element(accepted, s);
        const Json::ArrayIndex count = elementCount(set);
        for (Json::ArrayIndex c = 0; c < count; ++c)
            readCriterion(element(set, c), req.acceptedAaids, req.acceptedKeyIDs, true);
    }

    const Json::Value &disallowed = member(policy, "disallowed");
    const Json::ArrayIndex count = elementCount(disallowed);
    for (Json::ArrayIndex c = 0; c < count; ++c)
        readCriterion(element(disallowed, c), req.disallowedAaids, req.disallowedKeyIDs, false);
}

void readOperation(const Json::Value &operation, RequestInfo &req)
{
    const Json::Value &header = member(operation, "header");
    const Json::Value &upv = member(header, "upv");
    req.upvMajor = static_cast<uint16_t>(integer(upv, "major"));
    req.upvMinor = static_cast<uint16_t>(integer(upv, "minor"));
    req.op = text(header, "op");
    req.appID = text(header, "appID");
    req.serverData = text(header, "serverData");
    std::printf(" uaf_value test in \n");

    req.appIDDefaulted = req.appID.empty() ? 1 : 0;
    if (req.appIDDefaulted)
        req.appID = kFacetID;

    req.challenge = text(operation, "challenge");
    req.username = text(operation, "username");

    req.acceptedAaids.clear();
    req.acceptedKeyIDs.clear();
    req.disallowedAaids.clear();
    req.disallowedKeyIDs.clear();
    readPolicy(member(operation, "policy"), req);

    req.hasTransaction = false;
    const Json::Value &transactions = member(operation, "transaction");
    const Json::ArrayIndex transactionCount = elementCount(transactions);
    for (Json::ArrayIndex i = 0; i < transactionCount; ++i) {
        const Json::Value &t = element(transactions, i);
        req.hasTransaction = true;
        req.contentType = text(t, "contentType");
        req.content = text(t, "content");
    }

    req.deregAuthenticators.clear();
    const Json::Value &authenticators = member(operation, "authenticators");
    const Json::ArrayIndex authenticatorCount = elementCount(authenticators);
    for (Json::ArrayIndex i = 0; i < authenticatorCount; ++i) {
        const Json::Value &a = element(authenticators, i);
        req.deregAuthenticators.push_back({text(a, "aaid"), text(a, "keyID")});
    }
}

bool knownOperation(const std::string &op)
{
    return op == kOpReg || op == kOpAuth || op == kOpDereg;
}

bool holdsNul(const std::string &text)
{
    return text.find('\0') != std::string::npos;
}

bool anyHoldsNul(const std::vector<std::string> &texts)
{
    return std::any_of(texts.begin(), texts.end(), holdsNul);
}

// The texts that would not stay as sent: the app ID and user name, which
// the authenticator keeps and lists back as C strings, and the key IDs and
// transaction content, Base64url whose decoder passes over a NUL. A
// message with a NUL in one of them is refused rather than run on another
// text. The challenge, server data, AAIDs and content type stay whole.
bool sentTextsHoldNul(const RequestInfo &req)
{
    if (holdsNul(req.appID) || holdsNul(req.username) || holdsNul(req.content))
        return true;
    if (anyHoldsNul(req.acceptedKeyIDs) || anyHoldsNul(req.disallowedKeyIDs))
        return true;
    return std::any_of(req.deregAuthenticators.begin(), req.deregAuthenticators.end(),
                       [](const DeregisterAuthenticator &a) { return holdsNul(a.keyID); });
}

}  // namespace

int32_t clientFactory::Json_ParseRequest(const std::string &request)
{
    constexpr int32_t kRead = 0;
    constexpr int32_t kNotAUafMessage = 1;

    // Nothing of the previous page's request may stand in for this one.
    requestInfo = RequestInfo{};

    Json::Value doc;
    if (!vesk::json::Parse(request, &doc) || !doc.isArray() || doc.empty())
        return kNotAUafMessage;
    const Json::Value &operations = doc;
    for (Json::ArrayIndex i = 0; i < operations.size(); ++i) {
        if (!operations[i].isObject()) {
            requestInfo = RequestInfo{};
            return kNotAUafMessage;
        }
    }
    // Each operation object overwrites the record; the last one stands.
    for (Json::ArrayIndex i = 0; i < operations.size(); ++i)
        readOperation(operations[i], requestInfo);
    if (!knownOperation(requestInfo.op) || sentTextsHoldNul(requestInfo)) {
        requestInfo = RequestInfo{};
        return kNotAUafMessage;
    }
    return kRead;
}
