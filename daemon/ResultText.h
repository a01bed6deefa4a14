// Service result codes the daemon answers with itself, and the English
// text of every code ("description" of an answer).
#pragma once

namespace uafhost {

constexpr int kResultSuccess = 5000;
constexpr int kResultUserCancel = 5002;  // a finger operation's cancel
constexpr int kResultNoDevice = 5011;
constexpr int kResultDeviceBusy = 5015;
constexpr int kResultDeleteFailed = 5020;
constexpr int kResultNoFingers = 5021;
constexpr int kEnrollFailed = 5023;  // also an enrolment's final state
constexpr int kResultNoRegistration = 5024;
constexpr int kResultParameterError = 5099;
constexpr int kEnrollCancelled = 5101;  // also fpPubAuth's cancel
constexpr int kEnrollStarting = 5111;
constexpr int kResultNoOtpKey = 5310;
constexpr int kResultFeatureDecodeFailed = 5320;
constexpr int kProcessVerifying = 5701;
constexpr int kProcessRetrying = 5702;  // answers carry "fpMatchErrCount"
constexpr int kResultSetUserDataFailed = 5901;
constexpr int kResultGetUserDataFailed = 5902;

constexpr char kUnknownResultText[] = "unknown error!";

const char* ResultTextEn(int code);

}  // namespace uafhost
