// The exported API of libuafcore: the only way into the UAF stack.
//
// Output buffers: the caller zero-fills them; the library copies a result
// text without a terminating zero and never writes past the sizes below.
// Every function that returns a code returns 0 on success or a service
// result code (5001-5902) otherwise. Text arguments are non-null and
// zero-terminated. No exception leaves these functions.
//
// A C++17 header, not a C one: the functions have C linkage (the export
// list names them unmangled), but the registration record of VkFpQuerryReg
// holds std::string members and the sizes are constexpr, so only a C++
// program includes this header.
#pragma once

#include <cstddef>
#include <string>

#include "uafcore/client/FingerListInfo.h"

// Sizes of the caller's output buffers.
constexpr size_t kVkFpResponseSize = 92160;      // VkFpCoreProcess response
constexpr size_t kVkFpUuidSize = 256;            // VkFpGetUUID
constexpr size_t kVkFpDeviceIdSize = 128;        // VkFpGetDeviceID identifier
constexpr size_t kVkFpVersionSize = 64;          // VkFpGetDeviceID version
constexpr size_t kVkFpOtpKeySize = 256;          // VkFpOtpGenKey (passed as capacity)
constexpr size_t kVkFpAssertionSize = 8192;      // VkFpPubRegister / VkFpPubSign (capacity)
constexpr size_t kVkFpFeatureSize = 8192;        // VkFpPubDecData
constexpr size_t kVkFpFingerListCount = 50;      // VkFpGetFpInfo entries
constexpr size_t kVkFpRegistrationCount = 6;     // VkFpQuerryReg entries
constexpr size_t kVkFpOtpAuthDataSize = 345;     // VkFpGetOtpAuthData

// Longest finger alias VkFpEnroll accepts, in bytes (the device's limit).
constexpr int kVkFpAliasMax = 94;

// Finger indexes VkFpRemove takes: the module addresses a template by one
// byte, and 0 is no finger.
constexpr int kVkFpFingerIndexMin = 1;
constexpr int kVkFpFingerIndexMax = 255;

// VkFpPubSign's challenge: base64url of 1 to 128 bytes (the
// authenticator's area for it); checked before the finger is asked for.
constexpr size_t kVkFpPubChallengeMax = 128;

constexpr int kUserInfoKeyCount = 30;
constexpr int kFpDataFeatureCount = 3;
constexpr size_t kFpDataFeatureSize = 4480;

// One application registration on the authenticator. Holds library
// strings: the caller constructs and destroys it, the library assigns it.
struct userinfo_list {
  int keyCount = 0;  // 0 to 30
  std::string appID;
  std::string keyIDs[kUserInfoKeyCount];
  std::string userNames[kUserInfoKeyCount];  // entry i belongs to keyIDs[i]
};

// The fingerprint features for VkFpPubSign (13444 bytes).
struct fpData_List {
  char feature[kFpDataFeatureCount][kFpDataFeatureSize];  // zero-terminated, at most 4479 characters
  int count;                                               // valid entries, 0 to 3
};
static_assert(sizeof(fpData_List) == 13444, "fpData_List is 13444 bytes");

extern "C" {
void VkFpFuncInit();
void VkFpFuncUnInit();
int VkFpCoreProcess(int reserved, const char* request, char* response);
void VkFpCancel();
int VkFpCheckState();
int VkFpSetUUID(const char* uuid);
int VkFpGetUUID(char* uuid);
int VkFpEnroll(const char* alias, int aliasLen);
int VkFpVerify();
int VkFpRemoveAll();
int VkFpRemove(const char* alias, int aliasLen, int index);
int VkFpGetEnrollNum(int* count);
int VkFpGetFpInfo(finger_list_info* list, int* count);
int VkFpEnrollStatus();
int VkFpGetDeviceID(char* identifier, char* version);
int VkFpReset();
int VkFpGetVerifystatus(int* retryCount);
int VkFpQuerryReg(int reserved, userinfo_list* list, int* count);
int VkFpDelReg(int reserved, const char* appID, const char* keyID);
int VkFpOtpGenKey(const char* userName, char* key, int capacity);
int VkFpOtpDhKeyOpt(int operation, char* key, int capacity);
int VkFpGetOtpAuthData(char* data);
int VkFpPubRegister(int mode, const char* userName, const char* alias, char* assertion, int capacity);
// *length: the feature buffer's capacity on entry (at most
// kVkFpFeatureSize), the feature's length in bytes on success.
int VkFpPubDecData(const char* userName, const char* encrypted, char* feature, int* length);
int VkFpPubSign(const char* challenge, const char* userName, fpData_List* features, char* assertion,
                int capacity);
int VkFpCertCheckUserInfo(const char* first, const char* second);
int VkFpCertRestoreCert(const char* first, const char* second);
int VkFpGetVerifyID();
void VkFpDeviceEvent();
}
