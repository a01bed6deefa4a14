// "protocolProcess", "getDeviceRegister" and "delDeviceRegister": exact
// answers and the library calls behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpsTestSupport.h"

namespace {

using namespace opstest;
using fakevkfp::Args;

// Written for two rounds of JSON decoding, since optValue is itself a text holding JSON: \\\" in
// the document becomes \" in optValue and a plain quote in uafRequest.
constexpr char kUafMessage[] = R"([{\\\"header\\\":{\\\"op\\\":\\\"Reg\\\"}}])";
constexpr char kUafResponse[] = R"([{"assertions":[]}])";

// optValue goes into the document as ready JSON, so a caller that wants a text brings its own
// quotes: "{}" with the quotes is a text, without them it would be an object.
std::string ProcessDoc(const char* kind, const std::string& optValue) {
  return Doc("protocolProcess", kind, optValue.c_str());
}

// Decodes to the uafRequest [{"header":1}]. The first piece is made a std::string because two
// literals cannot be joined with +.
const std::string kOptValue = std::string(R"("{\"uafRequest\":\")") + R"([{\\\"header\\\":1}])" + R"(\"}")";

TEST_F(OpsTest, ProtocolProcess) {
  auto respond = [] { fakevkfp::SetOutput("VkFpCoreProcess", kUafResponse); };
  // Returns a setup step that holds the code by value, as the parameter is gone by the time the
  // table runs the step.
  auto fail = [](int code) { return [code] { fakevkfp::SetResult("VkFpCoreProcess", code); }; };
  // The library's output comes back as a text, not as nested JSON, so its quotes are escaped once.
  const std::string ok = R"({"description":"Success!","statusCode":5000,"uafResponse":"[{\"assertions\":[]}]"})";
  // Kinds 00 and 04 reach the library; 10, 24 and 15 are each answered without it. An optValue
  // that parses but has no uafRequest text is refused with 5099 before the call, and so is one
  // nested 1200 deep. One that is not JSON at all still makes the call, so its 5009 is the result
  // set on the fake.
  const std::vector<Case> cases = {
      {"registration", ProcessDoc("00", kOptValue), respond, ok, {{"VkFpCoreProcess", 1}}},
      {"kind 04", ProcessDoc("04", kOptValue), respond, ok, {{"VkFpCoreProcess", 1}}},
      {"library refuses the message", ProcessDoc("00", kOptValue), fail(5009), Common(5009, "Fido protocol error!"),
       {{"VkFpCoreProcess", 1}}},
      {"no device", ProcessDoc("00", kOptValue), fail(5011), Common(5011, kNoDevice), {{"VkFpCoreProcess", 1}}},
      {"busy", ProcessDoc("00", kOptValue), fail(5015), Common(5015, kBusy), {{"VkFpCoreProcess", 1}}},
      {"mapped ASM status", ProcessDoc("00", kOptValue), fail(5014), Common(5014, "Too many attempts!"), {}},
      {"optValue {}", ProcessDoc("00", R"("{}")"), respond, Common(5099, kParamErr), {{"VkFpCoreProcess", 0}}},
      {"optValue an array", ProcessDoc("00", R"("[1]")"), respond, Common(5099, kParamErr), {{"VkFpCoreProcess", 0}}},
      {"uafRequest not a text", ProcessDoc("00", R"("{\"uafRequest\":[1]}")"), respond, Common(5099, kParamErr),
       {{"VkFpCoreProcess", 0}}},
      {"optValue not JSON reaches the library empty", ProcessDoc("00", R"("not json")"), fail(5009),
       Common(5009, "Fido protocol error!"), {{"VkFpCoreProcess", 1}}},
      {"optValue nested too deep", ProcessDoc("00", "\"" + std::string(1200, '[') + "\""), respond,
       Common(5099, kParamErr), {{"VkFpCoreProcess", 0}}},
      {"kind 10: nothing called", ProcessDoc("10", kOptValue), respond, Common(5000, kOk), {{"VkFpCoreProcess", 0}}},
      {"kind 24", ProcessDoc("24", kOptValue), respond, Common(5011, kNoDevice), {{"VkFpCoreProcess", 0}}},
      {"kind 15", ProcessDoc("15", kOptValue), respond, Common(5099, kParamErr), {{"VkFpCoreProcess", 0}}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, ProtocolProcessHandsOverTheUafRequestText) {
  fakevkfp::SetOutput("VkFpCoreProcess", kUafResponse);
  factory.Run(ProcessDoc("00", std::string(R"("{\"uafRequest\":\")") + kUafMessage + R"(\"}")"));
  EXPECT_EQ(Args("VkFpCoreProcess"), std::vector<std::string>{R"([{"header":{"op":"Reg"}}])"});
  // Runs after a good request, so the empty argument also shows that nothing of the earlier
  // message is handed over again.
  factory.Run(ProcessDoc("00", R"("not json")"));
  EXPECT_EQ(Args("VkFpCoreProcess"), std::vector<std::string>{""});
  // The process status is set to verifying before the library runs.
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 2);
}

TEST_F(OpsTest, ProtocolProcessRequestSizeLimit) {
  // uafRequest of 4095 bytes is handed over; 4096 bytes are refused.
  auto withRequest = [](size_t size) {
    // The letter a needs no escaping, so size is exactly the byte count of the decoded uafRequest.
    return ProcessDoc("00", "\"{\\\"uafRequest\\\":\\\"" + std::string(size, 'a') + "\\\"}\"");
  };
  EXPECT_EQ(factory.Run(withRequest(4095)), Common(5000, kOk));
  EXPECT_EQ(Args("VkFpCoreProcess")[0].size(), 4095u);
  // Clears the accepted request's call; without this the count below would be 1 although the
  // longer request was refused.
  fakevkfp::Reset();
  EXPECT_EQ(factory.Run(withRequest(4096)), Common(5099, kParamErr));
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 0);
}

TEST_F(OpsTest, ProtocolProcessResponseUpToTheBuffer) {
  // The letter r needs no escaping either, so the whole answer can be expected as a plain
  // concatenation, and a response cut short by one byte would show.
  const std::string big(92159, 'r');
  fakevkfp::SetOutput("VkFpCoreProcess", big);
  const std::string answer = factory.Run(ProcessDoc("00", kOptValue));
  EXPECT_EQ(answer, R"({"description":"Success!","statusCode":5000,"uafResponse":")" + big + "\"}");
}

TEST_F(OpsTest, GetDeviceRegister) {
  const std::string doc = Doc("getDeviceRegister", "00");
  auto two = [] {
    // Each record carries its own reported key count (2 and 1), and the last argument is the
    // reported record count. Both are set apart from the real list sizes, so other tests can make
    // them disagree.
    fakevkfp::SetRegistrations({{"https://a", {{"k1", "alice"}, {"k2", "bob"}}, 2}, {"https://b", {{"k3", "carol"}}, 1}},
                               2);
  };
  // The list is flat: one entry per key with its appID repeated, so 2 + 1 keys give three entries.
  // Here uafResponse is an array, not an escaped text as in protocolProcess.
  const std::string list =
      R"({"description":"Success!","statusCode":5000,"uafResponse":[)"
      R"({"appID":"https://a","keyID":"k1","userName":"alice"},)"
      R"({"appID":"https://a","keyID":"k2","userName":"bob"},)"
      R"({"appID":"https://b","keyID":"k3","userName":"carol"}]})";
  // No records, or a negative count, is 5024, while a record without keys still counts as success.
  // Kinds 24 and 10 are answered differently from protocolProcess: 5099 and 5011 here, 5011 and
  // 5000 there.
  const std::vector<Case> cases = {
      {"two records", doc, two, list, {{"VkFpQuerryReg", 1}}},
      {"none", doc, {}, Own(5024, "No local registration information!"), {{"VkFpQuerryReg", 1}}},
      {"records without keys", doc, [] { fakevkfp::SetRegistrations({{"https://a", {}, 0}}, 1); }, Own(5000, kOk),
       {}},
      {"library failure", doc, [] { fakevkfp::SetResult("VkFpQuerryReg", 5011); }, Own(5011, kNoDevice), {}},
      {"protocol error", doc, [] { fakevkfp::SetResult("VkFpQuerryReg", 5009); }, Own(5009, "Fido protocol error!"),
       {}},
      {"negative count", doc, [] { fakevkfp::SetRegistrations({}, -3); }, Own(5024, "No local registration information!"),
       {}},
      {"kind 24", Doc("getDeviceRegister", "24"), two, Own(5099, kParamErr), {{"VkFpQuerryReg", 0}}},
      {"kind 10", Doc("getDeviceRegister", "10"), two, Own(5011, kNoDevice), {{"VkFpQuerryReg", 0}}},
      {"kind 15", Doc("getDeviceRegister", "15"), two, Own(5099, kParamErr), {{"VkFpQuerryReg", 0}}},
  };
  RunTable(factory, cases);
}

// Whatever the library reports, at most 6 records of 30 keys are read.
TEST_F(OpsTest, GetDeviceRegisterBoundsTheList) {
  std::vector<fakevkfp::Registration> records;
  for (int r = 0; r < 6; ++r) {
    // Holds 30 keys but reports 99, so a reader that trusted the count would run past the keys
    // given.
    fakevkfp::Registration rec{"app" + std::to_string(r), {}, 99};
    for (int k = 0; k < 30; ++k) rec.keys.push_back({"k" + std::to_string(k), "u"});
    records.push_back(rec);
  }
  // Reports 50 records where 6 are given.
  fakevkfp::SetRegistrations(records, 50);
  const std::string answer = factory.Run(Doc("getDeviceRegister", "04"));
  size_t entries = 0;
  // Counts the quoted member name, which no appID, key or user name above contains, so each hit is
  // one entry.
  for (size_t at = answer.find("\"keyID\""); at != std::string::npos; at = answer.find("\"keyID\"", at + 1)) ++entries;
  // 6 records of 30 keys; the reported counts would have made 50 * 99 = 4950.
  EXPECT_EQ(entries, 180u);
}

TEST_F(OpsTest, DelDeviceRegister) {
  // optValue is a JSON object here, not a text holding JSON as in protocolProcess.
  auto del = [](const char* kind, const char* optValue) { return Doc("delDeviceRegister", kind, optValue); };
  const char* both = R"({"appID":"https://a","keyID":"k1"})";
  // Both members must be there under their exact names, as texts, and keyID must not be empty;
  // otherwise the answer is 5099 and nothing is deleted. The kinds are answered as for
  // getDeviceRegister.
  const std::vector<Case> cases = {
      {"deleted", del("00", both), {}, Own(5000, kOk), {{"VkFpDelReg", 1}}},
      {"library failure", del("04", both), [] { fakevkfp::SetResult("VkFpDelReg", 5008); },
       Own(5008, "Illegal AppID!"), {{"VkFpDelReg", 1}}},
      {"empty keyID", del("00", R"({"appID":"https://a","keyID":""})"), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"absent appID", del("00", R"({"keyID":"k1"})"), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"keyID a number", del("00", R"({"appID":"a","keyID":1})"), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"optValue a text", del("00", R"("x")"), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"names are exact", del("00", R"({"appId":"a","keyId":"k"})"), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"kind 24", del("24", both), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
      {"kind 10", del("10", both), {}, Own(5011, kNoDevice), {{"VkFpDelReg", 0}}},
      {"kind 15", del("15", both), {}, Own(5099, kParamErr), {{"VkFpDelReg", 0}}},
  };
  RunTable(factory, cases);
  // Drops what the table's rows left in the fake, so the arguments read below come from this one
  // request.
  fakevkfp::Reset();
  factory.Run(del("00", both));
  // appID goes first, then keyID. The outer parentheses keep the macro from splitting its argument
  // at the comma inside the braces.
  EXPECT_EQ(Args("VkFpDelReg"), (std::vector<std::string>{"https://a", "k1"}));
}

}  // namespace
