// The exported functions: each hands its texts to the front end as strings
// and keeps every exception inside the library (5011, "No device detected",
// as the front end answers an operation that ended in one).
#include "uafcore/client/VkFp.h"

#include <exception>
#include <string>

#include "uafcore/client/LibraryFrontEnd.h"
#include "uafcore/client/ResultCode.h"
#include "utils/Log.h"

namespace {

// A null pointer becomes an empty string, since building a std::string from null is undefined; the
// front end therefore cannot tell a null text from an empty one.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Changes only the pointer type: nothing is copied and null stays null, so the length has to
// travel beside it.
const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Runs the callable and passes its int through unchanged; an exception is logged and answered with
// kNoDevice. noexcept covers the handlers too: an exception from the logging itself ends the
// process instead of reaching the caller.
template <class F>
int Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    WriteLogData("exception", std::string(e.what()));
  } catch (...) {
    // Takes thrown values not derived from std::exception, which offer no what() text to log.
    WriteLogData("exception", std::string("unknown"));
  }
  return ResultErrCode::kNoDevice;
}

// Gives Guarded the int it needs by returning 0 after the call, then drops the result, so the
// caller of a void function learns of an exception only from the log.
template <class F>
void GuardedVoid(F&& f) noexcept {
  Guarded([&] {
    f();
    return 0;
  });
}

}  // namespace

extern "C" {

void VkFpFuncInit() { GuardedVoid([] { fidoUafInit(); }); }

void VkFpFuncUnInit() { GuardedVoid([] { fidoUafUninit(); }); }

int VkFpCoreProcess(int, const char* request, char* response) {
  // Text runs inside the lambda, so a failed allocation while copying the request is caught by
  // Guarded as well.
  return Guarded([&] { return fidoUafProcess(Text(request), response); });
}

void VkFpCancel() { GuardedVoid([] { fidoUafCancel(); }); }

int VkFpCheckState() { return Guarded([] { return fidoUafCheckState(); }); }

int VkFpSetUUID(const char* uuid) { return Guarded([&] { return fidoUafSetUUID(Text(uuid)); }); }

int VkFpGetUUID(char* uuid) { return Guarded([&] { return fidoUafGetUUID(uuid); }); }

int VkFpEnroll(const char* alias, int aliasLen) {
  return Guarded([&] { return fidoUafEnroll(Bytes(alias), aliasLen); });
}

int VkFpVerify() { return Guarded([] { return fidoUafVerifyFinger(); }); }

int VkFpRemoveAll() { return Guarded([] { return fidoUafFpRemoveAll(); }); }

int VkFpRemove(const char* alias, int aliasLen, int index) {
  return Guarded([&] { return fidoUafFpRemove(Bytes(alias), aliasLen, index); });
}

int VkFpGetEnrollNum(int* count) { return Guarded([&] { return fidoUafGetEnrollNum(count); }); }

int VkFpGetFpInfo(finger_list_info* list, int* count) {
  return Guarded([&] { return fidoUafgetFpInfo(list, count); });
}

int VkFpEnrollStatus() { return Guarded([] { return fidoUafEnrollStatus(); }); }

int VkFpGetDeviceID(char* identifier, char* version) {
  return Guarded([&] { return fidoUafGetDeviceID(identifier, version); });
}

int VkFpReset() { return Guarded([] { return fidoUafReset(); }); }

int VkFpGetVerifystatus(int* retryCount) { return Guarded([&] { return fidoUafGetVerifyStatus(retryCount); }); }

int VkFpQuerryReg(int, userinfo_list* list, int* count) {
  return Guarded([&] { return fidoUafQuerryReg(list, count); });
}

int VkFpDelReg(int, const char* appID, const char* keyID) {
  return Guarded([&] { return fidoUafDelReg(Text(appID), Text(keyID)); });
}

int VkFpOtpGenKey(const char* userName, char* key, int capacity) {
  return Guarded([&] { return fidoOtpGenKey(Text(userName), key, capacity); });
}

int VkFpOtpDhKeyOpt(int operation, char* key, int capacity) {
  return Guarded([&] { return fidoOtpDhKeyOpt(operation, key, capacity); });
}

// No capacity is passed, so the caller's buffer must hold the full kVkFpOtpAuthDataSize bytes.
int VkFpGetOtpAuthData(char* data) { return Guarded([&] { return fidoOtpVerifyData(data); }); }

int VkFpPubRegister(int mode, const char* userName, const char* alias, char* assertion, int capacity) {
  return Guarded([&] { return fidoPubFpRegister(mode, Text(userName), Text(alias), assertion, capacity); });
}

int VkFpPubDecData(const char* userName, const char* encrypted, char* feature, int* length) {
  // length is input and output at once, so set it again before each call: after a 100-byte feature
  // it holds 100, not the buffer's capacity.
  return Guarded([&] { return fidoPubFpDecData(Text(userName), Text(encrypted), feature, length); });
}

int VkFpPubSign(const char* challenge, const char* userName, fpData_List* features, char* assertion, int capacity) {
  // The two texts are copied, but features goes on as the caller's own pointer and must stay valid
  // until the call returns.
  return Guarded([&] { return fidoPubFpSign(Text(challenge), Text(userName), features, assertion, capacity); });
}

int VkFpCertCheckUserInfo(const char*, const char*) { return 0; }

int VkFpCertRestoreCert(const char*, const char*) { return 0; }

int VkFpGetVerifyID() { return Guarded([] { return fidoUafFpGetVerifyID(); }); }

void VkFpDeviceEvent() { GuardedVoid([] { fidoUafDeviceEvent(); }); }

}  // extern "C"
