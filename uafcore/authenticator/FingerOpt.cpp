/*
 * Connects the service's finger and authenticator calls to one shared device object and turns the
 * device's codes into service states. FPDeviceInit creates the object, FPDeviceRenew replaces it
 * and FPDeviceUnInit drops it; other functions take their own reference through FPDevice and
 * report a failure or a default when there is none. Commands go through AKInit, AKProcess and
 * AKUnInit, in that order. Enrolment and verification run on the calling thread, while the status
 * getters read atomics or the state kept by the device object.
 */
#include "uafcore/authenticator/FingerOpt.h"

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstdio>

#include "uafcore/authenticator/LibGlobals.h"
#include "uafcore/authenticator/VKPSDevice.h"
#include "utils/Log.h"

using namespace fpcode;

// Held by AKProcess for one whole exchange, so commands sent through it from several threads do
// not interleave.
CLock g_lock;

// Atomic so that polling threads can read them while an operation is running on another thread.
std::atomic<int> fingerOpt::fingerProcessStatus{PROCESS_VERIFYING};
std::atomic<int> fingerOpt::fingerEnrollStatus{FP_STATUS_STARTED};
std::atomic<int> fingerOpt::fingerRetryCount{0};

namespace {

std::mutex g_deviceMutex;  // guards the pointer only, never held for a device call
std::shared_ptr<VKDevice> g_Device;

constexpr uint16_t kMouseVendor = 0x4B7D;
constexpr uint16_t kMouseProduct = 0x1008;
constexpr uint16_t kReaderVendor = 0x2109;
constexpr uint16_t kReaderProduct = 0x763A;
constexpr int kLastTemplateIndex = 255;  // the module names a template by one byte

}  // namespace

// Returns null for every type but kTypeMouse, so callers have to test the result.
std::unique_ptr<VKDevice> VKDevice::CreateInstance(int type) {
  if (type != kTypeMouse) return nullptr;
  return std::unique_ptr<VKDevice>(new VKPSDevice());
}

// Returns a shared reference rather than the bare pointer: the object then survives the caller's
// use even if FPDeviceRenew or FPDeviceUnInit takes it out meanwhile.
std::shared_ptr<VKDevice> FPDevice() {
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  return g_Device;
}

// Does nothing when an object exists. The USB scan and the creation run without the lock, so the
// pointer is tested again under it; if two threads get this far, the first object stays and the
// other is discarded. The scan prints what is attached, but its result does not choose the class.
void FPDeviceInit() {
  if (FPDevice()) return;
  int type = 0;
  GetFPDeviceType(&type);
  std::shared_ptr<VKDevice> created = VKDevice::CreateInstance(VKDevice::kTypeMouse);
  if (!created) {
    std::printf("no find fingerPrint device \n");
    return;
  }
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  if (!g_Device) g_Device = std::move(created);
}

void FPDeviceRenew() {
  int type = 0;
  GetFPDeviceType(&type);
  std::shared_ptr<VKDevice> renewed = VKDevice::CreateInstance(VKDevice::kTypeMouse);
  if (!renewed) return;
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  // Carries the last finger state over, so that a poll after the renewal still sees how the
  // previous operation ended. Reading the old state and swapping happen under one lock, so no
  // other replacement can come in between.
  if (g_Device) renewed->KeepFingerState(g_Device->KeptFingerState());
  g_Device.swap(renewed);
}  // the old object (now in `renewed`) is let go after the lock

void FPDeviceUnInit() {
  std::shared_ptr<VKDevice> old;
  {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    // Swapping into a local moves a possible destruction out of the locked block, so g_deviceMutex
    // is not held while the object is torn down.
    old.swap(g_Device);
  }
  // The object goes when its last user (a cancel, a status read) lets go.
}

// Returns 0 when open, 1 when there is no device object, and otherwise the device's code. It
// closes first, so every opening starts from a closed device.
int OpenFPDevice() {
  auto dev = FPDevice();
  if (!dev) {
    std::printf("g_device is NULL\n");
    return 1;
  }
  dev->CloseDevice();
  // The elapsed time separates a missed reply from a prompt refusal: only a failure that took at
  // least kUnansweredAfter is tried again, and only once.
  const auto start = std::chrono::steady_clock::now();
  int ret = dev->OpenDevice();
  // An opening that waited out a reply (the mouse missed one) is asked
  // once more; a cancel never waits for that.
  if (ret != 0 && std::chrono::steady_clock::now() - start >= VKPSDevice::kUnansweredAfter &&
      !OperationCancelled()) {
    WriteLog("OpenFPDevice: the device missed a reply; opened once more");
    ret = dev->OpenDevice();
  }
  // One that failed for good (the mouse answered wrong or not at all) is
  // the device's failure, whatever the operation makes of it.
  if (ret != 0 && !OperationCancelled()) NoteDeviceFailure();
  const unsigned char* v = dev->cosVersion();
  WriteLog("OpenFPDevice ret=0x%x cos_Version=0x%x-0x%x-0x%x-0x%x--\n", static_cast<unsigned>(ret), v[0], v[1], v[2],
           v[3]);
  return ret;
}

// The opening to use inside a cancellable operation: a token already marked skips the device
// altogether, and a failure with the token marked is reported as kUserCancel whatever the device
// returned. An opening that succeeded returns 0 even if the cancel came meanwhile, so the flow has
// to test for it afterwards.
int OpenFPDeviceForFlow() {
  // Kept in a variable because the token may be marked during the opening; the log line needs to
  // know which of the two happened.
  const bool before = OperationCancelled();
  const int ret = before ? kUserCancel : OpenFPDevice();
  // Cancelled before or during the opening: the flow ends cancelled, and
  // what the polls read says so.
  if (ret != 0 && OperationCancelled()) {
    WriteLog(before ? "OpenFPDevice: cancelled, the device is not opened" : "OpenFPDevice: cancelled while opening");
    if (auto dev = FPDevice()) dev->KeepFingerState(kUserCancel);
    return kUserCancel;
  }
  return ret;
}

void CloseFPDevice() {
  auto dev = FPDevice();
  if (!dev) return;
  dev->CloseDevice();
  WriteLog("CloseFPDevice success------\n");
}

// A cancelled operation gets kUserCancel from here, so a nonzero result is not necessarily a
// device fault.
int AKInit() { return OpenFPDeviceForFlow(); }

void AKUnInit() { CloseFPDevice(); }

// Sends one command and returns 1 without a device object, kArgumentBad without `replyLen`, or the
// result of TransmitCmd. On a failed transfer *replyLen is set to 0, so a caller does not take
// leftover bytes for a reply.
int AKProcess(const unsigned char* cmd, uint32_t cmdLen, unsigned char* reply, uint32_t* replyLen) {
  WriteLog("AKProcess before\r\n");
  std::lock_guard<CLock> lock(g_lock);
  char status[64];
  int result = 1;
  auto dev = FPDevice();
  if (!dev) {
    std::snprintf(status, sizeof status, "g_Device == NULL lResult = %d", result);
  } else if (replyLen == nullptr) {
    result = kArgumentBad;
    std::snprintf(status, sizeof status, "lResult = %d,nInLen=%u", result, cmdLen);
  } else {
    // The incoming *replyLen is not read: `reply` must have room for kAKReplyCapacity bytes
    // whatever the caller put there.
    uint32_t len = kAKReplyCapacity;
    result = dev->TransmitCmd(cmd, cmdLen, reply, &len);
    if (result != 0) {
      *replyLen = 0;
      std::snprintf(status, sizeof status, "lResult = %d,nInLen=%u,len =%u", result, cmdLen, *replyLen);
    } else {
      *replyLen = len;
      std::snprintf(status, sizeof status, "lResult = %d,len =%u,nInLen=%u", result, len, cmdLen);
    }
  }
  WriteLog("AKProcess after\r\n");
  WriteLog("do_SendReceice:%s", status);
  WriteLog("AKProcess return\n%s\n", status);
  return result;
}

// Scans the USB bus by vendor and product id. Returns 0 with *type set to 2 for the mouse, 1 for
// the reader or 0 for neither, and -1 when libusb fails. On failure *type is not written, so
// callers initialise it. A null `type` is allowed and leaves just the printed report.
int GetFPDeviceType(int* type) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) {
    std::printf("*** initial USB lib failed! \n");
    return -1;
  }
  libusb_device** devs = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &devs);
  if (n < 0) {
    std::printf("libusb_get_device_list failed! \n");
    libusb_exit(ctx);
    return -1;
  }
  bool mouse = false;
  bool reader = false;
  int ret = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(devs[i], &desc) != 0) {
      std::printf("*** libusb_get_device_descriptor failed! i:%zd \n", i);
      ret = -1;
      // Leaves the loop instead of returning, so that the list and the context are still released
      // below.
      break;
    }
    std::printf("dev_desc->idProduct is 0x%x dev_desc->idVendor is 0x%x \n", desc.idProduct, desc.idVendor);
    if (desc.idVendor == kMouseVendor && desc.idProduct == kMouseProduct) mouse = true;
    if (desc.idVendor == kReaderVendor && desc.idProduct == kReaderProduct) reader = true;
  }
  // The 1 also drops the reference the list holds on each device; this has to happen before the
  // context is closed.
  libusb_free_device_list(devs, 1);
  libusb_exit(ctx);
  if (ret != 0) return ret;
  if (mouse && reader) {
    std::printf("find tolmer && brevo device pid vid \n");
  } else if (mouse) {
    std::printf("find tolmere pid vid \n");
  } else if (reader) {
    std::printf("find brevo pid vid \n");
  } else {
    std::printf("find nothing device pid vid \n");
  }
  // The mouse takes precedence: with both attached the result is 2.
  if (type != nullptr) *type = mouse ? 2 : reader ? 1 : 0;
  return 0;
}

// Refreshes fingerEnrollStatus from the device object and returns it. Without an object it returns
// FP_STATUS_FAILED and leaves the stored value alone.
int getUserEnrollStatus() {
  auto dev = FPDevice();
  if (!dev) {
    std::printf("g_device is NULL\n");
    return FP_STATUS_FAILED;
  }
  fingerOpt::fingerEnrollStatus = dev->GetFingerStatus();
  const int status = fingerOpt::fingerEnrollStatus.load();
  WriteLog("fingeEnrollReturnStatus = %d\r\n", status);
  return status;
}

int getUserProcessStatus() { return fingerOpt::fingerProcessStatus.load(); }

int getUserRetryCount() { return fingerOpt::fingerRetryCount.load(); }

// ---- fingerOpt --------------------------------------------------------

void fingerOpt::SetProcessStatus(int status) { fingerProcessStatus = status; }

int fingerOpt::GetProcessStatus() { return fingerProcessStatus.load(); }

int fingerOpt::getFpListInfo(finger_list_info* list, int capacity, int* count) {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  const int ret = dev->GetFingerListInfo(list, capacity, count);
  // Kept apart from other failures so that the caller can tell a list that was too small from a
  // device that failed.
  if (ret == kBufferTooSmall) return kResultDoesNotFit;
  if (ret != 0) {
    WriteLog("g_Device->GetFingerListInfo return error ");
    return FP_STATUS_FAILED;
  }
  return 0;
}

// Takes only the short pointer lock and not g_lock, so fetching the device does not wait for a
// running AKProcess.
void fingerOpt::fingerCancel() {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return;
  }
  dev->CancelFingerPrint();
}

int fingerOpt::isFingerEnrolled() {
  auto dev = FPDevice();
  if (!dev) return 0;
  int count = 0;
  // A null list of capacity 0 asks for the count alone. A failed query reads as no finger
  // enrolled, the same as an empty device.
  if (dev->GetFingerListInfo(nullptr, 0, &count) != 0) return 0;
  return count > 0 ? 1 : 0;
}

int fingerOpt::getFingerRet() { return 0; }

int fingerOpt::GetFpDeviceType() {
  auto dev = FPDevice();
  return dev ? dev->deviceType() : VKDevice::kTypeMouse;
}

const unsigned char* fingerOpt::GetFpDeviceSerialNum() {
  auto dev = FPDevice();
  return dev ? dev->serialNumber() : nullptr;
}

int fingerOpt::fingerUserEnroll(const unsigned char* alias, int aliasLen) {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  // Reset before the operation starts, so the stored status no longer shows the previous outcome.
  fingerEnrollStatus = FP_STATUS_STARTED;
  // Checked before the cast below, where -1 would turn into a length of 4294967295.
  if (aliasLen < 0) return FP_STATUS_FAILED;
  const int ret = dev->EnrollFingerPrint(alias, static_cast<uint32_t>(aliasLen));
  if (ret == 0) return 0;
  if (ret == kUserCancel) return FP_STATUS_CANCELED;
  if (ret == kMaxCount) return FP_STATUS_MAXCOUNT;
  WriteLog("fingerUserEnroll return error");
  return FP_STATUS_FAILED;
}

// No length comes with the challenge: the pointer must lead to VESK_FINGERDEV_SELFDATA_SIZE
// readable bytes. Cancellation is reported separately, and every other failure becomes
// FP_STATUS_FAILED.
int fingerOpt::fidoCertVerify(const unsigned char* challenge32) {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  fingerEnrollStatus = FP_STATUS_STARTED;
  const int ret = dev->VerifyFingerPrint(challenge32, VESK_FINGERDEV_SELFDATA_SIZE);
  if (ret == 0) return 0;
  if (ret == kUserCancel) return FP_STATUS_CANCELED;
  WriteLog("fidoCertVerify return error");
  return FP_STATUS_FAILED;
}

// Judges by the state the device object kept from its last operation and does not contact the
// device. Without an object it returns false.
bool fingerOpt::DeviceFailed() {
  auto dev = FPDevice();
  return dev && dev->KeptFingerState() == kNoDevice;
}

// Matches a finger against the given features and returns 0 with `hash` filled only if the match
// was not cancelled. It opens the device when needed and closes it on every path after that point,
// even when the caller had opened it.
int fingerOpt::verifySelfFeature(const std::vector<std::string>& features, std::string& hash) {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  fingerEnrollStatus = FP_STATUS_STARTED;
  SetProcessStatus(PROCESS_VERIFYING);
  // A device that does not open is a device failure, never a feature's.
  if (!dev->isOpened() && OpenFPDeviceForFlow() != 0) {
    dev->CloseDevice();
    return OperationCancelled() ? FP_STATUS_CANCELED : kResultNoDevice;
  }
  int ret = dev->PubVerifyFeature(features, hash);
  if (ret == 0 && OperationCancelled()) {
    // Cancelled as the feature matched: no hash, so nothing is signed.
    hash.clear();
    dev->KeepFingerState(kUserCancel);
    ret = FP_STATUS_CANCELED;
    WriteLog("verifySelfFeature cancelled after the match");
  } else if (ret != 0) {
    // A device failure takes precedence over the finger state, so callers do not mistake an
    // unplugged device for a finger that did not match. getUserEnrollStatus also refreshes the
    // stored status for later polls.
    ret = DeviceFailed() ? kResultNoDevice : getUserEnrollStatus();
    if (ret == 0) ret = FP_STATUS_FAILED;  // a failure never reads as success
    WriteLog("verifySelfFeature return error");
  } else {
    // Set here only for a match that was not cancelled; the other branches do not report the
    // process as done.
    SetProcessStatus(PROCESS_DONE);
  }
  dev->CloseDevice();
  return ret;
}

// Accepts indexes 1 to 255. Index 0 is refused because fingerUserRemoveAll uses it, with a null
// alias, to delete everything.
int fingerOpt::fingerUserRemove(const unsigned char* alias, int aliasLen, int index) {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  // A single delete needs its alias: the null form would delete every finger.
  if (alias == nullptr || aliasLen < 0 || index <= 0 || index > kLastTemplateIndex) return FP_STATUS_FAILED;
  // The alias comes with a length and need not end in a zero, so the precision limits what is
  // printed.
  WriteLog("fingerOpt::fingerUserRemove In%.*s \n", aliasLen, reinterpret_cast<const char*>(alias));
  const int ret = dev->DeleteFingerPrint(static_cast<uint32_t>(index), alias, static_cast<uint32_t>(aliasLen));
  if (ret != 0) {
    WriteLog("g_Device->DeleteFingerPrint return error");
    return FP_STATUS_FAILED;
  }
  return 0;
}

int fingerOpt::fingerUserRemoveAll() {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  // Index 0 with a null alias and zero length is the form that deletes every finger.
  return dev->DeleteFingerPrint(0, nullptr, 0) == 0 ? 0 : FP_STATUS_FAILED;
}

int fingerOpt::fingerPubEnroll() {
  auto dev = FPDevice();
  if (!dev) {
    WriteLog("g_device is NULL");
    return FP_STATUS_FAILED;
  }
  fingerEnrollStatus = FP_STATUS_STARTED;
  const int ret = dev->PubEnrollFinger();
  if (ret == 0) return 0;
  if (ret == kUserCancel) return FP_STATUS_CANCELED;
  // Only the enrolment's own time-out becomes FP_STATUS_TIMEOUT; a plain kDevTimeout falls through
  // to FP_STATUS_FAILED.
  if (ret == kEnrollTimeout) return FP_STATUS_TIMEOUT;
  WriteLog("fingerPubEnroll return error");
  return FP_STATUS_FAILED;
}

// Without a device object the status 5023 is returned in place of an id, so callers have to rule
// that value out first.
int fingerOpt::GetFpVerifyID() {
  auto dev = FPDevice();
  return dev ? dev->GetLastVerifyID() : FP_STATUS_FAILED;
}

// Returned by value, so the text stays valid after the device object is gone; it is empty when
// there is none.
std::string fingerOpt::GetPubFeature() {
  auto dev = FPDevice();
  return dev ? dev->pubFeature() : std::string();
}
