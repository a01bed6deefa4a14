// "userSetUUID", "userGetUUID", "getDevicesState" and "getDeviceInfo": the
// user data kept on the device and the device's presence and identity.
// The UUID request and answer carry the user's data and are never logged.
#include <json/value.h>

#include <string>
#include <vector>

#include "daemon/FidoUafFactory.h"
#include "daemon/HostLog.h"
#include "daemon/OperationSupport.h"
#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"
#include "utils/Base64.h"

using namespace uafhost;

namespace {

// Limits the raw bytes, before encoding: 100 bytes become 136 characters of padded Base64.
constexpr size_t kMaxUuid = 100;

// What "getDeviceInfo" tells about the mouse besides its identity.
constexpr char kDeviceAliasName[] = "fidoUafMouse";
constexpr char kDeviceName[] = "TEV-OQ FIDO UAF Mouse";
constexpr char kDeviceType[] = "TEV-OQ FIDO UAF";
constexpr char kDeviceVersion[] = "1.0.5";
constexpr char kOsType[] = "kylin";

// The class only picks the branch. It also takes in kClassFpOther, so the finger code tests
// IsMouseKind again before it calls the library.
bool IsFingerClass(int cls) { return cls == kClassFpMouse || cls == kClassFpOther; }

// The "uuid" of the request, 1 to 100 bytes without a NUL; false
// otherwise. A UUID is kept as sent or refused: one with a NUL would read
// back as another text wherever it is taken as a C string.
bool ReadUuid(const std::string& document, std::string* uuid) {
  // OptCText reads an absent "uuid" as "" and still returns true; the test for an empty text is
  // what refuses such a request.
  Json::Value root;
  return ParseDocument(document, &root) && OptCText(root, "uuid", uuid) && !uuid->empty() &&
         uuid->size() <= kMaxUuid;
}

// The stored UUID: every byte the Base64 text decodes to. A zero byte that
// another program stored stays in the answer (as \u0000), never ends it.
std::string DecodedUuid(const std::string& base64) {
  // Room for three bytes per four characters, plus three for an incomplete last group: 10
  // characters give 2 * 3 + 3 = 9. The extra three also keep the buffer from being empty when the
  // text is.
  std::vector<unsigned char> bytes(base64.size() / 4 * 3 + 3);
  unsigned long length = static_cast<unsigned long>(bytes.size());
  // length goes in as the buffer's capacity and comes back as the number of decoded bytes, which
  // the returned text is cut to.
  if (CBase64::Decode(base64, bytes.data(), &length) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

// Passes a library failure on unchanged and leaves info untouched then. The object is built in a
// local and assigned only when complete, and the library's 0 becomes kResultSuccess.
int fpGetDeviceInfo(Json::Value* info) {
  char deviceId[kVkFpDeviceIdSize] = {0};
  char version[kVkFpVersionSize] = {0};
  const int result = VkFpGetDeviceID(deviceId, version);
  if (result != kLibraryOk) return result;
  Json::Value description(Json::objectValue);
  description["deviceAliasName"] = kDeviceAliasName;
  description["deviceID"] = BufferText(deviceId, sizeof deviceId);
  description["deviceName"] = kDeviceName;
  description["deviceType"] = kDeviceType;
  description["deviceVersion"] = kDeviceVersion;
  description["osType"] = kOsType;
  description["osVersion"] = BufferText(version, sizeof version);
  *info = description;
  return kResultSuccess;
}

// Only the library's 0 is translated; its other codes reach the page as they are. A kind that is
// not a mouse kind, the camera class included, keeps kResultNoDevice without a library call.
void fidoUafCheckStateThread(CFidoUafFactory::OptData* data) {
  int ret = kResultNoDevice;
  if (IsMouseKind(data->authType)) {
    const int result = VkFpCheckState();
    ret = result == kLibraryOk ? kResultSuccess : result;
  }
  data->optRes = ret;
  uaf_printf("fidoUafCheckStateThread return ret = %d \n", ret);
}

void fidoUafGetInfoThread(CFidoUafFactory::OptData* data) {
  if (IsMouseKind(data->authType)) {
    data->optRes = fpGetDeviceInfo(&data->deviceInfo);
  } else if (CFidoUafFactory::checkAuthType(data->authType) == kClassCamera) {
    data->optRes = kLibraryOk;
  } else {
    data->optRes = kResultNoDevice;
  }
}

}  // namespace

// The UUID is checked before the kind, so a bad one answers kResultParameterError even where no
// mouse is addressed. Of the library's failures only a busy device keeps its own code; the others
// become kResultSetUserDataFailed.
int CFidoUafFactory::fpUserSetUUID(const std::string& document, const std::string& authType) {
  std::string uuid;
  if (!ReadUuid(document, &uuid)) return kResultParameterError;
  const std::string encoded = CBase64::Encode(uuid);
  if (!IsMouseKind(authType)) return kResultSetUserDataFailed;
  const int result = VkFpSetUUID(encoded.c_str());
  if (result == kLibraryOk) return kResultSuccess;
  return result == kResultDeviceBusy ? kResultDeviceBusy : kResultSetUserDataFailed;
}

// Checks the UUID but stores nothing, which is why cameraUserGetUUID answers with an empty one.
int CFidoUafFactory::cameraUserSetUUID(const std::string& document) {
  std::string uuid;
  return ReadUuid(document, &uuid) ? kResultSuccess : kResultParameterError;
}

std::string CFidoUafFactory::clientSetUUID(const std::string& document, const std::string& authType) {
  const int cls = checkAuthType(authType);
  // Remains the answer for a class that is neither finger nor camera.
  int status = kResultParameterError;
  if (IsFingerClass(cls)) {
    status = fpUserSetUUID(document, authType);
  } else if (cls == kClassCamera) {
    status = cameraUserSetUUID(document);
  }
  return jsSendServerResponse(std::string(), status);
}

// Undoes fpUserSetUUID: the library's buffer holds Base64 text, which is decoded for the answer.
// On failure the response is still null, and the two-argument OwnAnswer writes it as
// "uafResponse": null rather than leaving it out.
std::string CFidoUafFactory::fpUserGetUUID(const std::string& authType) {
  int status = kResultGetUserDataFailed;
  Json::Value response;  // null without success
  if (IsMouseKind(authType)) {
    char uuid[kVkFpUuidSize] = {0};
    const int result = VkFpGetUUID(uuid);
    if (result == kLibraryOk) {
      response = Json::Value(Json::objectValue);
      response["uuid"] = DecodedUuid(BufferText(uuid, sizeof uuid));
      status = kResultSuccess;
    } else if (result == kResultDeviceBusy) {
      status = kResultDeviceBusy;
    }
  }
  return OwnAnswer(status, response);
}

std::string CFidoUafFactory::cameraUserGetUUID() {
  Json::Value response(Json::objectValue);
  response["uuid"] = "";
  return OwnAnswer(kResultSuccess, response);
}

std::string CFidoUafFactory::clientGetUUID(const std::string& authType) {
  const int cls = checkAuthType(authType);
  if (IsFingerClass(cls)) return fpUserGetUUID(authType);
  if (cls == kClassCamera) return cameraUserGetUUID();
  return jsSendServerResponse(std::string(), kResultParameterError);
}

std::string CFidoUafFactory::clientCheckStateSingle(const std::string& authType) {
  const int cls = checkAuthType(authType);
  std::string answer;
  if (IsFingerClass(cls) || cls == kClassCamera) {
    // The record is a member that outlives the request, so it is reset first; otherwise an earlier
    // result could show through.
    m_optData = OptData();
    m_optData.optRes = kResultNoDevice;
    m_optData.authType = authType;
    OptData* data = &m_optData;
    // RunWorker returns only after the work has run, so optRes is final when the answer is built
    // and the pointer to the member is not used later.
    RunWorker([data] { fidoUafCheckStateThread(data); });
    if (IsFingerClass(cls)) uaf_printf("pthread_join out \n");
    answer = OwnAnswer(m_optData.optRes);
  } else {
    answer = OwnAnswer(kResultParameterError);
  }
  uaf_printf(" write.write out \n");
  uaf_printf("%s", answer.c_str());
  return answer;
}

std::string CFidoUafFactory::clientGetDeviceInfoSingle(const std::string& authType) {
  // Reset before the class is checked, so a refused request also clears the earlier device's
  // identity from the record.
  m_optData = OptData();
  const int cls = checkAuthType(authType);
  if (!IsFingerClass(cls) && cls != kClassCamera) return jsSendServerResponse(std::string(), kResultParameterError);
  m_optData.optRes = kResultNoDevice;
  m_optData.authType = authType;
  OptData* data = &m_optData;
  RunWorker([data] { fidoUafGetInfoThread(data); });
  // The identity is attached only on kResultSuccess, the code fpGetDeviceInfo returns once it has
  // filled deviceInfo. Any other code is answered alone, without a "uafResponse" member.
  if (m_optData.optRes == kResultSuccess) return OwnAnswer(m_optData.optRes, m_optData.deviceInfo);
  return OwnAnswer(m_optData.optRes);
}
