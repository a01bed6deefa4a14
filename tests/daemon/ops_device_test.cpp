// "userSetUUID", "userGetUUID", "getDevicesState" and "getDeviceInfo".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OpsTestSupport.h"
#include "utils/Base64.h"
#include "utils/Log.h"

namespace {

using namespace opstest;
using fakevkfp::Args;

std::string SetUuid(const char* kind, const std::string& uuid) {
  return Doc("userSetUUID", kind, ("{\"uuid\":\"" + uuid + "\"}").c_str());
}

TEST_F(OpsTest, UserSetUUID) {
  const std::string ok = Common(5000, kOk);
  const std::string err = Common(5099, kParamErr);
  auto fail = [](int code) { return [code] { fakevkfp::SetResult("VkFpSetUUID", code); }; };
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
  fakevkfp::Reset();
  factory.Run(SetUuid("00", "user-1"));
  EXPECT_EQ(Args("VkFpSetUUID"), std::vector<std::string>{CBase64::Encode(std::string("user-1"))});
}

TEST_F(OpsTest, UserGetUUID) {
  auto stored = [] { fakevkfp::SetOutput("VkFpGetUUID", CBase64::Encode(std::string("user-1"))); };
  const std::string failed = R"({"description":"Failed to read user data!","statusCode":5902,"uafResponse":null})";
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
  auto identity = [] {
    fakevkfp::SetOutput("VkFpGetDeviceID", "pcABC");
    fakevkfp::SetOutput("VkFpGetDeviceID.version", "1.0.7");
  };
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

std::string TodayLog() {
  char name[128] = {0};
  get_local_data(name);
  std::ifstream in(GetLogPath() + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user data stored with the UUID reaches neither standard output nor
// the log file, in the request or in the answer; other requests are logged.
TEST_F(OpsTest, UuidDataIsNeverLogged) {
  const std::string marker = "uuid-data-7F3A91";
  const std::string encoded = CBase64::Encode(marker);
  fakevkfp::SetOutput("VkFpGetUUID", encoded);
  testing::internal::CaptureStdout();
  EXPECT_EQ(factory.Run(SetUuid("00", marker)), Common(5000, kOk));
  EXPECT_NE(factory.Run(Doc("userGetUUID", "00")).find(marker), std::string::npos);
  EXPECT_EQ(factory.Run(Doc("getDevicesState", "04")), Own(5000, kOk));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(marker), std::string::npos);
  EXPECT_EQ(out.find(encoded), std::string::npos);
  EXPECT_NE(out.find("getDevicesState"), std::string::npos);
  const std::string log = TodayLog();
  EXPECT_EQ(log.find(marker), std::string::npos);
  EXPECT_EQ(log.find(encoded), std::string::npos);
}

}  // namespace
