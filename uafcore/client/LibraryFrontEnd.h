// The library front end behind the exported VkFp* functions: the library
// lock, the one client object, and one fidoUaf* function per operation.
// The exported wrappers turn texts into strings and keep exceptions inside;
// everything else (locking, device open and close, status values, copying
// into the caller's buffers within their sizes) happens here.
#pragma once

#include <string>

#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/client/VkFp.h"

class clientFactory;

// The library lock: every operation but cancel and the status reads holds
// it from start to end. Taken before the transport lock g_lock.
extern CLock g_cs;

// Longest finger alias the device library accepts, in bytes.
constexpr int kAliasMax = kVkFpAliasMax;

void fidoUafInit();
void fidoUafUninit();
int fidoUafProcess(const std::string& request, char* response);
void fidoUafCancel();
int fidoUafCheckState();
int fidoUafSetUUID(const std::string& uuid);
int fidoUafGetUUID(char* uuid);
int fidoUafEnroll(const unsigned char* alias, int aliasLen);
int fidoUafVerifyFinger();
int fidoUafFpRemoveAll();
int fidoUafFpRemove(const unsigned char* alias, int aliasLen, int index);
int fidoUafGetEnrollNum(int* count);
int fidoUafgetFpInfo(finger_list_info* list, int* count);
int fidoUafEnrollStatus();
int fidoUafGetDeviceID(char* identifier, char* version);
int fidoUafReset();
int fidoUafGetVerifyStatus(int* retryCount);
int fidoUafQuerryReg(userinfo_list* list, int* count);
int fidoUafDelReg(const std::string& appID, const std::string& keyID);
int fidoUafClearReg();
int fidoOtpGenKey(const std::string& userName, char* key, int capacity);
int fidoOtpDhKeyOpt(int operation, char* key, int capacity);
int fidoOtpVerifyData(char* data);
int fidoPubFpRegister(int mode, const std::string& userName, const std::string& alias, char* assertion,
                      int capacity);
int fidoPubFpDecData(const std::string& userName, const std::string& encrypted, char* feature, int* length);
int fidoPubFpSign(const std::string& challenge, const std::string& userName, const fpData_List* features,
                  char* assertion, int capacity);
int fidoUafFpGetVerifyID();
void fidoUafDeviceEvent();

// Copies `text` without its terminator into a zero-filled buffer of
// `capacity` bytes when it fits with the zero after it: 0, else 5001 with
// the buffer untouched.
int CopyResult(const std::string& text, char* out, long capacity);
