// The service result codes that libuafcore returns through its exported API:
// 0 for success, 5001-5902 otherwise. The daemon answers a library 0 as
// 5000 and owns the English text of every code.
#pragma once

#include <cstdint>

namespace ResultErrCode {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kDaemonSuccess = 5000;
inline constexpr int32_t kOperationFailed = 5001;
inline constexpr int32_t kUserCancel = 5002;
inline constexpr int32_t kPolicyRejected = 5003;
inline constexpr int32_t kFacetMismatch = 5004;
inline constexpr int32_t kAccessDenied = 5005;
inline constexpr int32_t kFingerLocked = 5006;
inline constexpr int32_t kNoFingerEnrolled = 5007;
inline constexpr int32_t kIllegalAppId = 5008;
inline constexpr int32_t kProtocolError = 5009;
inline constexpr int32_t kUnknown5010 = 5010;
inline constexpr int32_t kNoDevice = 5011;
inline constexpr int32_t kFingerMismatch = 5012;
inline constexpr int32_t kTimeout = 5013;
inline constexpr int32_t kTooManyAttempts = 5014;
inline constexpr int32_t kDeviceBusy = 5015;
inline constexpr int32_t kBadImage = 5017;
inline constexpr int32_t kNoRegisteredKey = 5018;
inline constexpr int32_t kStorageFull = 5019;
inline constexpr int32_t kEnrollFailed = 5023;
inline constexpr int32_t kEmptyFeatureList = 5031;
inline constexpr int32_t kAnonymousAuth = 5034;
}  // namespace ResultErrCode

// The "statusCode" values of an ASM answer that the client tells apart.
namespace ASMStatusCode {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kError = 1;
inline constexpr int32_t kAccessDenied = 2;
inline constexpr int32_t kUserCancelled = 3;
inline constexpr int32_t kMatcherResult5 = 5;
inline constexpr int32_t kTimeout = 6;
inline constexpr int32_t kAuthenticatorFailure7 = 7;
inline constexpr int32_t kMatcherResult8 = 8;
inline constexpr int32_t kNoMatch = 9;
inline constexpr int32_t kNoEnrolledFinger = 18;
inline constexpr int32_t kBadImage = 21;
inline constexpr int32_t kAuthenticatorFailure22 = 22;
}  // namespace ASMStatusCode

// Translates a non-zero ASM "statusCode" into a result code; 0 stays 0.
// The status counts as unsigned: anything above 22, negative values
// included, is an operation failure.
int getResultErr(int asmStatus);
