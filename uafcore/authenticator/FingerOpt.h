// The library's way to the fingerprint device: the device object's
// lifetime, the authenticator command transport, and the static facade
// fingerOpt with the status values the public API reports while an
// operation runs.
//
// The device object is held by shared ownership: calls that run without
// the library lock (cancel, status reads) keep it alive while another
// thread replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerListInfo.h"
#include "uafcore/authenticator/VKDevice.h"

// A busy count and a (non-recursive) mutex; the library lock and the
// transport lock are two of these.
class CLock {
 public:
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

  int m_busyCount = 0;

 private:
  std::mutex m_mutex;
};

// Serialises the authenticator command transport: one exchange at a time.
extern CLock g_lock;

// The reply buffer AKProcess writes into holds at least this many bytes.
constexpr uint32_t kAKReplyCapacity = 8192;

// The current device object, or null (kept alive by the caller's copy).
std::shared_ptr<VKDevice> FPDevice();

void FPDeviceInit();
void FPDeviceUnInit();
// Replaces the device object whole: a new one, given the finger state of
// the current one, is swapped in under the pointer's lock, so a reader
// finds the old object or the new one, never none and never one without
// the state. The old object goes when its last user lets go. Without a
// device object it makes one.
void FPDeviceRenew();
// 0, a device code, or 1 without a device object. A leftover connection is
// closed first.
int OpenFPDevice();
// The opening of a cancellable flow: a flow cancelled since it started
// never opens the device again (its opening could not be aborted); then,
// as when a cancel came during a failed opening, kUserCancel, the device
// closed and its state cancelled.
int OpenFPDeviceForFlow();
void CloseFPDevice();
int AKInit();
void AKUnInit();
// One authenticator command exchange under g_lock. `reply` holds at least
// kAKReplyCapacity bytes; *replyLen receives the reply length (0 after a
// failed exchange; untouched without a device object, which answers 1).
int AKProcess(const unsigned char* cmd, uint32_t cmdLen, unsigned char* reply, uint32_t* replyLen);
// USB probe: 2 for the mouse (4B7D:1008), 1 for the other reader
// (2109:763A), 0 for neither. 0, or -1 when libusb fails.
int GetFPDeviceType(int* type);

int getUserEnrollStatus();
int getUserProcessStatus();
int getUserRetryCount();

class fingerOpt {
 public:
  static std::atomic<int> fingerProcessStatus;  // processStatus
  static std::atomic<int> fingerEnrollStatus;   // FingerStatusCode
  static std::atomic<int> fingerRetryCount;

  static void SetProcessStatus(int status);
  static int GetProcessStatus();
  // Ordinary fingers; at most `capacity` entries go into the list. 0, 5001
  // when the list is too small (filled with what fits, *count the device's
  // number), 5023 on a failure or without a device object.
  static int getFpListInfo(finger_list_info* list, int capacity, int* count);
  static void fingerCancel();
  static int isFingerEnrolled();
  static int getFingerRet();
  static int GetFpDeviceType();
  // The open device's 32-byte serial-number block, or null without a
  // device object; valid while the caller holds the library lock.
  static const unsigned char* GetFpDeviceSerialNum();
  static int fingerUserEnroll(const unsigned char* alias, int aliasLen);
  static int fidoCertVerify(const unsigned char* challenge32);
  // Whether the last device operation ended because the device failed
  // (it left a call unanswered or did not open), not by the user or the
  // finger.
  static bool DeviceFailed();
  static int verifySelfFeature(const std::vector<std::string>& features, std::string& hash);
  // Deletes one finger: the one at `index` whose name starts with the
  // alias. Never deletes more than one.
  static int fingerUserRemove(const unsigned char* alias, int aliasLen, int index);
  static int fingerUserRemoveAll();
  static int fingerPubEnroll();
  static int GetFpVerifyID();
  static std::string GetPubFeature();
};
