// Result codes of the fingerprint bridge: the device library's codes it
// tests, its own device codes, the service's finger states (51xx) and the
// verification progress (57xx), with the one mapping between them.
#pragma once

#include <cstdint>

namespace fpcode {

constexpr int Code(uint32_t v) { return static_cast<int>(v); }

constexpr int kOk = 0;
// Device library codes.
constexpr int kUnknown = Code(0x80000001);
constexpr int kArgumentBad = Code(0x80000002);
constexpr int kCommunicateFail = Code(0x80000003);  // a transfer failed
constexpr int kBufferTooSmall = Code(0x80000008);
constexpr int kEnumFail = Code(0x80000011);
constexpr int kDevTimeout = Code(0x8000001A);
constexpr int kWaiting = Code(0x8000001B);
constexpr int kNoMatch = Code(0x8000001E);  // DEV_FP_COMMON_ERROR
constexpr int kNoFinger = Code(0x8000001F);
constexpr int kNotFullFinger = Code(0x80000020);
constexpr int kBadImage = Code(0x80000022);
constexpr int kRedundant = Code(0x80000023);
constexpr int kGoodFinger = Code(0x80000024);
constexpr int kStorageFull = Code(0x80000025);
constexpr int kDevOpCancel = Code(0x80000029);  // the caller's cancel ended a waiting call
constexpr int kReceiveDataInvalid = Code(0x8000000F);
constexpr int kWaitFingerOff = Code(0x80000055);
constexpr int kNotFullFingerAccept = Code(0x8000005E);
constexpr int kSimilar = Code(0x8000005F);
constexpr int kMultiFinger = Code(0x80000060);

// The bridge's own codes.
constexpr int kNoDevice = Code(0x80000000);       // no connection or no usable device
constexpr int kProgressFirst = Code(0x80000070);  // 1, 2, 3, 4+ accepted captures
constexpr int kProgressLast = Code(0x80000073);
constexpr int kNameExisted = Code(0x80001001);
constexpr int kDataExisted = Code(0x80001002);
constexpr int kMaxCount = Code(0x80001003);
constexpr int kUserCancel = Code(0x80001004);
constexpr int kStarted = Code(0x80001005);
constexpr int kEnrollTimeout = Code(0x80001007);

}  // namespace fpcode

// Finger states the service reports (the state of the last or running
// enrolment or verification).
enum FingerStatusCode : int {
  FP_STATUS_OK = 0,
  FP_STATUS_CANCELED = 5101,
  FP_STATUS_NO_MATCH = 5102,
  FP_STATUS_BAD_IMAGE = 5103,
  FP_STATUS_WAITING = 5104,
  FP_STATUS_NAME_EXISTED = 5107,
  FP_STATUS_DATA_EXISTED = 5108,
  FP_STATUS_TIMEOUT = 5110,
  FP_STATUS_STARTED = 5111,
  FP_STATUS_CAPTURE_1 = 5112,
  FP_STATUS_CAPTURE_2 = 5113,
  FP_STATUS_CAPTURE_3 = 5114,
  FP_STATUS_CAPTURE_4 = 5115,
  FP_STATUS_MAXCOUNT = 5121,
  FP_STATUS_PARTIAL = 5122,
  FP_STATUS_FAILED = 5023,
};

// "Operation failed!": a result that does not fit the caller's list.
constexpr int kResultDoesNotFit = 5001;
// "No device detected": the device failed (did not open or stopped answering).
constexpr int kResultNoDevice = 5011;

// Progress of the current user verification.
enum processStatus : int {
  PROCESS_VERIFYING = 5701,
  PROCESS_RETRYING = 5702,
  PROCESS_DONE = 5703,
};

// The finger state of a device or bridge code.
FingerStatusCode FingerStatusOf(int deviceCode);

// Name of a code for log lines; "unknown error type" for unnamed values.
const char* getReturnString(int code);
