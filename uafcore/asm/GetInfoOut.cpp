/*
 * Writes and reads the JSON list of authenticator descriptions, leaving the content of each entry
 * to AuthenticatorInfo; both directions return 0 on success and 2 when there is nothing to write
 * or no list to read.
 */
#include "uafcore/asm/GetInfoOut.h"

#include "uafcore/asm/MessageRead.h"

namespace vesk::asmapi {

namespace {
constexpr char kAuthenticators[] = "Authenticators";
}

int GetInfoOut::CreateJsonObject() {
  if (authenticators.empty()) return 2;
  for (const AuthenticatorInfo& info : authenticators) {
    Json::Value outer;
    info.Serialize(outer);
    root()[kAuthenticators].append(outer);
  }
  return 0;
}

int GetInfoOut::ParseJsonString() {
  const Json::Value* list = msgread::ListOrAbsent(root(), kAuthenticators);
  if (list == nullptr) return 2;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    AuthenticatorInfo info;
    info.Deserialize((*list)[i]);
    authenticators.push_back(info);
  }
  return 0;
}

}  // namespace vesk::asmapi
