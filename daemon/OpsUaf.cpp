// "protocolProcess", "getDeviceRegister" and "delDeviceRegister": the UAF
// messages of a page and the registrations the authenticator holds.
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "daemon/FidoUafFactory.h"
#include "daemon/Info.h"
#include "daemon/OperationSupport.h"
#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"
#include "utils/Json.h"

using namespace uafhost;

namespace {

// The worker of "protocolProcess": one UAF message through the library.
void fidoUafOptThread(CFidoUafFactory::OptData* data) {
  std::vector<char> buffer(kVkFpResponseSize, '\0');
  // Holds for a type that is neither a mouse kind nor of the camera class: no call is made and the
  // worker reports no device.
  int result = kResultNoDevice;
  if (IsMouseKind(data->authType)) {
    result = VkFpCoreProcess(0, data->request.c_str(), buffer.data());
  } else if (CFidoUafFactory::checkAuthType(data->authType) == kClassCamera) {
    // The camera class makes no library call here. It succeeds with the buffer still all zeros, so
    // the response carries no library output.
    result = kLibraryOk;
  }
  // The caller tests for kResultSuccess, so the library's own success code is translated; a
  // failure code passes through unchanged.
  if (result == kLibraryOk) {
    data->response = BufferText(buffer.data(), buffer.size());
    data->optRes = kResultSuccess;
  } else {
    data->optRes = result;
  }
}

// At most the records the list holds, whatever count the library reports.
int RecordCount(int reported) { return std::clamp(reported, 0, static_cast<int>(kVkFpRegistrationCount)); }

// Flattens the list to one entry per key, repeating the record's appID: records with keyCount 2
// and 0 give two entries, both from the first. keyCount is clamped because it bounds the index
// into keyIDs and userNames. `records` is used as given, so it must already have gone through
// RecordCount.
Json::Value RegistrationArray(const userinfo_list* list, int records) {
  Json::Value array(Json::arrayValue);
  for (int r = 0; r < records; ++r) {
    const int keys = std::clamp(list[r].keyCount, 0, kUserInfoKeyCount);
    for (int k = 0; k < keys; ++k) {
      Json::Value entry(Json::objectValue);
      entry["appID"] = list[r].appID;
      entry["keyID"] = list[r].keyIDs[k];
      entry["userName"] = list[r].userNames[k];
      array.append(entry);
    }
  }
  return array;
}

}  // namespace

// Picks the request text by class, runs it as a finger call and wraps the outcome with
// jsSendServerResponse, failures included. Text that does not parse is refused here only when it
// nests too deep; otherwise uafRequest stays empty, and a fingerprint class goes on with an empty
// request while the camera class still has the raw text.
std::string CFidoUafFactory::clientFidoUafProcess(const Running& running, const std::string& optValue,
                                                  const std::string& authType) {
  std::string uafRequest;
  Json::Value parsed;
  if (ParseDocument(optValue, &parsed)) {
    if (!HasMembers(parsed)) return jsSendServerResponse(std::string(), kResultParameterError);
    if (!vesk::json::CTextMember(parsed, "uafRequest", &uafRequest)) {
      return jsSendServerResponse(std::string(), kResultParameterError);
    }
  } else if (NestsTooDeep(optValue)) {
    return jsSendServerResponse(std::string(), kResultParameterError);
  }
  const int cls = checkAuthType(authType);
  if (cls != kClassFpMouse && cls != kClassFpOther && cls != kClassCamera) {
    return jsSendServerResponse(std::string(), kResultParameterError);
  }
  // The camera class takes the document whole, the fingerprint classes just its "uafRequest"
  // member. The size limit below therefore applies to whichever text is handed on, and a text of
  // exactly kRequestTextSize bytes is already refused.
  const std::string& request = cls == kClassCamera ? optValue : uafRequest;
  if (request.size() >= kRequestTextSize) return jsSendServerResponse(std::string(), kResultParameterError);
  // The call's own record: a stop may leave the call running after this
  // request has been answered.
  const auto data = std::make_shared<OptData>();
  data->request = request;
  data->authType = authType;
  // Set after the checks, so a refused request leaves the status as it was.
  if (cls != kClassCamera) CInfo::SetProcessStatus(kProcessVerifying);
  // On false the worker may still be writing to the record, so nothing is read from it and the
  // answer is a cancel.
  if (!RunFingerCall(running, [data] { fidoUafOptThread(data.get()); })) {
    return jsSendServerResponse(std::string(), kResultUserCancel);
  }
  if (data->optRes == kResultSuccess) return jsSendServerResponse(data->response, kResultSuccess);
  return jsSendServerResponse(std::string(), data->optRes);
}

std::string CFidoUafFactory::querryDeviceRegister(const std::string& authType) {
  const int cls = checkAuthType(authType);
  // Remains the answer for an unknown class, and for a fingerprint class whose type is not a mouse
  // kind.
  int status = kResultParameterError;
  Json::Value array(Json::arrayValue);
  if (cls == kClassCamera) {
    status = kResultNoDevice;
  } else if ((cls == kClassFpMouse || cls == kClassFpOther) && IsMouseKind(authType)) {
    std::vector<userinfo_list> list(kVkFpRegistrationCount);
    int count = 0;
    const int result = VkFpQuerryReg(0, list.data(), &count);
    if (result != kLibraryOk) {
      status = result;
    } else {
      const int records = RecordCount(count);
      array = RegistrationArray(list.data(), records);
      // Judged by records, not by entries: a single record with keyCount 0 is still a success,
      // though its array is empty and the answer below then goes out without one.
      status = records == 0 ? kResultNoRegistration : kResultSuccess;
    }
  }
  if (array.empty()) return OwnAnswer(status);
  return OwnAnswer(status, array);
}

// Both texts must be present and not empty. The outputs may be partly filled on failure, so use
// them only after kLibraryOk.
int CFidoUafFactory::praseDelInfo(const std::string& document, std::string& keyID, std::string& appID) {
  Json::Value root;
  if (!ParseDocument(document, &root) || !HasMembers(root)) return kResultParameterError;
  if (!OptCText(root, "keyID", &keyID) || !OptCText(root, "appID", &appID)) return kResultParameterError;
  if (keyID.empty() || appID.empty()) return kResultParameterError;
  return kLibraryOk;
}

std::string CFidoUafFactory::delDeviceRegister(const std::string& document, const std::string& authType) {
  const int cls = checkAuthType(authType);
  int status = kResultParameterError;
  if (cls == kClassCamera) {
    status = kResultNoDevice;
  } else if (cls == kClassFpMouse || cls == kClassFpOther) {
    std::string keyID;
    std::string appID;
    // A document that fails to parse and a type that is not a mouse kind both leave the parameter
    // error set above.
    if (praseDelInfo(document, keyID, appID) == kLibraryOk && IsMouseKind(authType)) {
      // The library takes appID before keyID, the reverse of praseDelInfo; both are strings, so a
      // swap would compile.
      const int result = VkFpDelReg(0, appID.c_str(), keyID.c_str());
      status = result == kLibraryOk ? kResultSuccess : result;
    }
  }
  return OwnAnswer(status);
}
