// The dispatcher on arbitrary decoded request documents, with a library
// stand-in that succeeds and writes nothing. Checks: no exception leaves
// Run(); every answer is empty or one JSON object with a numeric
// "statusCode" and a text "description"; the enrolment flag is clear once
// the enrolment thread has ended; a document whose "opt" reads as
// "userSetUUID" or "userGetUUID" is kept out of the log, and so is the
// document with such an "opt" put before its own members, which still
// runs what the document runs (the reader keeps the last "opt").
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon/FidoUafFactory.h"
#include "daemon/Info.h"
#include "utils/Json.h"
#include "utils/Log.h"

namespace {

CFidoUafFactory* Factory() {
  static CFidoUafFactory* factory = new CFidoUafFactory;  // lives for the run
  return factory;
}

// Waits for the enrolment thread to end through the dispatcher's own wait,
// however long a busy host makes it (libFuzzer's own -timeout reports one
// that never ends). The factory is never stopped, so no library call
// outlives its request: none may run then, and the flag must be clear.
void WaitEnrollIdle() {
  while (!Factory()->EnrolmentEnded(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
  }
  if (Factory()->LibraryCallsRunning() || CInfo::GetEnrollStart()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LOGTAG = 0;  // no log files from the fuzzer
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  std::string answer;
  try {
    answer = Factory()->Run(document);
  } catch (...) {
    abort();
  }
  WaitEnrollIdle();
  Json::Value parsed;
  std::string opt;
  if (vesk::json::Parse(document, &parsed) && parsed.isObject() && vesk::json::TextMember(parsed, "opt", &opt) &&
      (opt == "userSetUUID" || opt == "userGetUUID") && !CFidoUafFactory::KeptOutOfLog(document)) {
    abort();
  }
  if (parsed.isObject() && parsed.size() > 0 && document[0] == '{' && vesk::json::Find(parsed, "opt") != nullptr) {
    const std::string first = "{\"opt\":\"userSetUUID\"," + document.substr(1);
    if (!CFidoUafFactory::KeptOutOfLog(first)) abort();
    std::string optValue, authType, firstOptValue, firstAuthType;
    if (CFidoUafFactory::jsPraseOpt(first, firstOptValue, firstAuthType) !=
            CFidoUafFactory::jsPraseOpt(document, optValue, authType) ||
        firstOptValue != optValue || firstAuthType != authType) {
      abort();
    }
  }
  if (answer.empty()) return 0;
  Json::Value v;
  if (!vesk::json::Parse(answer, &v) || !v.isObject()) abort();
  const Json::Value* status = vesk::json::Find(v, "statusCode");
  const Json::Value* description = vesk::json::Find(v, "description");
  if (status == nullptr || !status->isInt() || description == nullptr || !description->isString()) abort();
  if (answer.find('\n') != std::string::npos) abort();
  return 0;
}
