// Shared pieces of the operation tests: request documents, the expected
// answers' fixed texts, and a table runner over the dispatcher with the
// fake VkFp library behind it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeVkFp.h"
#include "daemon/FidoUafFactory.h"
#include "daemon/Info.h"

namespace opstest {

// A request document: {"authType":kind,"opt":opt,"optValue":optValue}
// (members left out when given as nullptr; optValue is raw JSON).
inline std::string Doc(const char* opt, const char* kind, const char* optValue = nullptr) {
  std::string doc = "{";
  bool first = true;
  auto add = [&](const std::string& member) {
    if (!first) doc += ",";
    doc += member;
    first = false;
  };
  if (kind != nullptr) add(std::string("\"authType\":\"") + kind + "\"");
  if (opt != nullptr) add(std::string("\"opt\":\"") + opt + "\"");
  if (optValue != nullptr) add(std::string("\"optValue\":") + optValue);
  return doc + "}";
}

// The common answer {"description","statusCode","uafResponse":""}.
inline std::string Common(int code, const std::string& description) {
  return "{\"description\":\"" + description + "\",\"statusCode\":" + std::to_string(code) + ",\"uafResponse\":\"\"}";
}
// An own answer without "uafResponse".
inline std::string Own(int code, const std::string& description) {
  return "{\"description\":\"" + description + "\",\"statusCode\":" + std::to_string(code) + "}";
}

// A UAF message for "protocolProcess" of one element per op, its header
// naming that op ("" for an element without a header).
inline std::string UafDoc(std::initializer_list<const char*> ops) {
  std::string message = "[";
  for (const char* op : ops) {
    if (message.size() > 1) message += ",";
    message += *op == '\0' ? std::string("{}") : std::string(R"({\\\"header\\\":{\\\"op\\\":\\\")") + op + R"(\\\"}})";
  }
  message += "]";
  const std::string optValue = std::string(R"("{\"uafRequest\":\")") + message + R"(\"}")";
  return Doc("protocolProcess", "00", optValue.c_str());
}
inline std::string UafDoc(const char* op) { return UafDoc({op}); }

inline bool AnsweredBusy(const std::string& answer) { return answer.find("\"statusCode\":5015") != std::string::npos; }

constexpr char kOk[] = "Success!";
constexpr char kParamErr[] = "Parameter error!";
constexpr char kNoDevice[] = "No device detected, please reseat the device!";
constexpr char kBusy[] = "Device busy!";
constexpr char kUnknown[] = "unknown error!";

using Calls = std::map<std::string, int>;

struct Case {
  const char* name;
  std::string document;
  std::function<void()> setup;  // may be empty
  std::string body;
  Calls calls;  // expected counts of the named library functions
};

// Waits until done() holds. The bound is a minute: only a broken run meets
// it, however slow the host (a sanitizer build on a loaded runner takes
// seconds for a step).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds within = std::chrono::minutes(1)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool WaitEnrollIdle() {
  return WaitUntil([] { return !CInfo::GetEnrollStart(); });
}

// Waits until the named library function was called count times.
inline bool WaitCalls(const char* name, int count) {
  return WaitUntil([&] { return fakevkfp::Calls(name) >= count; });
}

// Each case on a fresh fake: its setup, one request, the exact body and
// the library calls it made.
inline void RunTable(CFidoUafFactory& factory, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    fakevkfp::Reset();
    if (c.setup) c.setup();
    EXPECT_EQ(factory.Run(c.document), c.body) << c.name;
    ASSERT_TRUE(WaitEnrollIdle()) << c.name;
    for (const auto& [fn, count] : c.calls) EXPECT_EQ(fakevkfp::Calls(fn), count) << c.name << ": " << fn;
  }
}

class OpsTest : public ::testing::Test {
 protected:
  OpsTest() = default;
  OpsTest(std::chrono::milliseconds userWait, std::chrono::milliseconds queueWait) : factory(userWait, queueWait) {}
  void SetUp() override { fakevkfp::Reset(); }
  void TearDown() override {
    fakevkfp::Reset();
    WaitEnrollIdle();
  }
  CFidoUafFactory factory;
};

// The same, with a line that waits a minute: for cases whose verdict is what
// a waiter gets once the holder ends, however slowly the host lets it end.
class OpsPatientLineTest : public OpsTest {
 protected:
  OpsPatientLineTest() : OpsTest(std::chrono::minutes(1), std::chrono::minutes(1)) {}
};

}  // namespace opstest
