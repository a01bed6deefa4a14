// The one-time-password registration ("otpRegisterPre", "otpRegister"): a
// Diffie-Hellman exchange between the OTP server and the authenticator
// carried by the page; and the fingerprint-feature flow ("fpPubReg",
// "fpPubAuth"): a finger whose feature the server keeps, matched later
// against the features the server sends back before a challenge is signed.
#include <json/value.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/FidoUafFactory.h"
#include "daemon/HostLog.h"
#include "daemon/Info.h"
#include "daemon/OperationSupport.h"
#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"
#include "utils/Base64.h"
#include "utils/Json.h"
#include "utils/otp/COTP.h"

using namespace uafhost;

namespace {

constexpr size_t kMaxOtpUserName = 128;
constexpr int kDhKeyStore = 0;
constexpr size_t kMaxFeatureText = kFpDataFeatureSize - 1;

// The record of a feature registration, handed to its worker.
struct PubRegData {
  int optRes = 0;
  int isFido = 0;
  std::string authType;
  std::string userName;
  std::string aliasName;
  std::string assertion;
};

void PubRegThread(PubRegData* data) {
  if (IsMouseKind(data->authType)) {
    std::vector<char> buffer(kVkFpAssertionSize, '\0');
    const int result = VkFpPubRegister(data->isFido, data->userName.c_str(), data->aliasName.c_str(), buffer.data(),
                                       static_cast<int>(buffer.size()));
    uaf_printf("VkFpPubRegister res = %d \n", result);
    if (result == kLibraryOk) {
      data->assertion = BufferText(buffer.data(), buffer.size());
      data->optRes = kResultSuccess;
    } else {
      data->optRes = result;
    }
  } else {
    data->optRes = kResultNoDevice;
  }
}

// "uafRequest" of "fpPubAuth": its texts and the encrypted features.
struct PubAuthRequest {
  std::string userName;
  std::string challenge;
  std::string serverData;
  std::vector<std::string> features;
};

bool ReadPubAuth(const Json::Value& root, PubAuthRequest* req) {
  if (!OptCText(root, "userName", &req->userName)) return false;
  const Json::Value* opt = OptObject(root);
  const Json::Value* uaf = opt != nullptr ? vesk::json::Member(*opt, "uafRequest") : nullptr;
  if (uaf == nullptr) return false;
  if (!vesk::json::TextMember(*uaf, "serverData", &req->serverData)) return false;
  const Json::Value* fpData = vesk::json::Member(*uaf, "fpData");
  if (fpData == nullptr || !(fpData->isNull() || fpData->isArray())) return false;
  for (Json::ArrayIndex i = 0; fpData->isArray() && i < fpData->size(); ++i) {
    std::string feature;
    if (!vesk::json::AsCText((*fpData)[i], &feature)) return false;
    req->features.push_back(feature);
  }
  return vesk::json::CTextMember(*uaf, "challenge", &req->challenge);
}

// The challenge the authenticator signs: base64url of 1 to 128 bytes. One
// it would refuse after the match is refused before the finger.
bool SignableChallenge(const std::string& challenge) {
  std::vector<unsigned char> bytes(kVkFpPubChallengeMax + 1, 0);
  unsigned long length = static_cast<unsigned long>(bytes.size());
  return CBase64::Decode(CBase64::UrlDecode(challenge), bytes.data(), &length) == 1 && length > 0 &&
         length <= kVkFpPubChallengeMax;
}

// What "fpPubAuth" hands to its library call, and what the call writes.
struct PubSignCall {
  std::string challenge;
  std::string userName;
  fpData_List features;
  std::vector<char> signature = std::vector<char>(kVkFpAssertionSize, '\0');
  int result = kLibraryOk;

  void Sign() {
    result = VkFpPubSign(challenge.c_str(), userName.c_str(), &features, signature.data(),
                         static_cast<int>(signature.size()));
  }
};

// One feature's decoding, the call's own record: a stop may leave the
// call running after the request has been answered.
struct PubDecodeCall {
  std::string userName;
  std::string encrypted;
  std::vector<char> buffer = std::vector<char>(kVkFpFeatureSize, '\0');
  int length = static_cast<int>(kVkFpFeatureSize);
  int result = kLibraryOk;

  void Decode() { result = VkFpPubDecData(userName.c_str(), encrypted.c_str(), buffer.data(), &length); }
};

// Decodes each encrypted feature into the next slot of the list; 5320
// when one does not decode, 5011 when the device failed meanwhile. Each
// decoding opens the device, so each runs as a step of the flow (`run`:
// its library call under the flow's cancel, false when the flow was
// stopped before or during it): none starts once the flow was stopped (a
// cancel, or its page gone), which ends it with 5101.
int DecodeFeatures(const PubAuthRequest& req, fpData_List* list,
                   const std::function<bool(std::function<void()>)>& run) {
  for (const std::string& encrypted : req.features) {
    const auto call = std::make_shared<PubDecodeCall>();
    call->userName = req.userName;
    call->encrypted = encrypted;
    if (!run([call] { call->Decode(); })) return kEnrollCancelled;
    // A device that failed is no feature's fault: the server must not
    // discard a good feature for it.
    if (call->result == kResultNoDevice) return call->result;
    const std::string feature = BufferText(call->buffer.data(), call->buffer.size());
    if (call->result != kLibraryOk || call->length < 0 || static_cast<size_t>(call->length) > kMaxFeatureText ||
        feature.size() > kMaxFeatureText) {
      return kResultFeatureDecodeFailed;
    }
    memcpy(list->feature[list->count], feature.data(), feature.size());
    ++list->count;
  }
  return kLibraryOk;
}

}  // namespace

std::string CFidoUafFactory::clientOtpRegPre(const std::string& document) {
  Json::Value root;
  std::string userName;
  if (!ParseDocument(document, &root) || !OptCText(root, "userName", &userName) || userName.empty() ||
      userName.size() > kMaxOtpUserName) {
    return OwnAnswer(kResultParameterError);
  }
  char deviceId[kVkFpDeviceIdSize] = {0};
  char version[kVkFpVersionSize] = {0};
  const int idResult = VkFpGetDeviceID(deviceId, version);
  if (idResult != kLibraryOk) return OwnAnswer(idResult);
  const std::string device = BufferText(deviceId, sizeof deviceId);
  CInfo::SetDeviceID(device);
  const std::string tokenB = COTP::genTokenB();
  uaf_printf("tokenB is %s \n", tokenB.c_str());
  if (tokenB.empty()) return OwnAnswer(kResultNoOtpKey);
  char pubKey[kVkFpOtpKeySize] = {0};
  const int keyResult = VkFpOtpGenKey(userName.c_str(), pubKey, static_cast<int>(sizeof pubKey));
  if (keyResult != kLibraryOk) return OwnAnswer(keyResult);
  Json::Value response(Json::objectValue);
  response["deviceID"] = device;
  response["pubKey"] = BufferText(pubKey, sizeof pubKey);
  response["tokenB"] = tokenB;
  response["userName"] = userName;
  return OwnAnswer(kResultSuccess, response);
}

std::string CFidoUafFactory::clientOtpRegister(const std::string& document) {
  Json::Value root;
  int32_t currentTime = 0;
  std::string tokenA;
  if (!ParseDocument(document, &root) || !OptSeconds(root, "currentTime", &currentTime) ||
      !OptText(root, "tokenA", &tokenA) || tokenA.empty()) {
    return OwnAnswer(kResultParameterError);
  }
  // No key for a text that is not the server's decimal value, whole: true
  // and false read as texts, and one holding a NUL is never cut.
  const std::string key = COTP::genHmacKey(tokenA);
  if (key.empty()) return OwnAnswer(kResultNoOtpKey);
  std::vector<char> keyText(key.begin(), key.end());
  keyText.push_back('\0');
  const int result = VkFpOtpDhKeyOpt(kDhKeyStore, keyText.data(), static_cast<int>(key.size()));
  if (result != kLibraryOk) return OwnAnswer(result);
  // Without a server clock the stored offset stays: storing minus the
  // local time would freeze every password.
  if (currentTime > 0) COTP::UpdateTimeDiff(currentTime);
  return OwnAnswer(kResultSuccess);
}

namespace {

// "userName", "aliasName" and "isFido" of "fpPubReg"; false on a reading
// failure or an empty text.
bool ReadPubReg(const std::string& document, PubRegData* data) {
  Json::Value root;
  return ParseDocument(document, &root) && OptCText(root, "userName", &data->userName) &&
         OptCText(root, "aliasName", &data->aliasName) && OptInt(root, "isFido", &data->isFido) &&
         !data->userName.empty() && !data->aliasName.empty();
}

}  // namespace

std::string CFidoUafFactory::PubRegAnswerWhileEnrolling(const std::string& document) {
  PubRegData data;
  if (!ReadPubReg(document, &data)) return OwnAnswer(kResultParameterError);
  uaf_printf("reClickPubReg\r\n");
  return OwnAnswer(kResultSuccess);
}

std::string CFidoUafFactory::clientPubRegister(const Running& running, const std::string& document,
                                               const std::string& authType) {
  // The call's own record: a stop may leave the call running after this
  // request has been answered.
  const auto data = std::make_shared<PubRegData>();
  if (!ReadPubReg(document, data.get())) return OwnAnswer(kResultParameterError);
  if (CInfo::GetEnrollStart()) {
    uaf_printf("reClickPubReg\r\n");
    return OwnAnswer(kResultSuccess);
  }
  data->authType = authType;
  NoteEnrolment(running);
  CInfo::BeginEnrolment(IsMouseKind(authType));
  CInfo::SetProcessStatus(kProcessVerifying);
  bool ended = false;
  try {
    ended = RunFingerCall(running, [data] { PubRegThread(data.get()); });
  } catch (...) {
    CInfo::EndEnrolment();  // answered by the request's failure
    throw;
  }
  if (!ended) {
    CInfo::EndEnrolment(kEnrollCancelled);
    return OwnAnswer(kResultUserCancel);
  }
  CInfo::EndEnrolment();
  if (!data->assertion.empty()) return OwnAnswer(kResultSuccess, Json::Value(data->assertion));
  return OwnAnswer(data->optRes == kLibraryOk ? kResultSuccess : data->optRes);
}

std::string CFidoUafFactory::clientPubAuth(const Running& running, const std::string& document) {
  Json::Value root;
  if (!ParseDocument(document, &root)) return OwnAnswer(kResultParameterError);
  CInfo::SetProcessStatus(kProcessVerifying);
  PubAuthRequest req;
  if (!ReadPubAuth(root, &req) || req.userName.empty() || req.features.empty() ||
      req.features.size() > static_cast<size_t>(kFpDataFeatureCount) || !SignableChallenge(req.challenge)) {
    return OwnAnswer(kResultParameterError);
  }
  // The call's own record: a stop may leave the call running after this
  // request has been answered.
  const auto call = std::make_shared<PubSignCall>();
  memset(&call->features, 0, sizeof call->features);
  const int decoded = DecodeFeatures(req, &call->features, [this, &running](std::function<void()> step) {
    return RunFingerCall(running, std::move(step));
  });
  // A cancel taken meanwhile answers as a cancel, whatever the decoding met,
  // and the polls read it: the signing never ran.
  if (decoded != kLibraryOk && FingerCallCancelled(running)) {
    CInfo::NoteFinalState(kEnrollCancelled);
    return OwnAnswer(kEnrollCancelled);
  }
  if (decoded != kLibraryOk) return OwnAnswer(decoded);
  call->challenge = req.challenge;
  call->userName = req.userName;
  // The library matches a finger before it signs.
  if (!RunFingerCall(running, [call] { call->Sign(); })) return OwnAnswer(kEnrollCancelled);
  if (call->result != kLibraryOk) return OwnAnswer(call->result);
  const std::string authData = BufferText(call->signature.data(), call->signature.size());
  if (authData.empty()) return OwnAnswer(kResultSuccess);
  Json::Value response(Json::objectValue);
  response["authData"] = authData;
  response["serverData"] = req.serverData;
  return OwnAnswer(kResultSuccess, response);
}
