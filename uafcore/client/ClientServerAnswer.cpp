// Readers of a server answer {"description", "statusCode", "uafRequest"},
// whose "uafRequest" text holds a list of operations or of user entries.
// Nothing in the system reaches them.
#include "uafcore/client/ClientJson.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Json.h"

using namespace vesk::client;
using namespace vesk::client::jsonread;

namespace {

// A counter kept as a one-character text of its low byte.
std::string counterText(const Json::Value &entry, std::string_view key)
{
    // The mask keeps one byte, so 300 (0x12C) is stored as the character 0x2C. The result has
    // length 1 even for an absent counter or one of 256, where that character is a NUL, so an
    // empty text can't be used to detect a missing counter.
    return std::string(1, static_cast<char>(integer(entry, key) & 0xFF));
}

std::string plainText(const Json::Value &entry, std::string_view key)
{
    return text(entry, key);
}

// The members of a user entry, in the order they are read.
struct UserInfoMember {
    const char *key;
    std::string UserInfo::*field;
    std::string (*read)(const Json::Value &entry, std::string_view key);
};

// JSON names match by exact case: "keyid" and "appId" here are spelled differently from the
// "keyID" and "appID" of a UAF request. A new plain member needs a row here besides its field in
// UserInfo.
constexpr UserInfoMember kUserInfoMembers[] = {
    {"userName", &UserInfo::userName, plainText},
    {"custNo", &UserInfo::custNo, plainText},
    {"aaid", &UserInfo::aaid, plainText},
    {"keyid", &UserInfo::keyid, plainText},
    {"keyFormat", &UserInfo::keyFormat, plainText},
    {"signCounter", &UserInfo::signCounter, counterText},
    {"regCounter", &UserInfo::regCounter, counterText},
    {"deviceId", &UserInfo::deviceId, plainText},
    {"tenantId", &UserInfo::tenantId, plainText},
    {"transType", &UserInfo::transType, plainText},
    {"authType", &UserInfo::authType, plainText},
    {"mobile", &UserInfo::mobile, plainText},
    {"appId", &UserInfo::appId, plainText},
};

// Called once per extension on the same entry, so a later extension overwrites extId. The
// certificate fields change only when its data decodes to an object with members.
void readExtension(const Json::Value &ext, UserInfo &info)
{
    info.extId = text(ext, "id");
    const std::string data = CBase64::Decode(CBase64::UrlDecode(text(ext, "data")));
    Json::Value cert;
    // Data that is not JSON is passed over, and the object test keeps text() from raising a type
    // error on an array or a bare value.
    if (vesk::json::Parse(data, &cert) && cert.isObject() && !cert.empty()) {
        info.certPem = text(cert, "certPem");
        info.certNo = text(cert, "certNo");
    }
}

}  // namespace

// Answers -1 for text that is not JSON, 1 for an empty document or for Reg and Auth, 2 for Cancel,
// and 0 for any other operation, Dereg included.
int clientFactory::checkOpt(const std::string &answer)
{
    Json::Value doc;
    if (!vesk::json::Parse(answer, &doc))
        return -1;
    if (doc.empty())
        return 1;
    description = text(doc, "description");
    statusCode = integer(doc, "statusCode");
    uafRequestText = text(doc, "uafRequest");

    // "uafRequest" is a text that holds a JSON document of its own, hence the second parse. Each
    // element overwrites the operation, so a Reg followed by an Auth leaves Auth.
    Json::Value operations;
    if (vesk::json::Parse(uafRequestText, &operations)) {
        for (Json::ArrayIndex i = 0; i < elementCount(operations); ++i)
            requestInfo.op = text(member(element(operations, i), "header"), "op");
    }
    if (requestInfo.op == kOpReg || requestInfo.op == kOpAuth)
        return 1;
    return requestInfo.op == "Cancel" ? 2 : 0;
}

int clientFactory::Json_ParseUserInfo(const std::string &answer)
{
    Json::Value doc;
    if (!vesk::json::Parse(answer, &doc) || doc.empty())
        return 1;
    const std::string entries = text(doc, "uafRequest");
    if (entries.empty())
        return 1;
    Json::Value list;
    if (vesk::json::Parse(entries, &list)) {
        for (Json::ArrayIndex i = 0; i < elementCount(list); ++i)
            Json_ParseRequest_UserInfo(list, i);
    }
    return 0;
}

int clientFactory::Json_ParseRequest_UserInfo(const Json::Value &list, Json::ArrayIndex i)
{
    // The table holds 32 entries; later elements are not read.
    if (i >= userInfos.size())
        return 0;
    // Clearing runs from this entry to the end: entry 0 empties the whole table, entry 2 keeps 0
    // and 1. Entries must therefore be read in ascending order, and nothing of a longer earlier
    // answer remains.
    for (std::size_t k = i; k < userInfos.size(); ++k)
        userInfos[k] = UserInfo{};
    // Set before the reads, so a type error thrown by one of them leaves the count at 0.
    userInfoCount = 0;

    const Json::Value &entry = element(list, i);
    UserInfo &info = userInfos[i];
    for (const UserInfoMember &m : kUserInfoMembers)
        info.*m.field = m.read(entry, m.key);
    const Json::Value &exts = member(entry, "exts");
    const Json::ArrayIndex extCount = elementCount(exts);
    for (Json::ArrayIndex e = 0; e < extCount; ++e)
        readExtension(element(exts, e), info);
    if (extCount > 0)
        info.challenge = text(entry, "challenge");

    // The count is the entry's position plus one: named entries 0, 1 and 2 set it to 1, 2 and 3 in
    // turn. An entry without a user name sets it to 0.
    const int found = info.userName.empty() ? 0 : static_cast<int>(i) + 1;
    userInfoCount = static_cast<uint16_t>(found);
    return found;
}
