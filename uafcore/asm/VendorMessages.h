// Arguments and answers of the vendor ASM requests. One class serves both
// directions: ParseJsonString reads only the argument keys (from "args"),
// CreateJsonObject writes only the answer keys ("responseData").
//   class         arguments                                  answer
//   OTPGenKey     "username"                                 "OTP_PUBKEY"
//   OTPGetDhKey   "OTP_DHKEYOPT" (integer, required),        "OTP_DhKey"
//                 "OTP_RANDOM", "OTP_DhKey"
//   OTPSign       "OTP_DATA"                                 "OTP_KEYID", "OTP_SIGN"
//   PubFpReg      "username", "PUB_ISPRO" (integer,          "assertion"
//                 required), "PUB_ALIASNAME"
//   PubDecFpData  "username", "PUB_ENCFPDATA"                "PUB_FPDATA"
//   PubSignData   "username", "finalChallenge", "PUB_FPHASH" "assertion"
// All other keys are strings. The user-certificate messages StoreCertIn,
// QuerryCertIn and QuerryCertOut are reached by no request type.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>

#include "uafcore/asm/IAuthenticator.h"

namespace vesk::asmapi {

class OTPGenKey : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string username;
  std::string pubKey;
};

class OTPGetDhKey : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  int32_t opt = 0;
  std::string random;
  std::string dhKey;  // argument and answer
};

class OTPSign : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string data;
  std::string sign;
  std::string keyID;
};

class PubFpReg : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string username;
  int32_t isPro = 0;
  std::string aliasName;
  std::string assertion;
};

class PubDecFpData : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string username;
  std::string encFpData;
  std::string fpData;
};

class PubSignData : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string username;
  std::string finalChallenge;
  std::string assertion;
  std::string fpHash;
};

// {"keyID","appID","certPem": string, "serverCount": integer, required
// and not kept}. Writes nothing.
class StoreCertIn : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string keyID;
  std::string appID;
  std::string certPem;
};

// {"keyID": string}. Writes nothing.
class QuerryCertIn : public IAuthenticator {
 public:
  int CreateJsonObject() override;
  int ParseJsonString() override;

  std::string keyID;
};

// Writes {"userCert": string}; reads nothing.
class QuerryCertOut : public IAuthenticator {
 public:
  class AppQuerryCert {
   public:
    AppQuerryCert() = default;
    explicit AppQuerryCert(std::string certificate) : cert(std::move(certificate)) {}
    void setCerttoObject(std::string certificate) { cert = std::move(certificate); }
    // Sets v["certInfo"].
    void Serialize(Json::Value& v) const;

    std::string cert;
  };

  int CreateJsonObject() override;

  AppQuerryCert userCert;
};

}  // namespace vesk::asmapi
