#include "uafcore/client/LibraryFrontEnd.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/IMatcher.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "uafcore/client/ClientDevicePort.h"
#include "uafcore/client/ResultCode.h"
#include "uafcore/client/UafOperations.h"
#include "uafcore/client/VendorOperations.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Log.h"
#include "utils/otp/COTP.h"

using namespace ResultErrCode;

static_assert(kVkFpAliasMax == VESK_FINGERDEV_NAME_MAX, "the alias limit is the device library's");

CLock g_cs;

namespace {

// The one client object; read and replaced only under g_cs (or by
// init/uninit, which run while nothing else calls in).
std::unique_ptr<clientFactory> fidoclientfactory;

constexpr int kChallengeSize = 32;
constexpr int kOtpDigits = 6;
constexpr unsigned long kOtpPartMax = 128;  // each decoded signature and key ID
constexpr size_t kOtpAuthDataMax = 256;     // digits, signature and key ID together
constexpr size_t kVersionDigits = 32;       // zero-filled buffer for the four digits

// The client's way to the fingerprint bridge. The device object lives
// while a client object does: a device event makes the new client object
// before the old one goes, and the device object stays through it.
class BridgePort : public vesk::client::ClientDevicePort {
 public:
  void deviceInit() override {
    ++clients_;
    FPDeviceInit();
  }
  void deviceUnInit() override {
    // A client object made before this port was installed counts as the last.
    int n = clients_.load();
    while (n > 0 && !clients_.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 1) FPDeviceUnInit();
  }
  int verifySelfFeature(const std::vector<std::string>& features, std::string& hash) override {
    return fingerOpt::verifySelfFeature(features, hash);
  }
  int verifyUser(const std::vector<unsigned char>& challengeHash) override {
    return vesk::asmsdk::IMatcher().verify(challengeHash);
  }

 private:
  std::atomic<int> clients_{0};
};

BridgePort g_bridgePort;

void InstallBridge() {
  if (vesk::client::clientDevicePort() == nullptr) vesk::client::setClientDevicePort(&g_bridgePort);
}

using Guard = std::lock_guard<CLock>;

// One operation of the library: its lock, and the operation begun under
// it with the token its caller handed (RunWithCancel) or a fresh one.
// Every entry that may reach the device begins its own, so none runs
// under an earlier operation's cancel, and a cancel left from before is
// dropped.
class Operation {
 public:
  Operation() : lock_(g_cs) { BeginOperation(); }

 private:
  Guard lock_;
};

// A direct fingerprint operation: open, run, close; 5011 when the device
// does not open. A cancellable one (`cancelled`: its cancel code) never
// opens after its cancel.
template <class F>
int WithOpenDevice(F&& run, int cancelled = 0) {
  const int opened = cancelled != 0 ? OpenFPDeviceForFlow() : OpenFPDevice();
  if (opened != 0) return cancelled != 0 && OperationCancelled() ? cancelled : kNoDevice;
  const int ret = run();
  CloseFPDevice();
  return ret;
}

// A cancelled flow that did not complete answers its cancel code, however
// its device call ended (cut by the cancel, failed, or not opened again):
// the cancel was taken.
int CancelledOr(int result, int cancelled) {
  return result != kSuccess && OperationCancelled() ? cancelled : result;
}

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

// Copies `value` into a library-owned list field within its limit.
void AssignRegistration(const vesk::client::AppRegistration& reg, userinfo_list& out) {
  const size_t keys = std::min<size_t>(reg.keyIDs.size(), kUserInfoKeyCount);
  out.appID = reg.appID;
  for (size_t i = 0; i < static_cast<size_t>(kUserInfoKeyCount); ++i) {
    out.keyIDs[i] = i < keys ? reg.keyIDs[i] : std::string();
    out.userNames[i] = i < keys && i < reg.userNames.size() ? reg.userNames[i] : std::string();
  }
  out.keyCount = static_cast<int>(keys);
}

// "1.0.5" from the digits "0105": the first two read as a decimal number.
std::string VersionText(const char* digits) {
  int major = 0;
  for (int i = 0; i < 2 && digits[i] >= '0' && digits[i] <= '9'; ++i) major = major * 10 + (digits[i] - '0');
  std::string text = std::to_string(major);
  text += '.';
  text += digits[2];
  text += '.';
  text += digits[3];
  return text;
}

}  // namespace

int CopyResult(const std::string& text, char* out, long capacity) {
  if (out == nullptr || capacity <= 0 || text.size() >= static_cast<unsigned long>(capacity)) return kOperationFailed;
  std::memcpy(out, text.data(), text.size());
  return kSuccess;
}

// ---- lifetime ---------------------------------------------------------------

void fidoUafInit() {
  WriteLog("fidoUafInit\r\n");
  InstallBridge();
  if (!fidoclientfactory) fidoclientfactory = std::make_unique<clientFactory>();
}

void fidoUafUninit() {
  WriteLog("fidoUafUninit");
  fidoclientfactory.reset();
}

void fidoUafDeviceEvent() {
  Guard lock(g_cs);
  InstallBridge();
  // An event ends no operation and starts none: the device object is
  // replaced whole, going on from the last operation's state, which only
  // the next device opening sets again (a page polling a progress state
  // would poll for ever); a poll meanwhile reads the old object or the
  // new one. Then the client object, which forgets the device's
  // description.
  FPDeviceRenew();
  std::unique_ptr<clientFactory> old = std::make_unique<clientFactory>();
  fidoclientfactory.swap(old);
}

// ---- lock-free entries --------------------------------------------------------

void fidoUafCancel() {
  CancelOperation();
  fingerOpt::fingerCancel();
}

int fidoUafEnrollStatus() { return getUserEnrollStatus(); }

int fidoUafGetVerifyStatus(int* retryCount) {
  if (retryCount != nullptr) *retryCount = getUserRetryCount();
  return getUserProcessStatus();
}

int fidoUafFpGetVerifyID() { return fingerOpt::GetFpVerifyID(); }

// ---- direct fingerprint operations ---------------------------------------------

int fidoUafCheckState() {
  Operation operation;
  WriteLog("fidoUafCheckState IN\r\n");
  if (OpenFPDevice() != 0) return kNoDevice;
  CloseFPDevice();
  WriteLog("fidoUafCheckState OUT\r\n");
  return kSuccess;
}

int fidoUafEnroll(const unsigned char* alias, int aliasLen) {
  fingerOpt::fingerEnrollStatus = FP_STATUS_STARTED;
  if (alias == nullptr || aliasLen <= 0 || aliasLen > kAliasMax) {
    // Refused before the sensor is touched and without disturbing another
    // operation: the device object records the refusal as its final state.
    WriteLog("fidoUafEnroll alias length %d refused", aliasLen);
    Operation operation;
    fingerOpt::fingerUserEnroll(alias, alias == nullptr || aliasLen < 0 ? 0 : aliasLen);
    return kEnrollFailed;
  }
  fingerOpt::fingerCancel();  // a running verification gives way first
  Operation operation;
  return WithOpenDevice([&] { return fingerOpt::fingerUserEnroll(alias, aliasLen); }, FP_STATUS_CANCELED);
}

int fidoUafVerifyFinger() {
  Operation operation;
  const unsigned char challenge[kChallengeSize] = {};
  return WithOpenDevice([&] { return fingerOpt::fidoCertVerify(challenge); }, FP_STATUS_CANCELED);
}

int fidoUafFpRemoveAll() {
  Operation operation;
  return WithOpenDevice([] { return fingerOpt::fingerUserRemoveAll() == 0 ? kSuccess : kNoDevice; });
}

int fidoUafFpRemove(const unsigned char* alias, int aliasLen, int index) {
  // An index the module cannot address is refused before the device is
  // opened: cut to its byte it would name another finger.
  if (index < kVkFpFingerIndexMin || index > kVkFpFingerIndexMax) return kNoDevice;
  Operation operation;
  return WithOpenDevice(
      [&] { return fingerOpt::fingerUserRemove(alias, aliasLen, index) == 0 ? kSuccess : kNoDevice; });
}

int fidoUafGetEnrollNum(int* count) {
  if (count == nullptr) return kOperationFailed;
  Operation operation;
  return WithOpenDevice([&] { return fingerOpt::getFpListInfo(nullptr, 0, count) == 0 ? kSuccess : kNoDevice; });
}

int fidoUafgetFpInfo(finger_list_info* list, int* count) {
  if (list == nullptr || count == nullptr) return kOperationFailed;
  Operation operation;
  return WithOpenDevice([&] {
    int held = 0;
    const int ret = fingerOpt::getFpListInfo(list, static_cast<int>(kVkFpFingerListCount), &held);
    // More fingers than the list holds: the list is full, the count says so.
    if (ret != 0 && ret != kResultDoesNotFit) return kNoDevice;
    *count = std::min(held, static_cast<int>(kVkFpFingerListCount));
    std::printf(" fidoUafgetFpInfo *fpNum = %d \n", *count);
    return kSuccess;
  });
}

// ---- operations through the ASM ------------------------------------------------

namespace {

// Runs `op` on the client object under the library lock; 5011 without one.
// The operation starts here with its own token: the one its caller handed
// (RunWithCancel), which a cancel may have marked already, else a fresh
// one, so that a cancel of the library's entry left from before does not
// reach it.
template <class F>
int WithClient(F&& op) {
  Operation operation;
  if (!fidoclientfactory) return kNoDevice;
  const int result = op(*fidoclientfactory);
  // A device that failed on the way is what the page must hear, never the
  // code the layers above made of the failed exchange (a protocol error, a
  // feature that "does not decrypt", a failed operation).
  if (result != kSuccess && DeviceFailedInOperation() && !OperationCancelled()) return kNoDevice;
  return result;
}

}  // namespace

int fidoUafProcess(const std::string& request, char* response) {
  WriteLog("fidoUafProcess in\r\n");
  int ret = WithClient([&](clientFactory& client) {
    fingerOpt::SetProcessStatus(PROCESS_VERIFYING);
    std::string uafResponse;
    int r = processUAFOperation(client, request, uafResponse);
    if (r != kSuccess) uafResponse.clear();
    const int copied = CopyResult(uafResponse, response, static_cast<long>(kVkFpResponseSize));
    if (r == kSuccess) r = copied;
    return r;
  });
  WriteLog("fidoUafProcess out\r\n");
  return CancelledOr(ret, kUserCancel);
}

int fidoUafSetUUID(const std::string& uuid) {
  return WithClient([&](clientFactory& client) { return setUserID(client, uuid); });
}

int fidoUafGetUUID(char* uuid) {
  return WithClient([&](clientFactory& client) {
    std::string text;
    int r = getUserID(client, text);
    if (r == kSuccess) r = CopyResult(text, uuid, static_cast<long>(kVkFpUuidSize));
    Wipe(text);
    return r;
  });
}

int fidoUafGetDeviceID(char* identifier, char* version) {
  if (identifier == nullptr || version == nullptr) return kOperationFailed;
  WriteLog("fidoUafGetDeviceID IN\r\n");
  const int ret = WithClient([&](clientFactory& client) {
    std::string deviceID;
    std::array<char, kVersionDigits> digits{};
    const int r = getUAFDeviceID(client, deviceID, digits.data());
    if (r != kSuccess) return r;
    const std::string id = "pc" + deviceID;
    const std::string ver = VersionText(digits.data());
    if (id.size() >= kVkFpDeviceIdSize || ver.size() >= kVkFpVersionSize) return kOperationFailed;
    CopyResult(id, identifier, static_cast<long>(kVkFpDeviceIdSize));
    CopyResult(ver, version, static_cast<long>(kVkFpVersionSize));
    return kSuccess;
  });
  WriteLog("fidoUafGetDeviceID OUT\r\n");
  return ret;
}

int fidoUafReset() {
  return WithClient([](clientFactory& client) { return resetDevice(client); });
}

int fidoUafQuerryReg(userinfo_list* list, int* count) {
  if (list == nullptr || count == nullptr) return kOperationFailed;
  return WithClient([&](clientFactory& client) {
    std::vector<vesk::client::AppRegistration> regs;
    const int r = querryUserInfo(client, regs);
    if (r != kSuccess) return r;
    const size_t n = std::min(regs.size(), kVkFpRegistrationCount);
    for (size_t i = 0; i < n; ++i) AssignRegistration(regs[i], list[i]);
    *count = static_cast<int>(n);
    return kSuccess;
  });
}

int fidoUafDelReg(const std::string& appID, const std::string& keyID) {
  return WithClient([&](clientFactory& client) { return delUserInfo(client, appID, keyID); });
}

int fidoUafClearReg() {
  return WithClient([](clientFactory& client) { return clearReg(client); });
}

int fidoOtpGenKey(const std::string& userName, char* key, int capacity) {
  return WithClient([&](clientFactory& client) {
    std::string publicKey;
    const int r = genOtpKeypare(client, userName, publicKey);
    return r != kSuccess ? r : CopyResult(publicKey, key, capacity);
  });
}

int fidoOtpDhKeyOpt(int operation, char* key, int capacity) {
  // 0 hands the caller's key over, 1 fetches the stored one; nothing else
  // says what the buffer is.
  if (key == nullptr || (operation != 0 && operation != 1)) return kOperationFailed;
  return WithClient([&](clientFactory& client) {
    std::string text;
    if (operation == 0) {
      text = key;
      const int r = otpOptDhKey(client, 0, text);
      Wipe(text);
      return r;
    }
    int r = otpOptDhKey(client, 1, text);
    if (r == kSuccess) r = CopyResult(text, key, capacity);
    Wipe(text);
    return r;
  });
}

int fidoOtpVerifyData(char* data) {
  if (data == nullptr) return kOperationFailed;
  char identifier[kVkFpDeviceIdSize] = {};
  char version[kVkFpVersionSize] = {};
  int ret = fidoUafGetDeviceID(identifier, version);
  if (ret != kSuccess) return ret;

  return WithClient([&](clientFactory& client) {
    std::string dhKey;
    int r = otpOptDhKey(client, 1, dhKey);
    if (r != kSuccess) {
      Wipe(dhKey);
      return r;
    }
    COTP::Init();
    COTP::setDhKey(dhKey);
    Wipe(dhKey);
    std::string otp = COTP::generateOTP(kOtpDigits, identifier);
    std::string signature;
    std::string keyID;
    r = genOtpSign(client, otp, signature, keyID);
    if (r != kSuccess) {
      Wipe(otp);
      return r;
    }
    unsigned char sig[kOtpPartMax];
    unsigned char kid[kOtpPartMax];
    unsigned long sigLen = sizeof sig;
    unsigned long kidLen = sizeof kid;
    std::vector<unsigned char> all(otp.begin(), otp.end());
    Wipe(otp);
    if (CBase64::Decode(signature, sig, &sigLen) != 1 || CBase64::Decode(keyID, kid, &kidLen) != 1 ||
        all.size() + sigLen + kidLen > kOtpAuthDataMax) {
      OPENSSL_cleanse(all.data(), all.size());
      return kOperationFailed;
    }
    all.insert(all.end(), sig, sig + sigLen);
    all.insert(all.end(), kid, kid + kidLen);
    std::string encoded;
    CBase64::Encode(all.data(), all.size(), encoded);
    OPENSSL_cleanse(all.data(), all.size());
    return CopyResult(encoded, data, static_cast<long>(kVkFpOtpAuthDataSize));
  });
}

int fidoPubFpRegister(int mode, const std::string& userName, const std::string& alias, char* assertion,
                      int capacity) {
  return WithClient([&](clientFactory& client) {
    fingerOpt::fingerEnrollStatus = FP_STATUS_STARTED;  // a pub registration can enrol a finger
    std::string out;
    const int r = CancelledOr(getFpPubRegData(client, mode, userName, alias, out), kUserCancel);
    return r != kSuccess ? r : CopyResult(out, assertion, capacity);
  });
}

int fidoPubFpDecData(const std::string& userName, const std::string& encrypted, char* feature, int* length) {
  fingerOpt::SetProcessStatus(PROCESS_VERIFYING);
  if (feature == nullptr || length == nullptr) return kOperationFailed;
  const long capacity = std::min<long>(*length, static_cast<long>(kVkFpFeatureSize));
  return WithClient([&](clientFactory& client) {
    std::string out;
    int r = getPubDecFpData(client, userName, encrypted, out);
    if (r == kSuccess) r = CopyResult(out, feature, capacity);
    if (r == kSuccess) *length = static_cast<int>(out.size());
    Wipe(out);
    return r;
  });
}

int fidoPubFpSign(const std::string& challenge, const std::string& userName, const fpData_List* features,
                  char* assertion, int capacity) {
  if (features == nullptr) return kEmptyFeatureList;
  return WithClient([&](clientFactory& client) {
    const int count = std::min(features->count, kFpDataFeatureCount);
    if (count <= 0) return static_cast<int>(kEmptyFeatureList);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      const char* entry = features->feature[i];
      const size_t len = strnlen(entry, kFpDataFeatureSize);
      if (len == kFpDataFeatureSize) return static_cast<int>(kOperationFailed);  // no terminator
      texts.emplace_back(entry, len);
    }
    std::string out;
    const int r = CancelledOr(getPubSign(client, challenge, userName, texts, out), FP_STATUS_CANCELED);
    return r != kSuccess ? r : CopyResult(out, assertion, capacity);
  });
}
