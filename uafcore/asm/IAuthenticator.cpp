#include "uafcore/asm/IAuthenticator.h"

#include "utils/Json.h"

namespace vesk::asmapi {

IAuthenticator::IAuthenticator() : root_(std::make_shared<Json::Value>()) {}

IAuthenticator::~IAuthenticator() = default;

int IAuthenticator::CreateJsonObject() {
  if (!result_.empty()) root()["Result"] = result_;
  return 0;
}

int IAuthenticator::ParseJsonString() { return 0; }

int IAuthenticator::Serialize(std::string& out) {
  // An object root from an earlier Initialize keeps its type and loses its
  // members; any other root starts again as null.
  if (root().isObject()) {
    root().clear();
  } else {
    root() = Json::Value();
  }
  if (CreateJsonObject() != 0) return 1;
  out = json::Write(root());
  return 0;
}

int IAuthenticator::Initialize(const std::string& in) {
  if (in.empty()) return 1;
  if (!json::Parse(in, root_.get())) return 1;
  return ParseJsonString();
}

}  // namespace vesk::asmapi
