/*
 * Turns the JSON envelope of an ASM request into fields and back, and does the same for the
 * answer. A request is read in stages: the type text is looked up in a table, then the type
 * decides which further members are read, and the arguments are kept as JSON text for the
 * operation to parse later. Helpers report bad members by throwing, and the two Initialize methods
 * turn every exception into the return value 1. The type table is indexed by the numeric type, so
 * its order is checked at compile time.
 */
#include "uafcore/asm/ASMRequest.h"

#include <stdexcept>

#include "uafcore/asm/MessageRead.h"
#include "utils/Json.h"

namespace vesk::asmapi {
namespace {

struct TypeName {
  ASMRequest::RequestType type;
  const char* text;
};
// Entry i must describe type i, because requestTypeToString uses the type as an index. A new type
// needs its row at the matching position.
constexpr TypeName kTypeNames[] = {
    {ASMRequest::GetInfo, "GetInfo"},
    {ASMRequest::Register, "Register"},
    {ASMRequest::Authenticate, "Authenticate"},
    {ASMRequest::Deregister, "Deregister"},
    {ASMRequest::GetRegistrations, "GetRegistrations"},
    {ASMRequest::SetUUID, "SetUUID"},
    {ASMRequest::GetUUID, "GetUUID"},
    {ASMRequest::SetExtData, "SetExtData"},
    {ASMRequest::GetExtData, "GetExtData"},
    {ASMRequest::ResetDevice, "ResetDevice"},
    {ASMRequest::QuerryRegistrations, "QuerryRegistrations"},
    {ASMRequest::OtpGenKey, "OtpGenKey"},
    {ASMRequest::OtpDhKeyOpt, "OtpDhKeyOpt"},
    {ASMRequest::OtpSign, "OtpSign"},
    {ASMRequest::PubReg, "PubReg"},
    {ASMRequest::PubDecFp, "PubDecFp"},
    {ASMRequest::PubSign, "PubSign"},
    {ASMRequest::OpenSettings, "OpenSettings"},
};
constexpr size_t kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

constexpr bool TableInTypeOrder() {
  for (size_t i = 0; i < kTypeCount; ++i) {
    if (kTypeNames[i].type != static_cast<int32_t>(i)) return false;
  }
  return true;
}
static_assert(TableInTypeOrder(), "request type names are indexed by type");
// The count is taken from OpenSettings, 17 + 1 = 18 rows, so OpenSettings has to remain the
// highest type for this check to cover them all.
static_assert(kTypeCount == ASMRequest::OpenSettings + 1, "every request type has a text");

constexpr char kRequestType[] = "requestType";
constexpr char kAsmVersion[] = "asmVersion";
constexpr char kAuthenticatorIndex[] = "authenticatorIndex";
constexpr char kArgs[] = "args";

}  // namespace

std::string requestTypeToString(ASMRequest::RequestType t) {
  const int32_t i = t;
  // The sign is tested before the cast, since a negative number would become a huge size_t.
  if (i < 0 || static_cast<size_t>(i) >= kTypeCount) return "unknown";
  return kTypeNames[i].text;
}

ASMRequest::RequestType requestTypeFromString(const std::string& s) {
  for (const TypeName& n : kTypeNames) {
    // OpenSettings has a row only for printing; as input its text ends in the same exception as an
    // unknown one.
    if (n.type != ASMRequest::OpenSettings && s == n.text) return n.type;
  }
  throw std::runtime_error("Unknown ASM request type");
}

int ASMRequest::Initialize(const std::string& in) {
  Json::Value doc;
  if (!json::Parse(in, &doc) || !doc.isObject()) return 1;
  try {
    requestType = requestTypeFromString(msgread::Text(doc, kRequestType));
    // GetInfo is accepted before the version is looked at, so it is the one type that may come
    // without it.
    if (requestType == GetInfo) return 0;

    const Json::Value* version = json::Find(doc, kAsmVersion);
    if (version == nullptr || !version->isObject()) return 1;
    asmVersion.Deserialize(*version);

    if (requestType == GetRegistrations) {
      appID = msgread::Text(doc, "appID");
      username = msgread::Text(doc, "username");
    }
    // An index that does not fit 16 bits is refused, not wrapped onto
    // another authenticator.
    authenticatorIndex =
        msgread::Narrow<int16_t>(msgread::IntOrZero(doc, kAuthenticatorIndex), kAuthenticatorIndex);
    if (requestType == SetUUID) UUID = msgread::Text(doc, "UUID");
    if (requestType == SetExtData) extData = msgread::Text(doc, "extData");

    const Json::Value* a = json::Find(doc, kArgs);
    // Missing arguments leave args as it was, so the object should be fresh for each request, as
    // it is in asmProcess.
    if (a == nullptr || a->isNull()) return 0;
    if (!a->isObject()) return 1;
    args = json::Write(*a);
    return 0;
  } catch (...) {
    // Catches the unknown type as well as wrong member types and numbers out of range, which keeps
    // exceptions away from the caller.
    return 1;
  }
}

void ASMRequest::Serialize(std::string& out) const {
  Json::Value doc(Json::objectValue);
  doc[kRequestType] = requestTypeToString(requestType);
  if (requestType != GetInfo) {
    Json::Value version(Json::objectValue);
    asmVersion.Serialize(version);
    doc[kAsmVersion] = version;
    doc[kAuthenticatorIndex] = authenticatorIndex;
    Json::Value parsed;
    // The stored text is parsed again so that the arguments are written as a nested object and not
    // as a quoted string.
    if (!args.empty() && json::Parse(args, &parsed)) doc[kArgs] = parsed;
  }
  out = json::Write(doc);
}

void ASMResponse::Serialize(std::string& out) const {
  Json::Value doc(Json::objectValue);
  doc["statusCode"] = statusCode;
  // A default Json::Value is null, which is what an empty result is written as.
  Json::Value data;
  if (!responseData.empty()) json::Parse(responseData, &data);
  doc["responseData"] = data;
  out = json::Write(doc);
}

int ASMResponse::Initialize(const std::string& in) {
  Json::Value doc;
  if (!json::Parse(in, &doc)) return 1;
  try {
    // Held in a local until responseData is found, so an answer rejected for lacking it does not
    // change the stored status.
    const int16_t status = msgread::Narrow<int16_t>(msgread::IntOrZero(doc, "statusCode"), "statusCode");
    const Json::Value* data = json::Member(doc, "responseData");
    if (data == nullptr) return 1;
    statusCode = status;
    responseData = json::Write(*data);
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace vesk::asmapi
