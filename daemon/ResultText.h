// Service result codes the daemon answers with itself, and the English
// text of every code ("description" of an answer).
#pragma once

namespace uafhost {

constexpr int kResultSuccess = 5000;
constexpr int kResultParameterError = 5099;
constexpr int kProcessRetrying = 5702;  // answers carry "fpMatchErrCount"

constexpr char kUnknownResultText[] = "unknown error!";

const char* ResultTextEn(int code);

}  // namespace uafhost
