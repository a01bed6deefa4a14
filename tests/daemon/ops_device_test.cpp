// "userSetUUID", "userGetUUID", "getDevicesState" and "getDeviceInfo".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OpsTestSupport.h"
#include "utils/Base64.h"
#include "utils/Log.h"

namespace {

using namespace opstest;
using fakevkfp::Args;

// The UUID goes between the quotes as it is, with no JSON escaping, so a caller must pass text
// free of quotes, backslashes and control characters or the document changes shape.
std::string SetUuid(const char* kind, const std::string& uuid) {
  return Doc("userSetUUID", kind, ("{\"uuid\":\"" + uuid + "\"}").c_str());
}

TEST_F(OpsTest, UserSetUUID) {
  const std::string ok = Common(5000, kOk);
  const std::string err = Common(5099, kParamErr);
  // The inner closure copies the code, because it runs after this outer lambda has returned and
  // its parameter is gone.
  auto fail = [](int code) { return [code] { fakevkfp::SetResult("VkFpSetUUID", code); }; };
  // Each row gives a name, the request, a setup step, the expected answer and expected call
  // counts. The length limit is pinned from both sides: 100 bytes reach the library, 101 are
  // refused with 5099 before any call. A busy result keeps its own code 5015, while 5011 from the
  // library turns into 5901. Kind 10 reports success without a call, yet an empty UUID is still
  // refused there, so the check on the data does not depend on a device being used.
  const std::vector<Case> cases = {
      {"stored", SetUuid("00", "user-1"), {}, ok, {{"VkFpSetUUID", 1}}},
      {"100 bytes", SetUuid("04", std::string(100, 'u')), {}, ok, {{"VkFpSetUUID", 1}}},
      {"101 bytes", SetUuid("00", std::string(101, 'u')), {}, err, {{"VkFpSetUUID", 0}}},
      {"empty", SetUuid("00", ""), {}, err, {{"VkFpSetUUID", 0}}},
      {"a number", Doc("userSetUUID", "00", R"({"uuid":7})"), {}, err, {{"VkFpSetUUID", 0}}},
      {"busy", SetUuid("00", "u"), fail(5015), Common(5015, kBusy), {}},
      {"store failed", SetUuid("00", "u"), fail(5011), Common(5901, "Failed to set user data!"), {}},
      {"kind 24", SetUuid("24", "u"), {}, Common(5901, "Failed to set user data!"), {{"VkFpSetUUID", 0}}},
      {"kind 10 stores nothing", SetUuid("10", "u"), {}, ok, {{"VkFpSetUUID", 0}}},
      {"kind 10 still checks", SetUuid("10", ""), {}, err, {}},
      {"kind 15", SetUuid("15", "u"), {}, err, {{"VkFpSetUUID", 0}}},
  };
  RunTable(factory, cases);
  // The check below accepts exactly one recorded argument, so it starts from a reset fake and a
  // single request instead of whatever the table left.
  fakevkfp::Reset();
  factory.Run(SetUuid("00", "user-1"));
  // The library is handed Base64, not the raw text: the six bytes of "user-1" arrive as the eight
  // characters "dXNlci0x".
  EXPECT_EQ(Args("VkFpSetUUID"), std::vector<std::string>{CBase64::Encode(std::string("user-1"))});
}

TEST_F(OpsTest, UserGetUUID) {
  // The fake holds the UUID in Base64, as the set operation hands it over, and the "read" row
  // expects plain "user-1" back, so decoding is covered too.
  auto stored = [] { fakevkfp::SetOutput("VkFpGetUUID", CBase64::Encode(std::string("user-1"))); };
  const std::string failed = R"({"description":"Failed to read user data!","statusCode":5902,"uafResponse":null})";
  // The rows for kinds 24, 10 and 15 keep the stored value in place although no library call is
  // expected. Kind 10 must then answer an empty uuid, which shows that the stored one was not
  // consulted.
  const std::vector<Case> cases = {
      {"read", Doc("userGetUUID", "00"), stored,
       R"({"description":"Success!","statusCode":5000,"uafResponse":{"uuid":"user-1"}})", {{"VkFpGetUUID", 1}}},
      {"busy", Doc("userGetUUID", "04"), [] { fakevkfp::SetResult("VkFpGetUUID", 5015); },
       R"({"description":"Device busy!","statusCode":5015,"uafResponse":null})", {}},
      {"read failed", Doc("userGetUUID", "00"), [] { fakevkfp::SetResult("VkFpGetUUID", 5011); }, failed, {}},
      {"kind 24", Doc("userGetUUID", "24"), stored, failed, {{"VkFpGetUUID", 0}}},
      {"kind 10", Doc("userGetUUID", "10"), stored,
       R"({"description":"Success!","statusCode":5000,"uafResponse":{"uuid":""}})", {{"VkFpGetUUID", 0}}},
      {"kind 15", Doc("userGetUUID", "15"), stored, Common(5099, kParamErr), {{"VkFpGetUUID", 0}}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, GetDevicesState) {
  // Library results 5011 and 5015 come through under their own codes here, unlike in
  // "userSetUUID", where 5011 becomes 5901. Kinds 24 and 10 both answer 5011 without asking the
  // library, and kind 15 is a parameter error.
  const std::vector<Case> cases = {
      {"present", Doc("getDevicesState", "00"), {}, Own(5000, kOk), {{"VkFpCheckState", 1}}},
      {"absent", Doc("getDevicesState", "04"), [] { fakevkfp::SetResult("VkFpCheckState", 5011); },
       Own(5011, kNoDevice), {}},
      {"busy", Doc("getDevicesState", "00"), [] { fakevkfp::SetResult("VkFpCheckState", 5015); }, Own(5015, kBusy),
       {}},
      {"kind 24", Doc("getDevicesState", "24"), {}, Own(5011, kNoDevice), {{"VkFpCheckState", 0}}},
      {"kind 10", Doc("getDevicesState", "10"), {}, Own(5011, kNoDevice), {{"VkFpCheckState", 0}}},
      {"kind 15", Doc("getDevicesState", "15"), {}, Own(5099, kParamErr), {{"VkFpCheckState", 0}}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, GetDeviceInfo) {
  // Both outputs belong to one library function: the "mouse" row expects the device ID in its
  // answer and a single VkFpGetDeviceID call.
  auto identity = [] {
    fakevkfp::SetOutput("VkFpGetDeviceID", "pcABC");
    fakevkfp::SetOutput("VkFpGetDeviceID.version", "1.0.7");
  };
  // Kind 10 differs from "getDevicesState": it answers code 0 with the unknown text, not 5011. The
  // identity is also set up for the kinds that must not reach the library, so a stray call would
  // have real data to return.
  const std::vector<Case> cases = {
      {"mouse", Doc("getDeviceInfo", "00"), identity,
       R"({"description":"Success!","statusCode":5000,"uafResponse":{"deviceAliasName":"fidoUafMouse",)"
       R"("deviceID":"pcABC","deviceName":"TEV-OQ FIDO UAF Mouse","deviceType":"TEV-OQ FIDO UAF",)"
       R"("deviceVersion":"1.0.5","osType":"kylin","osVersion":"1.0.7"}})",
       {{"VkFpGetDeviceID", 1}}},
      {"no device", Doc("getDeviceInfo", "04"), [] { fakevkfp::SetResult("VkFpGetDeviceID", 5011); },
       Own(5011, kNoDevice), {}},
      {"kind 10", Doc("getDeviceInfo", "10"), identity, Own(0, kUnknown), {{"VkFpGetDeviceID", 0}}},
      {"kind 24", Doc("getDeviceInfo", "24"), identity, Own(5011, kNoDevice), {{"VkFpGetDeviceID", 0}}},
      {"kind 15", Doc("getDeviceInfo", "15"), identity, Common(5099, kParamErr), {{"VkFpGetDeviceID", 0}}},
  };
  RunTable(factory, cases);
}

}  // namespace

namespace {

using namespace opstest;

// Reads the whole file afresh on each call. The name is also asked for each time, so a run that
// crosses midnight can read a different file the second time. A file that cannot be opened yields
// an empty string, which callers treat as a log of size zero.
std::string TodayLog() {
  char name[128] = {0};
  get_local_data(name);
  // Binary mode keeps the string's length equal to the byte count, which RunLogged relies on when
  // it cuts at an earlier size.
  std::ifstream in(GetLogPath() + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Logs {
  std::string console;
  std::string daily;  // what the requests added to today's log
  std::string answer;  // of the last request
};

// Runs the documents in order and returns what they wrote, found by comparing the daily log's size
// before and after. Only the last answer is kept, so a row that sets and then reads exposes the
// reading.
Logs RunLogged(CFidoUafFactory& factory, const std::vector<std::string>& documents) {
  const size_t before = TodayLog().size();
  Logs logs;
  // The capture has to be ended by GetCapturedStdout before another can start. The check in the
  // loop is therefore an EXPECT, which records a failure and carries on to that call.
  testing::internal::CaptureStdout();
  for (const std::string& document : documents) {
    logs.answer = factory.Run(document);
    // Waiting inside the capture, and before the log is read again, counts output written up to
    // the idle state towards this run.
    EXPECT_TRUE(WaitEnrollIdle());
  }
  logs.console = testing::internal::GetCapturedStdout();
  const std::string daily = TodayLog();
  // With 4000 bytes before and 4600 after, the last 600 are taken. A shorter file, say 300 bytes,
  // means it was replaced, and all of it is new; calling substr(4000) on it would throw.
  logs.daily = daily.size() >= before ? daily.substr(before) : daily;
  return logs;
}

// Gives two lower-case digits per byte, so "K" becomes "4b". The unsigned loop variable keeps
// bytes above 127 from producing a negative index.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The user data of "userSetUUID" and "userGetUUID" (the UUID sent, the UUID
// answered) reaches neither standard output nor the daily log, however the
// JSON spells the request and whether or not it is refused; every other
// request is logged. Each row's marker stands where the user data would.
TEST_F(OpsTest, UuidDataReachesNoLog) {
  using Make = std::function<std::vector<std::string>(const std::string& m)>;
  // "documents" builds the requests around a marker chosen later, per row. "logged" says whether
  // that marker must appear in both outputs or in neither.
  struct Row {
    const char* name;
    Make documents;
    bool logged;
    bool answered = false;  // the last answer carries the marker
  };
  const auto set = [](const std::string& m) { return SetUuid("00", m); };
  // The kind is pasted in as raw JSON, so a string must bring its own quotes. That allows null and
  // the bare number 0, as well as "00 " with a trailing space.
  const auto setOf = [](const char* kind) {
    return [kind](const std::string& m) {
      return std::vector<std::string>{R"({"opt":"userSetUUID","authType":)" + std::string(kind) +
                                      R"(,"optValue":{"uuid":")" + m + "\"}}"};
    };
  };
  const std::vector<Row> rows = {
      {"plain", [&](const std::string& m) { return std::vector<std::string>{set(m)}; }, false},
      {"escaped names",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"userSet\u0055UID","authType":"00","optValue":{"\u0075uid":")" + m +
                                         "\"}}"};
       },
       false},
      {"escaped, kind a number",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"userSet\u0055UID","authType":7,"optValue":{"\u0075uid":")" + m + "\"}}"};
       },
       false},
      {"kind \"00 \"", setOf(R"("00 ")"), false},
      {"kind null", setOf("null"), false},
      {"kind a number", setOf("0"), false},
      {"userGetUUID after a set",
       [&](const std::string& m) { return std::vector<std::string>{set(m), Doc("userGetUUID", "00")}; }, false, true},
      {"userGetUUID escaped",
       [](const std::string&) { return std::vector<std::string>{R"({"opt":"user\u0047etUUID","authType":"04"})"}; },
       false, true},
      {"cut short", [&](const std::string& m) { return std::vector<std::string>{set(m).substr(0, set(m).size() - 2)}; },
       false},
      {"after another document",
       [&](const std::string& m) { return std::vector<std::string>{Doc("getDevicesState", "04") + set(m)}; }, false},
      {"an alias holding the word",
       [](const std::string& m) {
         // The word inside an alias must not silence the log, since this is an ordinary enrolment.
         return std::vector<std::string>{Doc("fpEnroll", "00", ("{\"aliasName\":\"uuid-alias-" + m + "\"}").c_str())};
       },
       true},
      {"an alias that is the word",
       [](const std::string& m) {
         return std::vector<std::string>{Doc("fpEnroll", "00", ("{\"aliasName\":\"uuid\",\"x\":\"" + m + "\"}").c_str())};
       },
       true},
      // "opt" given twice or more: the reader runs the last, and the log
      // would hold the others.
      {"opt twice, the UUID operation first",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"userSetUUID","authType":"00","optValue":{"uuid":")" + m +
                                         R"("},"opt":"getDeviceInfo"})"};
       },
       false},
      {"opt twice, the UUID operation last",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"getDeviceInfo","authType":"00","optValue":{"uuid":")" + m +
                                         R"("},"opt":"userSetUUID"})"};
       },
       false},
      {"opt thrice, the UUID operation between",
       [](const std::string& m) {
         // The UUID operation is neither the first nor the last "opt", so looking only at both
         // ends would miss it.
         return std::vector<std::string>{R"({"opt":"fpQuery","authType":"00","opt":"userSetUUID","optValue":{"uuid":")" +
                                         m + R"("},"opt":"getDevicesState"})"};
       },
       false},
      {"opt twice, the first escaped",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"userSet\u0055UID","authType":"00","optValue":{"uuid":")" + m +
                                         R"("},"opt":"getDeviceInfo"})"};
       },
       false},
      {"opt twice, both escaped",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"\u006fpt":"userSet\u0055UID","authType":"00","optValue":{"\u0075uid":")" +
                                         m + R"("},"\u006fpt":"get\u0044eviceInfo"})"};
       },
       false},
      {"opt twice, the first escaped whole",
       [](const std::string& m) {
         // Every letter of "userSetUUID" is escaped, leaving no fragment of the name in the text.
         return std::vector<std::string>{
             R"({"opt":"\u0075\u0073\u0065\u0072\u0053\u0065\u0074\u0055\u0055\u0049\u0044","authType":"00",)"
             R"("optValue":{"uuid":")" + m + R"("},"opt":"getDeviceInfo"})"};
       },
       false},
      {"opt twice, userGetUUID first",
       [](const std::string& m) {
         // The marker sits under "x", so naming the operation must be enough to withhold the
         // request, without a "uuid" key.
         return std::vector<std::string>{R"({"opt":"userGetUUID","authType":"00","optValue":{"x":")" + m +
                                         R"("},"opt":"fpQuery"})"};
       },
       false},
      {"opt nested in optValue",
       [](const std::string& m) {
         // The outer operation is an ordinary one, yet a UUID operation named inside "optValue"
         // must still keep the request out of the log.
         return std::vector<std::string>{R"({"opt":"getDeviceInfo","authType":"00","optValue":{"opt":"userSetUUID","uuid":")" +
                                         m + R"("}})"};
       },
       false},
      {"opt twice in optValue",
       [](const std::string& m) {
         return std::vector<std::string>{R"({"opt":"getDeviceInfo","authType":"00","optValue":{"opt":"userSetUUID","uuid":")" +
                                         m + R"(","opt":"x"}})"};
       },
       false},
      {"opt twice, neither a UUID operation",
       [](const std::string& m) {
         // Counterpart to the rows above: a repeated "opt" alone is no reason to withhold
         // anything.
         return std::vector<std::string>{R"({"opt":"fpQuery","authType":"00","optValue":{"aliasName":")" + m +
                                         R"("},"opt":"getDeviceInfo"})"};
       },
       true},
      {"optValue twice with a uuid, no UUID operation",
       [](const std::string& m) {
         // A "uuid" key without a UUID operation is logged, even when "optValue" is repeated.
         return std::vector<std::string>{R"({"opt":"getDeviceInfo","authType":"00","optValue":{"uuid":")" + m +
                                         R"("},"optValue":{}})"};
       },
       true},
      {"not JSON, naming neither",
       [](const std::string& m) { return std::vector<std::string>{R"({"opt":"fpEnroll","optValue":{"aliasName":"uuid-)" + m}; },
       true},
  };
  int index = 0;
  for (const Row& row : rows) {
    // The running index gives each row its own marker, so a hit can be traced to the row that
    // caused it.
    const std::string marker = "secret-7F3A91-" + std::to_string(index++);
    fakevkfp::Reset();
    // Set after the reset and before the run, so that "userGetUUID" has this row's marker to
    // answer with.
    fakevkfp::SetOutput("VkFpGetUUID", CBase64::Encode(marker));
    const Logs logs = RunLogged(factory, row.documents(marker));
    // Counts how many of three spellings occur, from 0 to 3: plain, Base64 and lower-case hex.
    // Repeats of one spelling count once.
    const auto seen = [&](const std::string& text) {
      int hits = 0;
      for (const std::string& form : {marker, CBase64::Encode(marker), Hex(marker)}) {
        hits += text.find(form) != std::string::npos ? 1 : 0;
      }
      return hits;
    };
    const int console = seen(logs.console);
    const int daily = seen(logs.daily);
    // Printed after the capture has ended, so this line reaches the real output and is not part of
    // the row's own console text.
    printf("%-28s console %5zu bytes, %d hits; daily log %5zu bytes, %d hits\n", row.name, logs.console.size(), console,
           logs.daily.size(), daily);
    // Withheld requests must still leave some trace. Without this check, an empty log would pass
    // the zero-hit checks for the wrong reason.
    EXPECT_GT(logs.daily.size(), 0u) << row.name;
    // Shows that the marker really travelled through the request, which gives the zero hits below
    // their meaning.
    if (row.answered) {
      EXPECT_NE(logs.answer.find(marker), std::string::npos) << row.name << ": " << logs.answer;
    }
    // Logged rows must show the plain marker in both places, which also proves that the search can
    // find it when it is there.
    if (row.logged) {
      EXPECT_NE(logs.console.find(marker), std::string::npos) << row.name;
      EXPECT_NE(logs.daily.find(marker), std::string::npos) << row.name;
    } else {
      EXPECT_EQ(console, 0) << row.name;
      EXPECT_EQ(daily, 0) << row.name;
    }
  }
}

}  // namespace
