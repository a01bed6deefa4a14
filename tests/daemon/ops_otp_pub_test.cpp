// The one-time-password registration and the fingerprint-feature flow.
#include <gtest/gtest.h>

#include <json/value.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OpsTestSupport.h"
#include "utils/Cfg.h"
#include "utils/Json.h"
#include "utils/otp/COTP.h"

namespace {

using namespace opstest;
using fakevkfp::Args;

// The exact answer when "tokenA" is read as a text but no key can be derived from it. A member
// that fails the reading answers 5099 instead, so the two statuses tell at which stage a request
// was refused.
constexpr char kNoKey[] = R"({"description":"unknown error!","statusCode":5310})";

// The name is pasted between the quotes without escaping, so a caller must not pass a quote or a
// backslash. c_str() is valid here because the joined string lives until Doc has returned.
std::string Pre(const std::string& user) {
  return Doc("otpRegisterPre", "00", ("{\"userName\":\"" + user + "\"}").c_str());
}

// Prepares what a successful pre-registration needs: a device that answers with its ID and
// version, and a key. The rows that refuse a user name use it too, so that their 5099 can only
// come from the name and not from an absent device.
void DeviceAndKey() {
  fakevkfp::SetOutput("VkFpGetDeviceID", "pcABC");
  fakevkfp::SetOutput("VkFpGetDeviceID.version", "1.0.5");
  fakevkfp::SetOutput("VkFpOtpGenKey", "BASE64KEY==");
}

// The exchange value is random: read it back and check the whole answer
// byte for byte with it in place.
TEST_F(OpsTest, OtpRegisterPreSucceeds) {
  DeviceAndKey();
  // 128 bytes is the longest user name accepted; the failure table below sends 129 and gets 5099.
  const std::string answer = factory.Run(Pre(std::string(128, 'u')));
  Json::Value parsed;
  ASSERT_TRUE(vesk::json::Parse(answer, &parsed)) << answer;
  std::string tokenB;
  ASSERT_TRUE(vesk::json::TextMember(parsed["uafResponse"], "tokenB", &tokenB));
  EXPECT_FALSE(tokenB.empty());
  EXPECT_EQ(tokenB.find_first_not_of("0123456789"), std::string::npos);
  // Comparing the whole text also fixes the order of the members, which a comparison of parsed
  // values would not notice.
  EXPECT_EQ(answer, R"({"description":"Success!","statusCode":5000,"uafResponse":{"deviceID":"pcABC",)"
                    R"("pubKey":"BASE64KEY==","tokenB":")" +
                        tokenB + R"(","userName":")" + std::string(128, 'u') + "\"}}");
  // Pre-registration also stores the device ID in CInfo. DevicePasswordUsesStoredDeviceId depends
  // on that side effect.
  EXPECT_EQ(CInfo::GetDeviceID(), "pcABC");
  // 256 is the size handed over for the key. The row "key does not fit" returns exactly 256 bytes
  // and is answered with 5001, so a key has to be shorter than the size.
  EXPECT_EQ(Args("VkFpOtpGenKey"), (std::vector<std::string>{std::string(128, 'u'), "256"}));
}

TEST_F(OpsTest, OtpRegisterPreFailures) {
  // A row holds its name, the request, the preparation of the fake library, the expected answer
  // and the expected number of calls. A count of 0 proves that the request was refused before that
  // library function was reached; an empty list leaves the calls unchecked.
  const std::vector<Case> cases = {
      {"user name of 129 bytes", Pre(std::string(129, 'u')), DeviceAndKey, Own(5099, kParamErr),
       {{"VkFpGetDeviceID", 0}}},
      {"empty user name", Pre(""), DeviceAndKey, Own(5099, kParamErr), {{"VkFpGetDeviceID", 0}}},
      {"user name a number", Doc("otpRegisterPre", "00", R"({"userName":1})"), DeviceAndKey, Own(5099, kParamErr),
       {}},
      {"no device", Pre("alice"), [] { fakevkfp::SetResult("VkFpGetDeviceID", 5011); }, Own(5011, kNoDevice),
       {{"VkFpOtpGenKey", 0}}},
      {"key refused", Pre("alice"), [] { fakevkfp::SetResult("VkFpOtpGenKey", 5001); },
       Own(5001, "Operation failed!"), {{"VkFpOtpGenKey", 1}}},
      {"key does not fit", Pre("alice"), [] { fakevkfp::SetOutput("VkFpOtpGenKey", std::string(256, 'k')); },
       Own(5001, "Operation failed!"), {}},
      {"any valid kind", Doc("otpRegisterPre", "10", R"({"userName":"u"})"), [] { fakevkfp::SetResult("VkFpGetDeviceID", 5015); },
       Own(5015, kBusy), {{"VkFpGetDeviceID", 1}}},
  };
  RunTable(factory, cases);
}

// Takes the whole option value as JSON, so that the tests can leave members out or give them the
// wrong type.
std::string Reg(const char* optValue) { return Doc("otpRegister", "00", optValue); }

TEST_F(OpsTest, OtpRegister) {
  // A fresh exchange value of this process, so the server side can be played.
  COTP::Init();
  // The first value shows that generating works at all; the second plays the server's. Any group
  // element will do as "tokenA", because the tests never compute the server's key, they only
  // compare what the daemon stored with what it handed on.
  ASSERT_FALSE(COTP::genTokenB().empty());
  const std::string tokenA = COTP::genTokenB();  // any valid group element
  // "1" is all digits and still gives 5310: being a number is not enough, the value must also be
  // acceptable to the key exchange. "currentTime" as a text gives 5099 although "tokenA" is good,
  // so both members are read before the key reaches the library. The row "stored" has to stay
  // last, since the checks after the table look at its call.
  const std::vector<Case> cases = {
      {"empty tokenA", Reg(R"({"tokenA":"","currentTime":1700000000})"), {}, Own(5099, kParamErr),
       {{"VkFpOtpDhKeyOpt", 0}}},
      {"currentTime a text", Reg(("{\"tokenA\":\"" + tokenA + "\",\"currentTime\":\"1\"}").c_str()), {},
       Own(5099, kParamErr), {{"VkFpOtpDhKeyOpt", 0}}},
      {"tokenA not a group element", Reg(R"({"tokenA":"1"})"), {}, kNoKey, {{"VkFpOtpDhKeyOpt", 0}}},
      {"tokenA not a number", Reg(R"({"tokenA":"12ab"})"), {}, kNoKey, {{"VkFpOtpDhKeyOpt", 0}}},
      {"authenticator refuses", Reg(("{\"tokenA\":\"" + tokenA + "\"}").c_str()),
       [] { fakevkfp::SetResult("VkFpOtpDhKeyOpt", 5001); }, Own(5001, "Operation failed!"),
       {{"VkFpOtpDhKeyOpt", 1}}},
      {"stored", Reg(("{\"tokenA\":\"" + tokenA + "\"}").c_str()), {}, Own(5000, kOk), {{"VkFpOtpDhKeyOpt", 1}}},
  };
  RunTable(factory, cases);
  // Args returns the arguments of the latest call, here the one made by the row "stored".
  const std::vector<std::string> args = Args("VkFpOtpDhKeyOpt");
  // Must stop the test on a mismatch, because the lines below index the vector.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "0");
  // The key given to the library must be the very one COTP keeps for the passwords, or the two
  // sides would compute different ones. The last argument is its length, 48.
  EXPECT_EQ(args[1], COTP::dhkey);
  EXPECT_EQ(args[1].size(), 48u);
  EXPECT_EQ(args[2], "48");
}

// The forms of "tokenA": only the server's whole decimal value derives a
// key. A text holding a NUL is refused (5310), never cut to the digits
// before it; a value that is not a text answers as the reading rules make
// it: true and false read as texts (5310), null as the empty text (5099),
// a number, an array or an object fail the reading (5099).
TEST_F(OpsTest, OtpRegisterTokenAForms) {
  COTP::Init();
  ASSERT_FALSE(COTP::genTokenB().empty());
  const std::string tokenA = COTP::genTokenB();  // any valid group element
  // The backslash is doubled so that the request carries the six characters of the JSON escape,
  // and the NUL appears only once the JSON is parsed. A real NUL byte here would end the C string
  // passed to Reg and cut the request short.
  const std::string nul = "\\u0000";
  // The value includes its own quotes where it is a text, which lets the same table hold numbers,
  // arrays, objects and null.
  struct Row {
    std::string tokenA;  // as JSON
    int status;
  };
  // The first row shows that the value is good by itself, so the rows that add a NUL to it fail
  // because of the NUL alone. If a text were cut at the NUL, the second and third rows would
  // answer 5000.
  const std::vector<Row> rows = {
      {"\"" + tokenA + "\"", 5000},
      {"\"" + tokenA + nul + "abc\"", 5310},
      {"\"" + tokenA + nul + "\"", 5310},
      {"\"" + nul + tokenA + "\"", 5310},
      {"\"1234" + nul + "abc\"", 5310},
      {"\"12" + nul + "\"", 5310},
      {"true", 5310},
      {"false", 5310},
      {"null", 5099},
      {"\"\"", 5099},
      {"1234", 5099},
      {"12.5", 5099},
      {"[\"1234\"]", 5099},
      {"{}", 5099},
  };
  for (const Row& row : rows) {
    // Clears the call counts. Without it the one call of the first row would still be counted in
    // the rows that expect none.
    fakevkfp::Reset();
    // A marker to detect a key overwritten by a refused request: a refusal must leave the earlier
    // registration's key in place.
    COTP::setDhKey("unchanged");
    const std::string answer = factory.Run(Reg(("{\"tokenA\":" + row.tokenA + "}").c_str()));
    // The format pads and cuts the value to 24 characters, so that a long group element does not
    // fill the log.
    printf("tokenA %-24.24s -> %s\n", row.tokenA.c_str(), answer.c_str());
    const std::string expected =
        row.status == 5000 ? Own(5000, kOk) : row.status == 5310 ? std::string(kNoKey) : Own(5099, kParamErr);
    EXPECT_EQ(answer, expected) << row.tokenA;
    EXPECT_EQ(fakevkfp::Calls("VkFpOtpDhKeyOpt"), row.status == 5000 ? 1 : 0) << row.tokenA;
    if (row.status != 5000) {
      EXPECT_EQ(COTP::dhkey, "unchanged") << row.tokenA;
    }
  }
}

// Without a positive server clock the stored offset is kept; with one it
// becomes the server time minus the local clock.
TEST_F(OpsTest, OtpRegisterClockOffset) {
  COTP::Init();
  ASSERT_FALSE(COTP::genTokenB().empty());
  const std::string tokenA = COTP::genTokenB();
  // Taken before the request, so the daemon reads the same second or a later one. With now = 1000
  // the server sends 1600; a daemon that reads 1001 stores 599. The offset can therefore fall
  // slightly below 600 but not exceed it.
  const int now = static_cast<int>(time(nullptr));
  ASSERT_EQ(factory.Run(Reg(("{\"tokenA\":\"" + tokenA + "\",\"currentTime\":" + std::to_string(now + 600) + "}").c_str())),
            Own(5000, kOk));
  const int offset = CCfg::cfgInfo.diffValue;
  EXPECT_GE(offset, 598);
  EXPECT_LE(offset, 600);
  // The clock is absent, zero and negative in turn. Taken as a real time, 0 would give an offset
  // of about minus the current time instead of the 600 seconds stored above. Inside the loop the
  // name "time" hides the library function.
  for (const char* time : {"", ",\"currentTime\":0", ",\"currentTime\":-5"}) {
    ASSERT_EQ(factory.Run(Reg(("{\"tokenA\":\"" + tokenA + "\"" + time + "}").c_str())), Own(5000, kOk)) << time;
    EXPECT_EQ(CCfg::cfgInfo.diffValue, offset) << time;
  }
  // Sending the local time as the server's brings the offset back to about zero, since cfgInfo is
  // static and shared by the whole process.
  ASSERT_EQ(factory.Run(Reg(("{\"tokenA\":\"" + tokenA + "\",\"currentTime\":" + std::to_string(now) + "}").c_str())),
            Own(5000, kOk));
}

// A server clock with a fraction (Date.now() / 1000) is read as its whole
// seconds; one that does not fit is refused, never cut into another.
TEST_F(OpsTest, OtpRegisterClockWithAFraction) {
  COTP::Init();
  ASSERT_FALSE(COTP::genTokenB().empty());
  const std::string tokenA = COTP::genTokenB();
  const long now = static_cast<long>(time(nullptr));
  struct Row {
    std::string time;
    int status;
    std::optional<long> offset;  // expected stored offset, +-2 s; none: unchanged
  };
  // The fraction is dropped before the range is judged: 2147483647.5 becomes 2147483647, the
  // largest 32-bit int, and is accepted, while 2147483648.5 is one too large. 0.5 becomes 0 and
  // -3.5 becomes -3; both are accepted but not positive, so the offset is kept. 1.7650000005e9 is
  // 1765000000.5 and shows that the exponent form is read alike.
  const std::vector<Row> rows = {
      {std::to_string(now + 600) + ".75", 5000, 600},
      {std::to_string(now + 300) + ".25", 5000, 300},
      {"1.7650000005e9", 5000, 1765000000L - now},
      {"0.5", 5000, std::nullopt},
      {"-3.5", 5000, std::nullopt},
      {"2147483647.5", 5000, 2147483647L - now},
      {"2147483648.5", 5099, std::nullopt},
      {"-2147483649.5", 5099, std::nullopt},
      {"1e300", 5099, std::nullopt},
  };
  for (const Row& row : rows) {
    // Read anew for each row, because the accepted rows before it have changed the offset.
    const int before = CCfg::cfgInfo.diffValue;
    const std::string doc = "{\"tokenA\":\"" + tokenA + "\",\"currentTime\":" + row.time + "}";
    EXPECT_EQ(factory.Run(Reg(doc.c_str())), row.status == 5000 ? Own(5000, kOk) : Own(5099, kParamErr)) << row.time;
    if (!row.offset) {
      EXPECT_EQ(CCfg::cfgInfo.diffValue, before) << row.time;
    } else {
      // The two seconds allow for the time passed since "now" was taken, as the daemon subtracts
      // its own later reading of the clock.
      EXPECT_NEAR(static_cast<double>(CCfg::cfgInfo.diffValue), static_cast<double>(*row.offset), 2.0) << row.time;
    }
  }
}

// Members that name an index or a flag still refuse a fraction: cut, it
// would name another.
TEST_F(OpsTest, IndexAndFlagMembersRefuseAFraction) {
  // The last request gives "isAll" a whole number, so that 2.5 in "fpIndex" is the only fraction
  // left to refuse. Cut, it would become 2.
  for (const std::string& doc : {Doc("fpPubReg", "00", R"({"userName":"a","aliasName":"b","isFido":1.5})"),
                                 Doc("fpDel", "00", R"({"isAll":1.5})"),
                                 Doc("fpDel", "00", R"({"isAll":0,"fpIndex":2.5,"aliasName":"x"})")}) {
    EXPECT_NE(factory.Run(doc).find("\"statusCode\":5099"), std::string::npos) << doc;
  }
}

std::string PubReg(const char* kind, const char* optValue) { return Doc("fpPubReg", kind, optValue); }

TEST_F(OpsTest, FpPubReg) {
  // Used again after the table, where the recorded arguments are compared with these values.
  const char* args = R"({"userName":"alice","aliasName":"pubReg1","isFido":1})";
  // The rows that expect a refusal prepare a good assertion too, so their answer cannot come from
  // the library having nothing to return.
  auto assertion = [] { fakevkfp::SetOutput("VkFpPubRegister", "ASSERTION"); };
  // Kinds 00 and 04 reach the library, while 24 and 10 answer 5011 without a call; fpPubAuth is
  // different and accepts them. An empty assertion is still a success, answered without
  // "uafResponse". 8192 bytes do not fit because that is exactly the size handed over, as the
  // arguments checked below show.
  const std::vector<Case> cases = {
      {"registered", PubReg("00", args), assertion,
       R"({"description":"Success!","statusCode":5000,"uafResponse":"ASSERTION"})", {{"VkFpPubRegister", 1}}},
      {"empty assertion", PubReg("04", args), {}, Own(5000, kOk), {{"VkFpPubRegister", 1}}},
      {"cancelled", PubReg("00", args), [] { fakevkfp::SetResult("VkFpPubRegister", 5101); },
       Own(5101, "User cancel operation!"), {}},
      {"does not fit", PubReg("00", args), [] { fakevkfp::SetOutput("VkFpPubRegister", std::string(8192, 'a')); },
       Own(5001, "Operation failed!"), {}},
      {"kind 24", PubReg("24", args), assertion, Own(5011, kNoDevice), {{"VkFpPubRegister", 0}}},
      {"kind 10", PubReg("10", args), assertion, Own(5011, kNoDevice), {{"VkFpPubRegister", 0}}},
      {"empty alias", PubReg("00", R"({"userName":"alice","aliasName":""})"), assertion, Own(5099, kParamErr),
       {{"VkFpPubRegister", 0}}},
      {"absent user", PubReg("00", R"({"aliasName":"a"})"), assertion, Own(5099, kParamErr), {}},
      {"isFido a text", PubReg("00", R"({"userName":"u","aliasName":"a","isFido":"1"})"), assertion,
       Own(5099, kParamErr), {{"VkFpPubRegister", 0}}},
  };
  RunTable(factory, cases);
  // Starts from a clean fake and makes one plain call, so that the arguments do not depend on
  // which row of the table came last.
  fakevkfp::Reset();
  factory.Run(PubReg("00", args));
  EXPECT_EQ(Args("VkFpPubRegister"), (std::vector<std::string>{"1", "alice", "pubReg1", "8192"}));
  // The mark of a running enrolment must be down again once the request has answered, or the
  // status polls would go on reporting one.
  EXPECT_FALSE(CInfo::GetEnrollStart());
}

// The feature registration waits for a finger under the dispatch lock;
// the polls answer meanwhile and a second one is refused.
TEST_F(OpsTest, PollsDuringBlockedFeatureRegistration) {
  // Set before the thread starts; otherwise the registration could pass through the library before
  // the hold exists.
  fakevkfp::Hold("VkFpPubRegister");
  std::string answer;
  // The thread writes "answer" without a lock, so it may be read only after join().
  std::thread reg([&] { answer = factory.Run(PubReg("00", R"({"userName":"u","aliasName":"a"})")); });
  // From here on the registration is known to be inside its library call, so the polls below do
  // not depend on timing.
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpPubRegister"));
  EXPECT_TRUE(CInfo::GetEnrollStart());
  fakevkfp::SetEnrollStatus(5112);
  EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00")), Common(5112, "Fingerprint enroll progress 25%!"));
  EXPECT_EQ(factory.Run(Doc("fpGetVerifyStatus", "00")),
            Common(5701, "Please press your finger for fingerprint authentication!"));
  // The cancel has to answer while the registration is still held. If it waited for the dispatch
  // lock, this line would never return, because the release comes after it.
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  // Set before the release, so that the held call ends with 5101. The daemon turns it into 5002
  // because a cancel request was taken; in the row "cancelled" of FpPubReg no such request was
  // made and 5101 is passed on.
  fakevkfp::SetResult("VkFpPubRegister", 5101);
  fakevkfp::Release("VkFpPubRegister");
  reg.join();
  // The cancel was taken: the feature registration's cancel code.
  EXPECT_EQ(answer, Own(5002, "User cancel operation!"));
  EXPECT_FALSE(CInfo::GetEnrollStart());
}

// Until its library call starts the library still holds the previous
// enrolment's final state, and it holds this one's a moment before the
// call returns: the polls read 5111 meanwhile, the final state once the
// registration answered.
TEST_F(OpsTest, PollsDuringFeatureRegistrationReadItsEnrolment) {
  const std::string poll = Doc("fpGetStatus", "00");
  const std::string started = Common(5111, "Start fingerprint enroll!");
  // Lets the fake's enrolment state follow the registration, so that it changes from the old 5101
  // to the new final state by itself.
  fakevkfp::ModelEnrollState(true);
  fakevkfp::SetEnrollStatus(5101);  // the last enrolment was cancelled
  // Two stops in one call: the first before the library begins, the second when its work is done
  // but the call has not returned. They hold open the two moments in which the library's own state
  // would mislead a poll.
  fakevkfp::Hold("VkFpPubRegister");
  fakevkfp::HoldReturn("VkFpPubRegister");
  fakevkfp::SetOutput("VkFpPubRegister", "ASSERTION");
  std::string answer;
  std::thread reg([&] { answer = factory.Run(PubReg("00", R"({"userName":"u","aliasName":"a"})")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpPubRegister"));
  // The library still says 5101 here. Passed on, it would tell the page that the new enrolment had
  // been cancelled before it began.
  EXPECT_EQ(factory.Run(poll), started);
  fakevkfp::Release("VkFpPubRegister");
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpPubRegister.return"));
  // The library has its final state now, but the registration has not answered yet. A page told
  // 5000 at this point could go on before the assertion is there.
  EXPECT_EQ(factory.Run(poll), started);
  fakevkfp::Release("VkFpPubRegister.return");
  reg.join();
  EXPECT_EQ(answer, R"({"description":"Success!","statusCode":5000,"uafResponse":"ASSERTION"})");
  // With the registration answered, the poll passes on the library's own state again, now that of
  // this enrolment.
  EXPECT_EQ(factory.Run(poll), Common(5000, kOk));
  EXPECT_FALSE(CInfo::GetEnrollStart());
}

// "fpData" is pasted as raw JSON, so a caller can pass an array, a text or a number; the challenge
// and the user name go between quotes unescaped. "SD" is there to be found again in the answer.
std::string PubAuthWith(const std::string& challenge, const std::string& fpData, const char* user = "alice") {
  return Doc("fpPubAuth", "00",
             (std::string("{\"userName\":\"") + user + R"(","uafRequest":{"challenge":")" + challenge +
              R"(","serverData":"SD","fpData":)" + fpData + "}}")
                 .c_str());
}

// Supplies a challenge that is accepted, so a refusal in these rows comes from the features or the
// user name.
std::string PubAuth(const std::string& fpData, const char* user = "alice") { return PubAuthWith("Q0g", fpData, user); }

// fpPubAuth signs on the mouse whatever valid kind it names, and waits
// there for the finger: it is a finger operation for every kind, which a
// cancel stops.
TEST_F(OpsTest, FpPubAuthOfEveryKindIsStoppedByACancel) {
  for (const char* kind : {"00", "04", "24", "15", "10"}) {
    // Drops the hold and the cancel of the previous kind, so that every kind has to be stopped by
    // its own cancel.
    fakevkfp::Reset();
    // Decoding must succeed, or the request would end before it reaches the signing call that is
    // to be cancelled.
    fakevkfp::SetOutput("VkFpPubDecData", "F:");
    fakevkfp::HoldUntilCancel("VkFpPubSign", 5101);
    // Atomic because the main thread polls it while the other thread is running. It is set after
    // "answer" is written, and "answer" itself is read only after join().
    std::atomic<bool> answered{false};
    std::string answer;
    std::thread page([&] {
      answer = factory.Run(Doc("fpPubAuth", kind, R"({"userName":"a","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"));
      answered = true;
    });
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpPubSign")) << kind;
    EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << kind;
    // Only an EXPECT: on a failure the release and the join below must still run, since destroying
    // a thread that was not joined ends the whole test program.
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); })) << kind << ": the cancel did not stop it";
    fakevkfp::Release("VkFpPubSign");  // one the cancel missed ends now
    page.join();
    // The library's 5101 stays as it is here, unlike in the feature registration, which answers a
    // cancel with 5002.
    EXPECT_EQ(answer, Own(5101, "User cancel operation!")) << kind;
  }
}

TEST_F(OpsTest, FpPubAuth) {
  auto sign = [] {
    fakevkfp::SetOutput("VkFpPubDecData", "F:");
    fakevkfp::SetOutput("VkFpPubSign", "SIGNED");
  };
  // "serverData" comes back unchanged next to the signature; a request without it gets an empty
  // text, as the row "any valid kind" shows.
  const std::string ok = R"({"description":"Success!","statusCode":5000,"uafResponse":{"authData":"SIGNED",)"
                         R"("serverData":"SD"}})";
  const std::string decodeFailed = R"({"description":"unknown error!","statusCode":5320})";
  // One to three features are taken, with one decoding call for each and a single signature; four
  // are refused before the first is decoded. A failed decoding ends the loop: with two features
  // the count stays at 1 and nothing is signed. Without padding, 128 challenge bytes make 171
  // base64url characters and 129 make 172, so the two long challenges lie on either side of the
  // limit.
  const std::vector<Case> cases = {
      {"one feature", PubAuth(R"(["e1"])"), sign, ok, {{"VkFpPubDecData", 1}, {"VkFpPubSign", 1}}},
      {"three features", PubAuth(R"(["e1","e2","e3"])"), sign, ok, {{"VkFpPubDecData", 3}, {"VkFpPubSign", 1}}},
      {"four features", PubAuth(R"(["e1","e2","e3","e4"])"), sign, Own(5099, kParamErr),
       {{"VkFpPubDecData", 0}, {"VkFpPubSign", 0}}},
      {"no features", PubAuth("[]"), sign, Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"fpData absent", Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":{}})"), sign, Own(5099, kParamErr), {}},
      {"fpData a text", PubAuth(R"("e1")"), sign, Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"feature a number", PubAuth("[1]"), sign, Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"uafRequest a text", Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":"x"})"), sign,
       Own(5099, kParamErr), {}},
      {"empty user", PubAuth(R"(["e1"])", ""), sign, Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"decoding fails", PubAuth(R"(["e1","e2"])"),
       [&] {
         // Prepares a complete success first and then spoils the decoding alone, so that a signing
         // call made by mistake would show up as a success.
         sign();
         fakevkfp::SetResult("VkFpPubDecData", 5001);
       },
       decodeFailed, {{"VkFpPubDecData", 1}, {"VkFpPubSign", 0}}},
      // A device that failed meanwhile is no feature's fault.
      {"device failed while decoding", PubAuth(R"(["e1","e2"])"),
       [&] {
         // The same two features as in the row before, but 5011 is passed on where any ordinary
         // decoding error becomes 5320: the page must learn that the device is gone.
         sign();
         fakevkfp::SetResult("VkFpPubDecData", 5011);
       },
       Own(5011, "No device detected, please reseat the device!"), {{"VkFpPubDecData", 1}, {"VkFpPubSign", 0}}},
      {"feature too long", PubAuth(R"(["e1"])"), [] { fakevkfp::SetOutput("VkFpPubDecData", std::string(4478, 'f')); },
       decodeFailed, {{"VkFpPubSign", 0}}},
      {"reported length too long", PubAuth(R"(["e1"])"), [] { fakevkfp::SetDecodedLength(4480); }, decodeFailed,
       {{"VkFpPubSign", 0}}},
      {"no match", PubAuth(R"(["e1"])"), [] { fakevkfp::SetResult("VkFpPubSign", 5102); },
       Own(5102, "Fingerprint mismatch!"), {{"VkFpPubSign", 1}}},
      {"empty signature", PubAuth(R"(["e1"])"), {}, Own(5000, kOk), {{"VkFpPubSign", 1}}},
      {"any valid kind", Doc("fpPubAuth", "10", R"({"userName":"a","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"),
       sign, R"({"description":"Success!","statusCode":5000,"uafResponse":{"authData":"SIGNED","serverData":""}})", {}},
      // The challenge the authenticator signs: base64url of 1 to 128 bytes,
      // refused before anything runs (no finger is asked for in vain).
      {"challenge of 128 bytes", PubAuthWith("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE", R"(["e1"])"), sign, ok, {{"VkFpPubSign", 1}}},
      {"challenge of 129 bytes", PubAuthWith("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB", R"(["e1"])"), sign, Own(5099, kParamErr),
       {{"VkFpPubDecData", 0}, {"VkFpPubSign", 0}}},
      {"challenge empty", PubAuthWith("", R"(["e1"])"), sign, Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"challenge absent", Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":{"fpData":["e"]}})"), sign,
       Own(5099, kParamErr), {{"VkFpPubDecData", 0}}},
      {"challenge not base64url", PubAuthWith("Y2g@", R"(["e1"])"), sign, Own(5099, kParamErr),
       {{"VkFpPubDecData", 0}}},
  };
  RunTable(factory, cases);
  // A feature of 4479 bytes fits its slot.
  fakevkfp::Reset();
  // The fake appends the encoded feature to the output set here, so 4477 bytes and "e1" make 4479.
  // The table's 4478 bytes make 4480 and are refused, which puts the limit exactly between the
  // two.
  fakevkfp::SetOutput("VkFpPubDecData", std::string(4477, 'f'));
  fakevkfp::SetOutput("VkFpPubSign", "S");
  EXPECT_EQ(factory.Run(PubAuth(R"(["e1"])")),
            R"({"description":"Success!","statusCode":5000,"uafResponse":{"authData":"S","serverData":"SD"}})");
}

TEST_F(OpsTest, FpPubAuthHandsDecodedFeaturesInOrder) {
  fakevkfp::SetOutput("VkFpPubDecData", "F:");
  factory.Run(PubAuth(R"(["e1","e2","e3"])"));
  // The challenge reaches the library in its encoded form, followed by the user name, the number
  // of features and the features. As the fake joins "F:" with its input, each decoded feature
  // shows which one it came from, and a changed order would be seen.
  EXPECT_EQ(Args("VkFpPubSign"), (std::vector<std::string>{"Q0g", "alice", "3", "F:e1", "F:e2", "F:e3"}));
  // Only the latest of the three decoding calls is kept, hence "e3".
  EXPECT_EQ(Args("VkFpPubDecData"), (std::vector<std::string>{"alice", "e3"}));
}

}  // namespace

namespace {

using namespace opstest;

// The daemon's password variant reads the device ID the pre-registration
// stored. Both sides are computed in one minute (retried across a minute
// boundary).
TEST_F(OpsTest, DevicePasswordUsesStoredDeviceId) {
  // Must come first: the pre-registration is what stores the device ID that the one-argument
  // generateOTP reads.
  DeviceAndKey();
  const std::string answer = factory.Run(Pre("alice"));
  ASSERT_NE(answer.find("\"statusCode\":5000"), std::string::npos) << answer;
  ASSERT_EQ(CInfo::GetDeviceID(), "pcABC");
  // A fixed key of the usual 48 characters replaces whatever an earlier test left, so that no key
  // exchange is needed here.
  COTP::setDhKey(std::string(48, 'A'));
  // The password changes with the minute. If the minute turns between the two computations they
  // differ although the ID is right, and the next attempt then falls well inside the new minute.
  // Three differences in a row therefore mean another ID was used.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string mine = COTP::generateOTP(6);
    // The second form is given the ID directly, so equal passwords show that the first one read
    // the same ID from the store.
    if (mine == COTP::generateOTP(6, "pcABC")) {
      EXPECT_EQ(mine.size(), 6u);
      return;
    }
  }
  FAIL() << "the stored device ID was not used";
}

}  // namespace
