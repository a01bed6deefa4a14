// The "/fidoUaf" query handling on arbitrary parameters. Input: lines of
// "name=value" (the first "=" splits; bytes are taken as they come, as the
// server hands them over URL-decoded). Checks: a wrapped answer is only
// ever made with a callback name that passes the rule, and every answer is
// either the parameter error or built around what the dispatcher returned.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon/EndpointHandler.h"

namespace {

constexpr char kError[] = "ERR";
constexpr char kResult[] = "RESULT";

class CheckingDispatcher : public uafhost::IOperationDispatcher {
 public:
  std::string ParameterErrorAnswer() override { return kError; }
  std::string Run(const std::string&, const uafhost::RequestContext&) override {
    ++runs;
    return kResult;
  }
  int runs = 0;
};

uafhost::QueryParams ParseInput(const uint8_t* data, size_t size) {
  uafhost::QueryParams params;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (!line.empty()) {
      params.emplace(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
    }
    start = end + 1;
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingDispatcher d;
  const uafhost::EndpointAnswer answer = uafhost::HandleEndpointQuery(ParseInput(data, size), d);
  if (answer.status != 200) abort();
  if (d.runs == 0) {
    if (answer.body != kError) abort();
    return 0;
  }
  if (d.runs != 1) abort();
  if (answer.body == kResult) return 0;  // the one-piece form
  const std::string suffix = std::string("(") + kResult + ")";
  if (answer.body.size() <= suffix.size() || answer.body.compare(answer.body.size() - suffix.size(), suffix.size(), suffix) != 0) abort();
  if (!uafhost::IsAcceptableCallback(answer.body.substr(0, answer.body.size() - suffix.size()))) abort();
  return 0;
}
