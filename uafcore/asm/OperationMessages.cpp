/*
 * Maps the standard request and answer objects to and from JSON. The base's Initialize parses text
 * into the root and calls ParseJsonString, which copies members into fields through msgread;
 * Serialize empties the root and calls CreateJsonObject, which copies the fields back. The fields
 * carry the data between the two, so a changed field shows only after the next Serialize. None of
 * these overrides calls the base version, so result_ is not written here.
 */
#include "uafcore/asm/OperationMessages.h"

#include <utility>

#include "uafcore/asm/MessageRead.h"

namespace vesk::asmapi {
namespace {

constexpr char kTextPlain[] = "text/plain";

// The key is touched only inside the loop, so an empty list creates none. Entries are added to
// those already there: calling AuthenticateIn::CreateJsonObject twice without Serialize, which
// clears the root, would turn two key IDs into four.
void AppendTexts(Json::Value& obj, const char* key, const std::vector<std::string>& list) {
  for (const std::string& s : list) obj[key].append(s);
}

// Empties list and refills it from the list member `key` of obj.
void ReadTexts(const Json::Value& obj, const char* key, std::vector<std::string>* list) {
  // Cleared before the lookup, so an absent or non-array member gives an empty list instead of the
  // former entries.
  list->clear();
  const Json::Value* a = msgread::List(obj, key);
  if (a == nullptr) return;
  for (Json::ArrayIndex i = 0; i < a->size(); ++i) list->push_back(msgread::TextElement((*a)[i], key));
}

}  // namespace

int RegisterIn::CreateJsonObject() {
  root()["appID"] = appID;
  root()["username"] = username;
  root()["finalChallenge"] = finalChallenge;
  root()["attestationType"] = attestationType;
  return 0;
}

int RegisterIn::ParseJsonString() {
  appID = msgread::Text(root(), "appID");
  username = msgread::Text(root(), "username");
  finalChallenge = msgread::Text(root(), "finalChallenge");
  // Two range checks apply: 40000 passes IntRequired as a 32-bit integer, but Narrow refuses it
  // because int16_t ends at 32767, and attestationType keeps its former value.
  attestationType = msgread::Narrow<int16_t>(msgread::IntRequired(root(), "attestationType"), "attestationType");
  return 0;
}

int RegisterOut::CreateJsonObject() {
  root()["assertion"] = assertion;
  root()["assertionScheme"] = assertionScheme;
  return 0;
}

int RegisterOut::ParseJsonString() {
  assertion = msgread::Text(root(), "assertion");
  assertionScheme = msgread::Text(root(), "assertionScheme");
  return 0;
}

void AuthenticateIn::Transaction::Serialize(Json::Value& v) const {
  v["content"] = content;
  v["contentType"] = contentType;
  // The comparison is exact, so an empty type or "text/plain;charset=utf-8" also writes the
  // descriptor's keys.
  if (contentType != kTextPlain) tcDisplayPNGCharacteristics.Serialize(v);
}

void AuthenticateIn::Transaction::Deserialize(const Json::Value& v) {
  content = msgread::Text(v, "content");
  contentType = msgread::Text(v, "contentType");
  // Depends on contentType having been read just above, since it decides whether the descriptor's
  // keys are looked for.
  if (contentType != kTextPlain) tcDisplayPNGCharacteristics.Deserialize(v);
}

int AuthenticateIn::CreateJsonObject() {
  root()["appID"] = appID;
  AppendTexts(root(), "keyIDs", keyIDs);
  for (const Transaction& t : transaction) {
    Json::Value v(Json::objectValue);
    t.Serialize(v);
    root()["transaction"].append(v);
  }
  root()["finalChallenge"] = finalChallenge;
  return 0;
}

int AuthenticateIn::ParseJsonString() {
  appID = msgread::Text(root(), "appID");
  finalChallenge = msgread::Text(root(), "finalChallenge");
  ReadTexts(root(), "keyIDs", &keyIDs);
  transaction.clear();
  const Json::Value* list = msgread::List(root(), "transaction");
  if (list != nullptr) {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
      // A fresh record per element keeps one descriptor from carrying over into the next. It is
      // added only once fully read, so a throw leaves just the elements before it.
      Transaction t;
      t.Deserialize((*list)[i]);
      transaction.push_back(std::move(t));
    }
  }
  return 0;
}

int AuthenticateOut::CreateJsonObject() {
  root()["assertion"] = assertion;
  root()["assertionScheme"] = assertionScheme;
  return 0;
}

int AuthenticateOut::ParseJsonString() {
  assertion = msgread::Text(root(), "assertion");
  assertionScheme = msgread::Text(root(), "assertionScheme");
  return 0;
}

int DeregisterIn::CreateJsonObject() {
  root()["appID"] = appID;
  root()["keyID"] = keyID;
  return 0;
}

int DeregisterIn::ParseJsonString() {
  appID = msgread::Text(root(), "appID");
  keyID = msgread::Text(root(), "keyID");
  return 0;
}

// Leaves userNames and fpIndexArray empty, so Serialize writes neither key for a record built only
// this way.
GetRegistrationsOut::AppRegistration::AppRegistration(std::string app, std::string keyID)
    : appID(std::move(app)), keyIDs{std::move(keyID)} {}

void GetRegistrationsOut::AppRegistration::ClearBuff() {
  appID.clear();
  keyIDs.clear();
  userNames.clear();
  fpIndexArray.clear();
}

// Each call adds one entry to all three lists, which keeps their indexes in step, while appID is
// replaced: a record describes one application at a time.
int GetRegistrationsOut::AppRegistration::setKeyIDtoObject(std::string app, std::string keyID, std::string userName,
                                                           std::string fpIndex) {
  appID = std::move(app);
  keyIDs.push_back(std::move(keyID));
  userNames.push_back(std::move(userName));
  fpIndexArray.push_back(std::move(fpIndex));
  return 0;
}

void GetRegistrationsOut::AppRegistration::Serialize(Json::Value& v) const {
  v["appID"] = appID;
  AppendTexts(v, "keyIDs", keyIDs);
  AppendTexts(v, "userNames", userNames);
  AppendTexts(v, "fpIndexArray", fpIndexArray);
}

void GetRegistrationsOut::AppRegistration::Deserialize(const Json::Value& v) {
  appID = msgread::Text(v, "appID");
  ReadTexts(v, "keyIDs", &keyIDs);
}

int GetRegistrationsOut::CreateJsonObject() {
  // Assigning a new array also drops earlier elements, so a repeated call does not append the
  // registrations twice.
  root()["appRegs"] = Json::Value(Json::arrayValue);
  for (const AppRegistration& reg : appRegs) {
    Json::Value v(Json::objectValue);
    reg.Serialize(v);
    root()["appRegs"].append(v);
  }
  return 0;
}

int GetRegistrationsOut::ParseJsonString() {
  const Json::Value* list = msgread::ListOrAbsent(root(), "appRegs");
  // Returns before appRegs is touched; Initialize passes the 2 on to its caller.
  if (list == nullptr) return 2;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    AppRegistration reg;
    reg.Deserialize((*list)[i]);
    appRegs.push_back(std::move(reg));
  }
  return 0;
}

int GetUUIDOut::CreateJsonObject() {
  root()["UUID"] = UUID;
  return 0;
}

int GetUUIDOut::ParseJsonString() { return 0; }

int GetDataOut::CreateJsonObject() {
  root()["extData"] = extData;
  return 0;
}

int GetDataOut::ParseJsonString() { return 0; }

}  // namespace vesk::asmapi
