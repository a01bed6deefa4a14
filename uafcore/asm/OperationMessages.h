// Arguments and answers of the standard ASM requests.
//   RegisterIn       {"appID","username","finalChallenge": string,
//                     "attestationType": integer, 16-bit, required}
//   RegisterOut,
//   AuthenticateOut  {"assertion","assertionScheme": string}
//   AuthenticateIn   {"appID","finalChallenge": string, "keyIDs": [string],
//                     "transaction": [{"content","contentType": string,
//                     and the PNG descriptor's keys unless the content
//                     type is "text/plain"}]}
//   DeregisterIn     {"appID","keyID": string}
//   GetRegistrationsOut {"appRegs": [{"appID": string, "keyIDs",
//                     "userNames", "fpIndexArray": [string]}]}
//   GetUUIDOut       {"UUID": string}
//   GetDataOut       {"extData": string}
// Texts are always written, empty or not; an empty list leaves its key
// out, except "appRegs", which is written as [].
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "uafcore/asm/IAuthenticator.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"

namespace vesk::asmapi {

class RegisterIn : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string appID;
  std::string username;
  std::string finalChallenge;
  int16_t attestationType = 0;
};

class RegisterOut : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string assertion;
  std::string assertionScheme;
};

class AuthenticateIn : public IAuthenticator {
 public:
  struct Transaction {
    std::string contentType;
    std::string content;
    DisplayPNGCharacteristicsDescriptor tcDisplayPNGCharacteristics;

    // Writes "content" and "contentType", and the descriptor's keys into
    // the same object unless the content type is exactly "text/plain".
    void Serialize(Json::Value& v) const;
    void Deserialize(const Json::Value& v);
  };

  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string appID;
  std::vector<std::string> keyIDs;
  std::string finalChallenge;
  std::vector<Transaction> transaction;
};

class AuthenticateOut : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string assertion;
  std::string assertionScheme;
};

class DeregisterIn : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string appID;
  std::string keyID;
};

class GetRegistrationsOut : public IAuthenticator {
 public:
  // One application's registrations; entry i of each list belongs to the
  // i-th registration (key ID as Base64url, user name, finger index data
  // as Base64).
  struct AppRegistration {
    std::string appID;
    std::vector<std::string> keyIDs;
    std::vector<std::string> userNames;
    std::vector<std::string> fpIndexArray;

    AppRegistration() = default;
    AppRegistration(std::string app, std::string keyID);

    void ClearBuff();
    // Sets the appID and appends one registration; returns 0.
    int setKeyIDtoObject(std::string app, std::string keyID, std::string userName, std::string fpIndex);
    void Serialize(Json::Value& v) const;
    // Reads "appID" and "keyIDs"; "userNames" and "fpIndexArray" are not
    // read and keep their entries.
    void Deserialize(const Json::Value& v);
  };

  int CreateJsonObject() override;
  // 2 when "appRegs" is absent or null; otherwise appends each element.
  int ParseJsonString() override;

  std::vector<AppRegistration> appRegs;
  AppRegistration appReg;  // working record of the operations, not written
};

class GetUUIDOut : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string UUID;
};

class GetDataOut : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string extData;
};

}  // namespace vesk::asmapi
