// The ASM's entry points and its request dispatcher: asmInit opens the
// device and installs a command processor for one request, asmProcess reads
// the JSON request, runs its operation and writes the JSON answer,
// asmUninit closes the device and releases the processor.
#include "uafcore/asm/ASMEntry.h"

#include <exception>
#include <memory>

#include "uafcore/asm/ASMRequest.h"
#include "uafcore/asm/Authenticator.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "utils/Base64.h"
#include "utils/Json.h"
#include "utils/Log.h"

namespace {

using vesk::asmapi::ASMRequest;
using vesk::asmapi::ASMResponse;
using Request = asmcore::AKProcessor::AKRequestParams;
using Response = asmcore::AKProcessor::AKResponseParams;

// Decoded sizes the dispatcher accepts for the two top-level values.
constexpr size_t kUuidMax = 100;
constexpr size_t kExtDataMax = 512;

// Members left out of the console dumps: user secrets, key material and
// fingerprint data.
constexpr const char* kHiddenMembers[] = {"UUID",       "OTP_DhKey",     "OTP_RANDOM", "extData",
                                          "PUB_FPDATA", "PUB_ENCFPDATA", "PUB_FPHASH"};

void hideSecrets(Json::Value& v) {
  if (v.isObject()) {
    for (const char* key : kHiddenMembers) v.removeMember(key);
    for (const std::string& name : v.getMemberNames()) hideSecrets(v[name]);
  } else if (v.isArray()) {
    for (Json::Value& e : v) hideSecrets(e);
  }
}

// The text with its secret members left out; texts that are not JSON are
// shown by their length only.
std::string dumpText(const std::string& text) {
  Json::Value doc;
  if (!vesk::json::Parse(text, &doc)) return "(" + std::to_string(text.size()) + " bytes, not JSON)";
  hideSecrets(doc);
  if (doc.isObject() && doc.isMember("args")) {
    Json::Value args;
    if (doc["args"].isString() && vesk::json::Parse(doc["args"].asString(), &args)) {
      hideSecrets(args);
      doc["args"] = args;
    }
  }
  return vesk::json::WriteWithoutNewline(doc);
}

void installProcessor() {
  delete authenticator.processor();
  authenticator.setProcessor(new asmcore::AKProcessor());
}

void releaseProcessor() {
  delete authenticator.processor();
  authenticator.setProcessor(nullptr);
}

// Decodes a top-level Base64 value; false when it is empty or longer than
// `max` once decoded.
bool topLevelBytes(const std::string& text, size_t max, std::vector<unsigned char>& out) {
  return asmcore::decodeInto(text, false, max, out) && !out.empty();
}

// Runs the request's operation; returns the status and sets the response
// data text.
int32_t dispatch(const ASMRequest& env, Request& req, Response& resp, std::string& responseData) {
  using namespace vesk::asmapi;
  asmcore::Authenticator& a = authenticator;
  auto resultText = [&](const asmcore::Authenticator::Result& r) {
    if (r.second != nullptr) r.second->Serialize(responseData);
    return r.first;
  };
  auto resultTextOnSuccess = [&](const asmcore::Authenticator::Result& r) {
    if (r.first == 0 && r.second != nullptr) r.second->Serialize(responseData);
    return r.first;
  };

  switch (env.requestType) {
    case ASMRequest::GetInfo:
      return resultText(a.getInfo(req, resp));
    case ASMRequest::Register: {
      RegisterIn in;
      in.Initialize(env.args);
      return resultTextOnSuccess(a.registr(in, req, resp));
    }
    case ASMRequest::Authenticate: {
      AuthenticateIn in;
      in.Initialize(env.args);
      WriteLogData("asmProcess:", std::string("Authenticate in"));
      return resultTextOnSuccess(a.authenticate(in, req, resp));
    }
    case ASMRequest::Deregister: {
      DeregisterIn in;
      in.Initialize(env.args);
      return a.deregister(in, req, resp).first;
    }
    case ASMRequest::GetRegistrations:
      req.appID.assign(env.appID.begin(), env.appID.end());
      req.authenticatorIndex = static_cast<uint8_t>(env.authenticatorIndex & 0xFF);
      return resultText(a.getRegistrations(req, resp));
    case ASMRequest::SetUUID:
      if (!topLevelBytes(env.UUID, kUuidMax, req.uuid)) return asmcore::UAF_ASM_STATUS_ERROR;
      return a.setUUIDOpt(req, resp).first;
    case ASMRequest::GetUUID:
      return resultText(a.getUUIDOpt(req, resp));
    case ASMRequest::SetExtData:
      if (!topLevelBytes(env.extData, kExtDataMax, req.extData)) return asmcore::UAF_ASM_STATUS_ERROR;
      return a.setDataOpt(req, resp).first;
    case ASMRequest::GetExtData:
      return resultText(a.getDataOpt(req, resp));
    case ASMRequest::ResetDevice:
      return a.resetDevice(req, resp).first;
    case ASMRequest::QuerryRegistrations:
      req.authenticatorIndex = static_cast<uint8_t>(env.authenticatorIndex & 0xFF);
      return resultText(a.querryRegistrations(req, resp));
    case ASMRequest::OtpGenKey: {
      OTPGenKey in;
      in.Initialize(env.args);
      return resultText(a.otpGenOpt(in, req, resp));
    }
    case ASMRequest::OtpDhKeyOpt: {
      OTPGetDhKey in;
      in.Initialize(env.args);
      return resultText(a.otpDhKeyOpt(in, req, resp));
    }
    case ASMRequest::OtpSign: {
      OTPSign in;
      in.Initialize(env.args);
      return resultText(a.otpGetSign(in, req, resp));
    }
    case ASMRequest::PubReg: {
      PubFpReg in;
      in.Initialize(env.args);
      return resultText(a.pubFpRegister(in, req, resp));
    }
    case ASMRequest::PubDecFp: {
      PubDecFpData in;
      in.Initialize(env.args);
      return resultText(a.pubFpDec(in, req, resp));
    }
    case ASMRequest::PubSign: {
      PubSignData in;
      in.Initialize(env.args);
      return resultText(a.pubFpSign(in, req, resp));
    }
    case ASMRequest::OpenSettings:
      break;
  }
  return asmcore::UAF_ASM_STATUS_ERROR;
}

// Releases the request's result whatever happens; when an exception leaves
// the request, also closes the device, since the caller's asmUninit may
// not follow.
class RequestGuard {
 public:
  RequestGuard() : exceptions_(std::uncaught_exceptions()) {}
  ~RequestGuard() {
    authenticator.releaseResult();
    if (std::uncaught_exceptions() > exceptions_) {
      WriteLog("asmProcess: request left by an exception; device closed");
      AKUnInit();
      releaseProcessor();
    }
  }
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;

 private:
  int exceptions_;
};

}  // namespace

int asmInit() {
  if (AKInit() != 0) return 1;
  installProcessor();
  return 0;
}

int asmProcess(const std::string& request, std::string& answer) {
  RequestGuard guard;
  if (authenticator.processor() == nullptr) authenticator.setProcessor(new asmcore::AKProcessor());
  const std::string in(request.c_str());
  WriteLogData("asm input :", dumpText(in));

  ASMRequest env;
  if (env.Initialize(in) != 0) return 0;
  Request req;
  Response resp;
  ASMResponse out;
  const int32_t status = dispatch(env, req, resp, out.responseData);
  out.statusCode = static_cast<int16_t>(status & 0xFFFF);

  answer.clear();
  out.Serialize(answer);
  WriteLogData("asm output :", dumpText(answer));
  return 0;
}

int asmUninit() {
  AKUnInit();
  releaseProcessor();
  return 0;
}

void asmRelease() { releaseProcessor(); }
