/*
 * Reads the arguments of the vendor requests and writes their answers, with one object serving
 * both steps. Initialize fills the argument fields, the operation sets the answer fields, and
 * Serialize clears the root before CreateJsonObject writes, so argument members do not leak into
 * the answer text.
 */
#include "uafcore/asm/VendorMessages.h"

#include "uafcore/asm/MessageRead.h"

namespace vesk::asmapi {

int OTPGenKey::CreateJsonObject() {
  root()["OTP_PUBKEY"] = pubKey;
  return 0;
}

int OTPGenKey::ParseJsonString() {
  username = msgread::Text(root(), "username");
  return 0;
}

int OTPGetDhKey::CreateJsonObject() {
  root()["OTP_DhKey"] = dhKey;
  return 0;
}

int OTPGetDhKey::ParseJsonString() {
  opt = msgread::IntRequired(root(), "OTP_DHKEYOPT");
  random = msgread::Text(root(), "OTP_RANDOM");
  // The same field later supplies the answer, so unless it is replaced after reading,
  // CreateJsonObject sends the argument's value back.
  dhKey = msgread::Text(root(), "OTP_DhKey");
  return 0;
}

int OTPSign::CreateJsonObject() {
  root()["OTP_SIGN"] = sign;
  root()["OTP_KEYID"] = keyID;
  return 0;
}

int OTPSign::ParseJsonString() {
  data = msgread::Text(root(), "OTP_DATA");
  return 0;
}

int PubFpReg::CreateJsonObject() {
  root()["assertion"] = assertion;
  return 0;
}

int PubFpReg::ParseJsonString() {
  username = msgread::Text(root(), "username");
  isPro = msgread::IntRequired(root(), "PUB_ISPRO");
  aliasName = msgread::Text(root(), "PUB_ALIASNAME");
  return 0;
}

int PubDecFpData::CreateJsonObject() {
  root()["PUB_FPDATA"] = fpData;
  return 0;
}

int PubDecFpData::ParseJsonString() {
  username = msgread::Text(root(), "username");
  encFpData = msgread::Text(root(), "PUB_ENCFPDATA");
  return 0;
}

int PubSignData::CreateJsonObject() {
  root()["assertion"] = assertion;
  return 0;
}

int PubSignData::ParseJsonString() {
  username = msgread::Text(root(), "username");
  finalChallenge = msgread::Text(root(), "finalChallenge");
  fpHash = msgread::Text(root(), "PUB_FPHASH");
  return 0;
}

int StoreCertIn::CreateJsonObject() { return 0; }

int StoreCertIn::ParseJsonString() {
  keyID = msgread::Text(root(), "keyID");
  appID = msgread::Text(root(), "appID");
  // Called only for its check: the value is dropped, but an absent or non-integer member throws
  // here, after keyID and appID are set and before certPem is.
  msgread::IntRequired(root(), "serverCount");
  certPem = msgread::Text(root(), "certPem");
  return 0;
}

int QuerryCertIn::CreateJsonObject() { return 0; }

int QuerryCertIn::ParseJsonString() {
  keyID = msgread::Text(root(), "keyID");
  return 0;
}

void QuerryCertOut::AppQuerryCert::Serialize(Json::Value& v) const { v["certInfo"] = cert; }

int QuerryCertOut::CreateJsonObject() {
  // Writes the certificate text directly under "userCert"; AppQuerryCert::Serialize is not used
  // here and would nest it under "certInfo".
  root()["userCert"] = userCert.cert;
  return 0;
}

}  // namespace vesk::asmapi
