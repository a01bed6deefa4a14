// One run of each operation group through the daemon's dispatcher on the
// real libuafcore, against the simulated mouse with its UAF authenticator:
// UAF registration, list and delete; enrolment with progress polls, finger
// list and delete; UUID and device identity; the OTP registration; the
// fingerprint-feature registration.
#include <gtest/gtest.h>

#include <json/value.h>

#include <memory>
#include <string>
#include <thread>

#include "client/ClientTestVectors.h"
#include "daemon/FidoUafFactory.h"
#include "daemon/Info.h"
#include "support/uafmouse/UafMouseFixture.h"
#include "utils/Json.h"
#include "utils/otp/COTP.h"

namespace {

// Differs from the finger the fixture already has enrolled, so presses of it count as a finger the
// device does not know yet.
constexpr uint32_t kNewFinger = 8;

// A JSON text as the content of a JSON string.
std::string Quoted(const std::string& text) {
  // The value is a string, so writing it adds the outer quotes and escapes the inner ones: {"a":1}
  // becomes "{\"a\":1}".
  Json::Value v(text);
  std::string out = vesk::json::WriteWithoutNewline(v);
  return out;
}

// optValue is pasted in as raw JSON, so a caller passes an object as it stands and puts text
// through Quoted first. Doc("fpDel", {"isAll":1}) gives
// {"authType":"00","opt":"fpDel","optValue":{"isAll":1}}; with an empty optValue the member is
// left out altogether.
std::string Doc(const std::string& opt, const std::string& optValue = std::string()) {
  std::string doc = "{\"authType\":\"00\",\"opt\":\"" + opt + "\"";
  if (!optValue.empty()) doc += ",\"optValue\":" + optValue;
  return doc + "}";
}

// A text that does not parse is recorded as a failure, but the test runs on with whatever value is
// left.
Json::Value Parsed(const std::string& answer) {
  Json::Value v;
  EXPECT_TRUE(vesk::json::Parse(answer, &v)) << answer;
  return v;
}

// An answer object without statusCode reads as 0, which matches none of the codes expected here.
int Status(const std::string& answer) { return Parsed(answer)["statusCode"].asInt(); }

class DaemonEndToEnd : public uafmouse::UafMouseTest {
 protected:
  // The factory is built after the base set-up and destroyed before the base teardown, so it lives
  // only while the simulated device does.
  void SetUp() override {
    UafMouseTest::SetUp();
    factory_ = std::make_unique<CFidoUafFactory>();
  }
  void TearDown() override {
    factory_.reset();
    UafMouseTest::TearDown();
  }

  std::string Run(const std::string& doc) { return factory_->Run(doc); }

  std::unique_ptr<CFidoUafFactory> factory_;
};

TEST_F(DaemonEndToEnd, UafRegistrationListAndDelete) {
  // Run returns only when the registration has ended, so with a single thread the finger must be
  // down before the call.
  sim_->Touch(kFinger);
  // Two levels of quoting: the inner one makes the request a string member, the outer one turns
  // the whole object into a string. Here optValue is therefore text holding JSON, while the other
  // operations pass a plain object.
  const std::string reg =
      Run(Doc("protocolProcess", Quoted("{\"uafRequest\":" + Quoted(vectors::kRegAlice) + "}")));
  sim_->Lift();
  ASSERT_EQ(Status(reg), 5000) << reg;
  std::string response;
  ASSERT_TRUE(vesk::json::TextMember(Parsed(reg), "uafResponse", &response));
  EXPECT_NE(response.find(R"("op":"Reg")"), std::string::npos) << response;
  EXPECT_EQ(CInfo::GetProcessStatus(), 5703);

  const std::string list = Run(Doc("getDeviceRegister"));
  ASSERT_EQ(Status(list), 5000) << list;
  // Copied, because Parsed returns a temporary and a reference into it would dangle after this
  // statement.
  const Json::Value entry = Parsed(list)["uafResponse"][0];
  EXPECT_EQ(entry["appID"].asString(), vectors::kAppID);
  EXPECT_EQ(entry["userName"].asString(), "alice");

  const std::string del = Run(Doc("delDeviceRegister", "{\"appID\":" + Quoted(vectors::kAppID) +
                                                          ",\"keyID\":" + Quoted(entry["keyID"].asString()) + "}"));
  EXPECT_EQ(del, R"({"description":"Success!","statusCode":5000})");
  // The deletion is checked twice, in the authenticator's own registrations and then through the
  // daemon, which reports an empty list as 5024 rather than as success with no entries.
  EXPECT_TRUE(uaf_->Registrations().empty());
  EXPECT_EQ(Run(Doc("getDeviceRegister")), R"({"description":"No local registration information!","statusCode":5024})");
}

TEST_F(DaemonEndToEnd, EnrolmentThenStatusListAndDelete) {
  sim_->Touch(kNewFinger);  // the duplicate check: no enrolled finger matches
  sim_->Lift();
  for (int i = 0; i < 5; ++i) sim_->Press(kNewFinger);
  EXPECT_EQ(Run(Doc("fpEnroll", R"({"aliasName":"thumb"})")),
            R"({"description":"Success!","statusCode":5000,"uafResponse":""})");
  // fpEnroll can answer before the enrolment is over. The status and list below are only settled
  // once this flag has dropped.
  ASSERT_TRUE(WaitFor([] { return !CInfo::GetEnrollStart(); }));
  EXPECT_EQ(Run(Doc("fpGetStatus")), R"({"description":"Success!","statusCode":5000,"uafResponse":""})");

  const std::string list = Run(Doc("fpQuery"));
  ASSERT_EQ(Status(list), 5000) << list;
  const Json::Value fingers = Parsed(list)["uafResponse"];
  // The fixture's finger plus the new one. It is an ASSERT because the lines below index both
  // entries.
  ASSERT_EQ(fingers.size(), 2u) << list;
  EXPECT_EQ(fingers[0]["aliasName"].asString(), "index");
  EXPECT_EQ(fingers[0]["fpIndex"].asString(), "10");
  EXPECT_EQ(fingers[1]["aliasName"].asString(), "thumb");

  // A delete without an alias takes the one finger at its index.
  EXPECT_EQ(Run(Doc("fpDel", "{\"fpIndex\":" + fingers[1]["fpIndex"].asString() + "}")),
            R"({"description":"Success!","statusCode":5000,"uafResponse":""})");
  const Json::Value left = Parsed(Run(Doc("fpQuery")))["uafResponse"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["aliasName"].asString(), "index");
  // isAll needs no index. The query after it answers 5021, not an empty list.
  EXPECT_EQ(Run(Doc("fpDel", R"({"isAll":1})")), R"({"description":"Success!","statusCode":5000,"uafResponse":""})");
  EXPECT_EQ(Run(Doc("fpQuery")), R"({"description":"No fingerprints!","statusCode":5021})");
}

// A registration waits for the finger under the dispatch lock while the
// page polls and cancels; an operation that needs the device meanwhile
// answers busy.
TEST_F(DaemonEndToEnd, PollsAndCancelWhileRegistrationWaits) {
  std::string reg;
  // Taken before the thread starts, so the commands of this registration all lie behind this mark
  // in the log.
  const size_t before = sim_->CommandLog().size();
  // The thread writes reg through a reference, so reg may be read only after the join.
  std::thread page(
      [&] { reg = Run(Doc("protocolProcess", Quoted("{\"uafRequest\":" + Quoted(vectors::kRegAlice) + "}"))); });
  ASSERT_TRUE(WaitFor([&] { return Polled(before); }));
  sim_->WrongFinger();
  sim_->Lift();
  // The mismatch shows up some time after the touch, hence the repeated polling. These calls must
  // be answered while the other thread is still inside its own Run.
  ASSERT_TRUE(WaitFor([&] { return Status(Run(Doc("fpGetVerifyStatus"))) == 5702; }));
  EXPECT_EQ(Run(Doc("fpGetVerifyStatus")),
            R"({"description":"Fingerprint matching failed, please press your finger again!","fpMatchErrCount":1,)"
            R"("statusCode":5702,"uafResponse":""})");
  // The busy answer has to come at once: if this call waited for the registration, the test would
  // hang, since only the cancel below ends that registration.
  EXPECT_EQ(Run(Doc("getDevicesState")), R"({"description":"Device busy!","statusCode":5015})");
  // The cancel itself reports success; the cancelled registration reports 5002 through its own
  // pending call.
  EXPECT_EQ(Run(Doc("fpCancel")), R"({"description":"Success!","statusCode":5000,"uafResponse":""})");
  page.join();
  EXPECT_EQ(reg, R"({"description":"User cancel operation!","statusCode":5002,"uafResponse":""})");
}

TEST_F(DaemonEndToEnd, UuidAndDevice) {
  EXPECT_EQ(Run(Doc("userSetUUID", R"({"uuid":"user-0001"})")),
            R"({"description":"Success!","statusCode":5000,"uafResponse":""})");
  EXPECT_EQ(Run(Doc("userGetUUID")), R"({"description":"Success!","statusCode":5000,"uafResponse":{"uuid":"user-0001"}})");
  EXPECT_EQ(Run(Doc("getDevicesState")), R"({"description":"Success!","statusCode":5000})");
  const Json::Value info = Parsed(Run(Doc("getDeviceInfo")));
  EXPECT_EQ(info["statusCode"].asInt(), 5000);
  EXPECT_EQ(info["uafResponse"]["deviceID"].asString().substr(0, 2), "pc");
  EXPECT_EQ(info["uafResponse"]["deviceVersion"].asString(), "1.0.5");
  // The same query that gave 5000 above must now notice that the device has gone.
  sim_->Unplug();
  EXPECT_EQ(Run(Doc("getDevicesState")),
            R"({"description":"No device detected, please reseat the device!","statusCode":5011})");
}

TEST_F(DaemonEndToEnd, OtpRegistration) {
  const std::string pre = Run(Doc("otpRegisterPre", R"({"userName":"alice"})"));
  ASSERT_EQ(Status(pre), 5000) << pre;
  const Json::Value response = Parsed(pre)["uafResponse"];
  EXPECT_EQ(response["deviceID"].asString(), CInfo::GetDeviceID());
  EXPECT_FALSE(response["pubKey"].asString().empty());
  // Any element of the group stands in for the server's value.
  const std::string tokenA = response["tokenB"].asString();
  ASSERT_FALSE(tokenA.empty());
  // The token goes back in the same text form in which otpRegisterPre handed it out, so it needs
  // no conversion.
  const std::string reg = Run(Doc("otpRegister", "{\"tokenA\":\"" + tokenA + "\",\"currentTime\":0}"));
  EXPECT_EQ(reg, R"({"description":"Success!","statusCode":5000})");
  // Static state that outlives the request. The length equals that of the 48-digit hex keys which
  // the one-time password tests hand to COTP::setDhKey.
  EXPECT_EQ(COTP::dhkey.size(), 48u);
}

TEST_F(DaemonEndToEnd, FingerprintFeatureRegistration) {
  // The presses come first because fpPubReg answers only when the registration is complete, and
  // this thread is blocked until then.
  for (int i = 0; i < 5; ++i) sim_->Press(kNewFinger);
  const std::string reg = Run(Doc("fpPubReg", R"({"userName":"dan","aliasName":"pubReg1","isFido":0})"));
  ASSERT_EQ(Status(reg), 5000) << reg;
  std::string assertion;
  ASSERT_TRUE(vesk::json::TextMember(Parsed(reg), "uafResponse", &assertion));
  EXPECT_FALSE(assertion.empty());
  // No waiting here, unlike after fpEnroll: the flag must already be down when the answer arrives.
  EXPECT_FALSE(CInfo::GetEnrollStart());
  // A feature the authenticator cannot open is refused before any signing.
  EXPECT_EQ(Run(Doc("fpPubAuth", R"({"userName":"dan","uafRequest":{"challenge":"AA","fpData":["AAAA"]}})")),
            R"({"description":"unknown error!","statusCode":5320})");
}

}  // namespace
