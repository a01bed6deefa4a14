// The vendor ASM requests (UUID, extension data, reset, one-time password,
// fingerprint features) and their answers. Requests are compact JSON
// objects; the vendor requests of the OTP and pub families always speak
// ASM version 1.0.
#include "uafcore/client/ClientJson.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Json.h"
#include "utils/Helpers.h"
#include "utils/Log.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace vesk::client;
using namespace vesk::client::jsonread;

namespace {

// The top-level members of the UUID and extension-data requests.
Json::Value userDataRequest(const RequestInfo &req, const char *requestType)
{
    // JsonCpp keeps object members sorted by key, so the order of these assignments does not
    // affect the text sent.
    Json::Value r(Json::objectValue);
    r["appID"] = "";
    // These requests repeat the version of the parsed UAF request, which is 1.0 while none has
    // been read; vendorRequest uses a fixed one.
    r["asmVersion"] = asmVersion(req.upvMajor, req.upvMinor);
    r["authenticatorIndex"] = 0;
    r["requestType"] = requestType;
    r["username"] = "";
    return r;
}

Json::Value vendorRequest(const char *requestType, const Json::Value &args)
{
    Json::Value r(Json::objectValue);
    // A null args leaves the member out altogether instead of sending "args": null; ResetDevice
    // relies on this.
    if (!args.isNull())
        r["args"] = args;
    r["asmVersion"] = asmVersion(1, 0);
    r["requestType"] = requestType;
    return r;
}

// Reads the answer and, on status 0, hands its "responseData" to copy.
template <typename Copy>
int32_t readAnswer(const std::string &answer, Copy copy)
{
    // A status other than 0 returns before copy runs, so the caller's outputs keep their earlier
    // values. With status 0 but no "responseData", copy receives null and the texts it reads come
    // out empty.
    Json::Value doc;
    const int32_t status = answerStatus(answer, &doc);
    if (status != 0)
        return status;
    copy(member(doc, "responseData"));
    return 0;
}

// A stored UUID value carries credentials as uuid "*" user name "*"
// password; it is split only when it holds exactly two separators.
constexpr std::size_t kUuidDecodeArea = 512;
constexpr char kUuidSeparator = '*';

struct UuidParts {
    std::string uuid;
    std::string userName;
    std::string password;
};

std::string upToNul(const std::string &part)
{
    // Without a NUL, find gives npos and substr returns the whole part.
    return part.substr(0, part.find('\0'));
}

// Fills parts only when the value decodes into the area and has exactly two separators; otherwise
// it returns false with parts untouched. For "id*ann*pw" the separators are at 2 and 6, which
// gives "id", "ann" (three characters from 3) and "pw".
bool splitUuid(const std::string &base64, UuidParts &parts)
{
    std::array<unsigned char, kUuidDecodeArea> area{};
    // Goes in as the room in the area and is used afterwards as the number of bytes decoded.
    unsigned long length = area.size();
    if (CBase64::Decode(base64, area.data(), &length) != 1)
        return false;
    const std::string decoded(reinterpret_cast<const char *>(area.data()), length);
    // Separators are counted only before the first NUL, so a '*' in bytes after it neither adds a
    // part nor prevents the split.
    const std::string beforeNul = upToNul(decoded);
    if (std::count(beforeNul.begin(), beforeNul.end(), kUuidSeparator) != 2)
        return false;
    // Both finds stay in front of any NUL because the count above found two separators there. Only
    // the password part can still contain one, and upToNul cuts it off.
    const std::size_t first = decoded.find(kUuidSeparator);
    const std::size_t second = decoded.find(kUuidSeparator, first + 1);
    parts.uuid = upToNul(decoded.substr(0, first));
    parts.userName = upToNul(decoded.substr(first + 1, second - first - 1));
    parts.password = upToNul(decoded.substr(second + 1));
    return true;
}

}  // namespace

// A flag other than 0 builds the read request and ignores uuidText; 0 builds the write request
// that carries it.
std::string clientFactory::Json_CreatASMRequestUUIDOpt(int32_t flag, const std::string &uuidText)
{
    if (flag != 0)
        return writeCompact(userDataRequest(requestInfo, "GetUUID"));
    Json::Value r = userDataRequest(requestInfo, "SetUUID");
    r["UUID"] = uuidText;
    return writeCompact(r);
}

// The flag works as for the UUID: 0 writes data, any other value reads and ignores it.
std::string clientFactory::Json_CreatASMRequestExtDataOpt(int32_t flag, const std::string &data)
{
    if (flag != 0)
        return writeCompact(userDataRequest(requestInfo, "GetExtData"));
    Json::Value r = userDataRequest(requestInfo, "SetExtData");
    r["extData"] = data;
    return writeCompact(r);
}

std::string clientFactory::Json_CreatASMRequestResetDevice()
{
    // The null value makes vendorRequest omit "args".
    return writeCompact(vendorRequest("ResetDevice", Json::Value()));
}

std::string clientFactory::Json_CreatASMRequestOtpGenKey(const std::string &user)
{
    Json::Value args(Json::objectValue);
    args["username"] = user;
    return writeCompact(vendorRequest("OtpGenKey", args));
}

std::string clientFactory::Json_CreatASMRequestOtpDhKeyOpt(int32_t op, const std::string &key)
{
    Json::Value args(Json::objectValue);
    args["OTP_DHKEYOPT"] = op;
    // The key travels only with operation 0, which hands it over. For any other operation the
    // argument is not sent, while the random text goes with every request.
    if (op == 0)
        args["OTP_DhKey"] = key;
    args["OTP_RANDOM"] = GetRandomStr(false);
    return writeCompact(vendorRequest("OtpDhKeyOpt", args));
}

std::string clientFactory::Json_CreatASMRequestOtpSign(const std::string &data)
{
    Json::Value args(Json::objectValue);
    args["OTP_DATA"] = data;
    return writeCompact(vendorRequest("OtpSign", args));
}

std::string clientFactory::Json_CreatASMRequestPubReg(int32_t isPro, const std::string &user,
                                                      const std::string &alias)
{
    Json::Value args(Json::objectValue);
    args["PUB_ALIASNAME"] = alias;
    // Sent as the number given, not as a JSON boolean.
    args["PUB_ISPRO"] = isPro;
    args["username"] = user;
    return writeCompact(vendorRequest("PubReg", args));
}

std::string clientFactory::Json_CreatASMRequestPubDecFp(const std::string &user, const std::string &encData)
{
    Json::Value args(Json::objectValue);
    args["PUB_ENCFPDATA"] = encData;
    args["username"] = user;
    return writeCompact(vendorRequest("PubDecFp", args));
}

std::string clientFactory::Json_CreatASMRequestPubSign(const std::string &challenge, const std::string &user,
                                                       const std::string &featureHash)
{
    Json::Value args(Json::objectValue);
    args["PUB_FPHASH"] = featureHash;
    args["finalChallenge"] = challenge;
    args["username"] = user;
    return writeCompact(vendorRequest("PubSign", args));
}

int32_t clientFactory::Json_ParseASMOtpGenKey(const std::string &answer, std::string &publicKey)
{
    return readAnswer(answer, [&](const Json::Value &data) { publicKey = text(data, "OTP_PUBKEY"); });
}

int32_t clientFactory::Json_ParseASMOtpDhKeyOpt(const std::string &answer, int32_t op, std::string &key)
{
    return readAnswer(answer, [&](const Json::Value &data) {
        // Only a fetch (operation 1) takes the key from the answer; for other operations the
        // caller's text stays as it was.
        if (op == 1)
            key = text(data, "OTP_DhKey");
    });
}

int32_t clientFactory::Json_ParseASMOtpSign(const std::string &answer, std::string &signature, std::string &keyID)
{
    return readAnswer(answer, [&](const Json::Value &data) {
        signature = text(data, "OTP_SIGN");
        keyID = text(data, "OTP_KEYID");
    });
}

int32_t clientFactory::Json_ParseASMPubDecFp(const std::string &answer, std::string &featureData)
{
    return readAnswer(answer, [&](const Json::Value &data) { featureData = text(data, "PUB_FPDATA"); });
}

int32_t clientFactory::Json_ParseASMPubSign(const std::string &answer, std::string &assertion)
{
    return readAnswer(answer, [&](const Json::Value &data) { assertion = text(data, "assertion"); });
}

int32_t clientFactory::Json_ParseASMPubReg(const std::string &answer, std::string &assertion)
{
    // A registration answer carries its result in the same "assertion" member as a signing answer,
    // so a change to that reader affects both.
    return Json_ParseASMPubSign(answer, assertion);
}

int32_t clientFactory::Json_ParseASMExtDataResponse(const std::string &answer)
{
    // The text is kept in the client object and only the status is returned; after a failed
    // request extData still holds its earlier value.
    return readAnswer(answer, [&](const Json::Value &data) { extData = text(data, "extData"); });
}

// Stores either the value as it came or, when it splits, its three parts in separate members. A
// stored Base64 of "id*ann*pw" leaves the Base64 of "id" in uuid, "ann" as user name and "pw" as
// password.
int32_t clientFactory::Json_ParseASMUUIDResponse(const std::string &answer)
{
    return readAnswer(answer, [&](const Json::Value &data) {
        const std::string stored = text(data, "UUID");
        UuidParts parts;
        // A value that does not split is an ordinary outcome, not an error: it is kept unchanged
        // and the status stays 0.
        if (!splitUuid(stored, parts)) {
            uuid = stored;
            return;
        }
        std::string encoded;
        // The first part was decoded for the split, so it is encoded again and uuid holds Base64
        // text here too, without the credentials.
        CBase64::Encode(reinterpret_cast<const unsigned char *>(parts.uuid.data()), parts.uuid.size(), encoded);
        uuid = encoded;
        uuidUserName = parts.userName;
        uuidPassword = parts.password;
        // The parts are user data: only the fact of the split is logged.
        WriteLog("%s", "uuidInfo: user name and password parts read");
    });
}

// Reads the status directly and not through answerStatus, as there is no document to hand on. Text
// that is not JSON gives 1, and an object without "statusCode" reads as 0.
int32_t clientFactory::Json_ParseASMSetUUIDResponse(const std::string &answer)
{
    Json::Value doc;
    if (!vesk::json::Parse(answer, &doc))
        return 1;
    return integer(doc, "statusCode");
}
