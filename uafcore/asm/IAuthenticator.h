// Base of every ASM message object: a root JSON value that the message
// reads its fields from (Initialize) and writes them into (Serialize).
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace vesk::asmapi {

class IAuthenticator {
 public:
  IAuthenticator();
  virtual ~IAuthenticator();
  IAuthenticator(const IAuthenticator&) = delete;
  IAuthenticator& operator=(const IAuthenticator&) = delete;

  // Writes the message's fields into the root value; 0 on success. The
  // base writes the result text under "Result" when it is not empty.
  virtual int CreateJsonObject();
  // Reads the message's fields from the root value; 0 on success. Throws
  // a standard exception (MessageReadError) on a member of the wrong type;
  // fields read before it keep their new values. The base reads nothing.
  virtual int ParseJsonString();
  // 0 with out replaced by the message's compact JSON text (line feed
  // included), or 1 with out untouched when CreateJsonObject fails.
  virtual int Serialize(std::string& out);
  // 1 when in is empty or not JSON (fields unchanged); otherwise the root
  // becomes the parsed document and the result is ParseJsonString's.
  virtual int Initialize(const std::string& in);

 protected:
  Json::Value& root() { return *root_; }
  const Json::Value& root() const { return *root_; }

  std::string result_;

 private:
  std::shared_ptr<Json::Value> root_;
};

}  // namespace vesk::asmapi
