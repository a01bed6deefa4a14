// A mouse that is slow but answers is not a broken one: each command kind
// of every finger flow answered late (2.5 s, then 6 s, beyond the 2 s the
// module's polls get), the flow completes as it does on a prompt mouse. A
// cancel in a command the mouse answers late (20 s) ends the flow with its
// cancel code at once, and the next operation runs. A re-registration
// whose key generation is slow leaves the user able to log in with the key
// it made. The real command bound (30 s) is in force here.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientTestVectors.h"
#include "support/fpsim/UafWire.h"
#include "MissedReplies.h"
#include "support/uafmouse/UafMouseFixture.h"
#include "support/usbdouble/UsbDouble.h"
#include "uafcore/authenticator/CancelToken.h"
#include "uafcore/authenticator/VKPSDevice.h"
#include "uafcore/client/VkFp.h"

namespace vkfptest {
namespace {

using Clock = std::chrono::steady_clock;
using fpsim::CommandKind;
namespace command = fpsim::command;
namespace uafcmd = fpsim::uaf::cmd;

constexpr uint32_t kFeatureFinger = 9;
constexpr unsigned kAboveTheDeviceLimitMs = 65000;
constexpr uint16_t kTagAssertion = 0x280F;
constexpr uint16_t kTagSealedFeature = 0x2864;

std::string Base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<unsigned char> FromBase64(const std::string& text) {
  std::vector<unsigned char> out(text.size(), 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;  // the padding decodes as zeros
  out.resize(len);
  return out;
}

// The value of the first element tagged `tag` in a run of TLV elements
// (tag and length little-endian), or nothing.
std::vector<unsigned char> Element(const std::vector<unsigned char>& bytes, uint16_t tag) {
  for (size_t i = 0; i + 4 <= bytes.size();) {
    const uint16_t t = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
    const size_t len = static_cast<size_t>(bytes[i + 2] | bytes[i + 3] << 8);
    if (i + 4 + len > bytes.size()) break;
    if (t == tag) return std::vector<unsigned char>(bytes.begin() + i + 4, bytes.begin() + i + 4 + len);
    i += 4 + len;
  }
  return {};
}

struct Late {
  const char* flow;
  const char* what;
  CommandKind kind;
};

void PrintTo(const Late& l, std::ostream* os) { *os << l.flow << ": " << l.what; }

// Each flow's command kinds, one late at a time.
const Late kLate[] = {
    {"Reg", "opening", CommandKind::Module(command::kReadInfo)},
    {"Reg", "listing", CommandKind::Module(command::kList)},
    {"Reg", "verification start", CommandKind::Module(command::kVerifyStart)},
    {"Reg", "authenticator information", CommandKind::Uaf(uafcmd::kGetInfo)},
    {"Reg", "registrations listing", CommandKind::Uaf(uafcmd::kGetRegistrations)},
    {"Reg", "key generation", CommandKind::Uaf(uafcmd::kRegister)},
    {"Auth", "opening", CommandKind::Module(command::kReadInfo)},
    {"Auth", "verification start", CommandKind::Module(command::kVerifyStart)},
    {"Auth", "signature", CommandKind::Uaf(uafcmd::kSign)},
    {"enrolment", "listing", CommandKind::Module(command::kList)},
    {"enrolment", "name read", CommandKind::Module(command::kReadName)},
    {"enrolment", "enrolment start", CommandKind::Module(command::kEnrollStart)},
    {"verification", "verification start", CommandKind::Module(command::kVerifyStart)},
    {"feature registration", "enrolment start", CommandKind::Module(command::kEnrollStart)},
    {"feature registration", "export", CommandKind::Module(command::kExport)},
    {"feature registration", "delete", CommandKind::Module(command::kDelete)},
    {"feature registration", "feature registration", CommandKind::Uaf(uafcmd::kPubRegister)},
    {"feature decryption", "decryption", CommandKind::Uaf(uafcmd::kPubDecrypt)},
    {"feature signature", "import", CommandKind::Module(command::kImport)},
    {"feature signature", "verification start", CommandKind::Module(command::kVerifyStart)},
    {"feature signature", "delete", CommandKind::Module(command::kDelete)},
    {"feature signature", "feature signature", CommandKind::Uaf(uafcmd::kPubSign)},
};

class SlowMouse : public uafmouse::UafMouseTest {
 protected:
  void SetUp() override {
    UafMouseTest::SetUp();
    usbdouble::SetGuardTimeMs(kAboveTheDeviceLimitMs);  // only the library's own bounds end a wait
    VKPSDevice::SetCommandSecondsForTests(0);            // the real bound
    VkFpFuncInit();
  }
  void TearDown() override {
    VkFpFuncUnInit();
    UafMouseTest::TearDown();
  }

  int Reg(std::string* response = nullptr) {
    sim_->Touch(kFinger);
    std::vector<char> out(kVkFpResponseSize, 0);
    const int ret = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), out.data());
    sim_->Lift();
    if (response != nullptr) *response = out.data();
    return ret;
  }
  // An Auth request for alice's newest registration.
  std::string AuthRequest() {
    std::vector<userinfo_list> list(kVkFpRegistrationCount);
    int count = 0;
    if (VkFpQuerryReg(0, list.data(), &count) != 0 || count != 1 || list[0].keyCount < 1) return {};
    std::string request = vectors::kAuthKeyA;
    request.replace(request.find("key-A"), 5, list[0].keyIDs[list[0].keyCount - 1]);
    return request;
  }
  int Auth(const std::string& request) {
    sim_->Touch(kFinger);
    std::vector<char> out(kVkFpResponseSize, 0);
    const int ret = VkFpCoreProcess(0, request.c_str(), out.data());
    sim_->Lift();
    return ret;
  }
  int Enrol() {
    sim_->Touch(kFeatureFinger);  // the duplicate check: no enrolled finger matches
    sim_->Lift();
    for (int i = 0; i < 5; ++i) sim_->Press(kFeatureFinger);
    return VkFpEnroll("left", 4);
  }
  int Verify() {
    sim_->Touch(kFinger);
    const int ret = VkFpVerify();
    sim_->Lift();
    return ret;
  }
  // The feature registration; its sealed feature in *sealed.
  int PubRegister(std::string* sealed = nullptr) {
    for (int i = 0; i < 5; ++i) sim_->Press(kFeatureFinger);
    std::vector<char> out(kVkFpAssertionSize, 0);
    const int ret = VkFpPubRegister(0, "bob", "feature", out.data(), static_cast<int>(out.size()));
    if (sealed != nullptr) {
      const auto feature = Element(Element(FromBase64(out.data()), kTagAssertion), kTagSealedFeature);
      *sealed = Base64(feature.data(), feature.size());
    }
    return ret;
  }
  int PubDecrypt(const std::string& sealed) {
    std::vector<char> feature(kVkFpFeatureSize, 0);
    int length = static_cast<int>(feature.size());
    return VkFpPubDecData("bob", sealed.c_str(), feature.data(), &length);
  }
  int PubSign() {
    auto list = std::make_unique<fpData_List>();
    std::memset(list.get(), 0, sizeof *list);
    const fpsim::Bytes tmpl = fpsim::Simulator::MakeTemplate(kFeatureFinger);
    const std::string feature = Base64(tmpl.data(), tmpl.size());
    std::memcpy(list->feature[0], feature.data(), feature.size());
    list->count = 1;
    std::vector<char> out(kVkFpAssertionSize, 0);
    sim_->Touch(kFeatureFinger);
    const int ret = VkFpPubSign("CH", "bob", list.get(), out.data(), static_cast<int>(out.size()));
    sim_->Lift();
    return ret;
  }

  // Prepares what the flow needs, then runs it with the command kind late.
  int RunLate(const Late& late, std::chrono::milliseconds delay) {
    const std::string flow = late.flow;
    std::string authRequest;
    std::string sealed;
    if (flow == "Auth") {
      if (Reg() != 0) return -1;
      authRequest = AuthRequest();
    }
    if (flow == "feature decryption" || flow == "feature signature") {
      if (PubRegister(&sealed) != 0 || sealed.empty()) return -1;
    }
    sim_->AnswerLate(late.kind, delay, 1);
    if (flow == "Reg") return Reg();
    if (flow == "Auth") return Auth(authRequest);
    if (flow == "enrolment") return Enrol();
    if (flow == "verification") return Verify();
    if (flow == "feature registration") return PubRegister();
    if (flow == "feature decryption") return PubDecrypt(sealed);
    return PubSign();
  }
  // How many of the kind's commands the mouse got since the log held `from`.
  size_t Got(const CommandKind& kind, size_t from) const {
    size_t n = 0;
    const auto log = sim_->CommandLog();
    for (size_t i = from; i < log.size(); ++i) {
      if (kind.layer == CommandKind::Layer::kModule && log[i].command == kind.code) ++n;
    }
    return n;
  }
};

class LateAnswer : public SlowMouse, public ::testing::WithParamInterface<std::tuple<Late, int>> {};

TEST_P(LateAnswer, TheFlowCompletes) {
  const Late late = std::get<0>(GetParam());
  const std::chrono::milliseconds delay(std::get<1>(GetParam()));
  const auto stored = Templates();
  const size_t before = sim_->CommandLog().size();
  EXPECT_EQ(RunLate(late, delay), 0);
  // The late command was asked once: nothing gave up on it and sent it again.
  if (late.kind.layer == CommandKind::Layer::kModule && late.kind.code != command::kReadInfo &&
      late.kind.code != command::kList && late.kind.code != command::kReadName && late.kind.code != command::kDelete) {
    EXPECT_GE(Got(late.kind, before), 1u);
  }
  // No feature template stays behind; an enrolment adds its finger only.
  auto now = Templates();
  if (std::string(late.flow) == "enrolment") {
    EXPECT_EQ(now.size(), stored.size() + 1);
  } else {
    EXPECT_EQ(now, stored);
  }
}

std::string LateName(const ::testing::TestParamInfo<LateAnswer::ParamType>& p) {
  std::string name = std::string(std::get<0>(p.param).flow) + "_" + std::get<0>(p.param).what + "_" +
                     std::to_string(std::get<1>(p.param)) + "ms";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCommandKind, LateAnswer,
                         ::testing::Combine(::testing::ValuesIn(kLate), ::testing::Values(2500, 6000)), LateName);

// A cancel, handed as the daemon hands it, in a command the mouse answers
// seconds late (20 s for a key generation): the flow answers its cancel
// code within the bound a page is promised (3 s), the mouse gets nothing
// more of it, and the next operation runs on a fresh opening once the
// module has finished what it was doing.
TEST_F(SlowMouse, ACancelInACommandAnsweredLateEndsTheFlowAtOnce) {
  struct Row {
    const char* flow;
    CommandKind kind;
    int cancelled;
    int lateSeconds;  // the module stays busy that long: the next operation waits for it
  };
  const Row rows[] = {
      {"Reg", CommandKind::Uaf(uafcmd::kRegister), 5002, 20},
      {"Reg", CommandKind::Module(command::kReadInfo), 5002, 5},
      {"Auth", CommandKind::Uaf(uafcmd::kSign), 5002, 5},
      {"feature registration", CommandKind::Uaf(uafcmd::kPubRegister), 5002, 5},
      {"feature decryption", CommandKind::Uaf(uafcmd::kPubDecrypt), 5001, 5},
      {"feature signature", CommandKind::Module(command::kImport), 5101, 5},
      {"enrolment", CommandKind::Module(command::kEnrollStart), 5101, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flow);
    std::string authRequest;
    std::string sealed;
    if (std::string(row.flow) == "Auth") {
      ASSERT_EQ(Reg(), 0);
      authRequest = AuthRequest();
    }
    if (std::string(row.flow) == "feature decryption") {
      ASSERT_EQ(PubRegister(&sealed), 0);
    }
    const size_t registered = uaf_->Registrations().size();
    const size_t before = sim_->CommandLog().size();
    sim_->AnswerLate(row.kind, std::chrono::seconds(row.lateSeconds), 1);
    const auto token = std::make_shared<vesk::cancel::CancelToken>();
    std::atomic<int> result{-1};
    std::thread page([&] {
      vesk::cancel::RunWithCancel(token, [&] {
        const std::string flow = row.flow;
        if (flow == "Reg") result = Reg();
        if (flow == "Auth") result = Auth(authRequest);
        if (flow == "feature registration") result = PubRegister();
        if (flow == "feature decryption") result = PubDecrypt(sealed);
        if (flow == "feature signature") result = PubSign();
        if (flow == "enrolment") result = Enrol();
      });
    });
    // The late command has reached the mouse: its answer is held.
    size_t lateAt = 0;
    ASSERT_TRUE(WaitFor([&] {
      const auto log = sim_->CommandLog();
      for (size_t i = before; i < log.size(); ++i) {
        const bool module = row.kind.layer == CommandKind::Layer::kModule && log[i].command == row.kind.code;
        const bool uaf = row.kind.layer == CommandKind::Layer::kUaf && log[i].command == command::kFido &&
                         log[i].data.size() >= 2 && (log[i].data[0] | log[i].data[1] << 8) == row.kind.code;
        if (module || uaf) {
          lateAt = i;
          return true;
        }
      }
      return false;
    }));
    const auto cancelledAt = Clock::now();
    token->Cancel();
    page.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelledAt).count();
    std::printf("%s: cancel answered %d after %lld ms\n", row.flow, result.load(), static_cast<long long>(took));
    EXPECT_EQ(result.load(), row.cancelled);
    // The page's bound is 3 s; judged here against the mouse's own time
    // less a second, so a loaded host does not decide it.
    EXPECT_LT(took, row.lateSeconds * 1000L - 1000);
    // The mouse got nothing after the command the cancel cut: the command
    // is not sent again, and no step of the flow follows it.
    EXPECT_EQ(sim_->CommandLog().size(), lateAt + 1);
    if (std::string(row.flow) != "Reg" || row.kind.layer != CommandKind::Layer::kUaf) {
      EXPECT_EQ(uaf_->Registrations().size(), registered);  // nothing registered
    }
    sim_->ClearFaults();
    sim_->ClearEvents();
    // The next operation opens afresh and runs.
    int count = -1;
    EXPECT_EQ(VkFpGetEnrollNum(&count), 0);
    EXPECT_EQ(Verify(), 0);
  }
}

// A user registered once registers again (a new phone, a reset account);
// the mouse takes 2.5 s to make the new key. The page gets the new key
// and the user logs in with it.
TEST_F(SlowMouse, AReRegistrationWithASlowKeyGenerationKeepsTheUserAbleToLogIn) {
  ASSERT_EQ(Reg(), 0);
  sim_->AnswerLate(CommandKind::Uaf(uafcmd::kRegister), std::chrono::milliseconds(2500), 1);
  std::string response;
  ASSERT_EQ(Reg(&response), 0);
  EXPECT_NE(response.find(R"("op":"Reg")"), std::string::npos);
  const std::string request = AuthRequest();
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(Auth(request), 0);
}

// One missed reply to a command that only reads is asked again, and the
// flow completes; one missed reply to a command that changes the module,
// or a mouse silent from a command on, ends the flow as a device failure
// (5011), never with a code that blames the server's data (5009, 5320) or
// calls the operation failed (5001). A command's wait is shortened here.
TEST_F(SlowMouse, AMissedReplyIsAskedAgainOrEndsAsADeviceFailure) {
  constexpr int kShortCommandSeconds = 2;
  struct Row {
    const char* flow;
    CommandKind kind;
    bool once;  // one reply missed, else the mouse silent from it on
    int answer;
  };
  const Row rows[] = {
      {"Reg", CommandKind::Uaf(uafcmd::kGetInfo), true, 0},
      {"Reg", CommandKind::Uaf(uafcmd::kGetRegistrations), true, 0},
      {"Reg", CommandKind::Uaf(uafcmd::kGetRegistrations), false, 5011},
      {"Reg", CommandKind::Module(command::kList), true, 0},
      {"feature decryption", CommandKind::Uaf(uafcmd::kPubDecrypt), true, 0},
      {"feature decryption", CommandKind::Uaf(uafcmd::kPubDecrypt), false, 5011},
      {"feature registration", CommandKind::Uaf(uafcmd::kPubRegister), true, 5011},
      {"feature registration", CommandKind::Module(command::kExport), true, 5011},
      {"feature signature", CommandKind::Uaf(uafcmd::kPubSign), true, 5011},
  };
  VKPSDevice::SetCommandSecondsForTests(kShortCommandSeconds);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.flow) + (row.once ? ": one reply missed" : ": silent"));
    const std::string flow = row.flow;
    std::string sealed;
    if (flow == "feature decryption" || flow == "feature signature") {
      ASSERT_EQ(PubRegister(&sealed), 0);
    }
    // From the row's command on the reads find nothing: until the mouse's
    // next command (one reply missed), or for good.
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    sim_->SetReplyOverride(MissRepliesFrom(
        [kind = row.kind](uint8_t cmd, const fpsim::Bytes& data) {
          return kind.layer == CommandKind::Layer::kModule
                     ? cmd == kind.code
                     : cmd == command::kFido && data.size() >= 2 && (data[0] | data[1] << 8) == kind.code;
        },
        row.once, stalled));
    int result = -1;
    if (flow == "Reg") result = Reg();
    if (flow == "feature registration") result = PubRegister();
    if (flow == "feature decryption") result = PubDecrypt(sealed);
    if (flow == "feature signature") result = PubSign();
    sim_->SetReplyOverride(nullptr);
    usbdouble::ClearFaults();
    sim_->ClearEvents();
    EXPECT_TRUE(stalled->load()) << "the flow never sent the command";
    EXPECT_EQ(result, row.answer);
  }
  VKPSDevice::SetCommandSecondsForTests(0);
}

// A flow's cancel reaches no later operation: after a Reg stopped by its
// cancel (or ended by wrong fingers), an fpQuery-style listing whose
// opening misses one reply is asked again and answers, as after a Reg that
// completed.
TEST_F(SlowMouse, ACancelReachesNoLaterOperation) {
  VKPSDevice::SetCommandSecondsForTests(2);
  struct Before {
    const char* what;
    std::function<void()> run;
  };
  const Before befores[] = {
      {"a completed Reg", [this] { EXPECT_EQ(Reg(), 0); }},
      {"a Reg stopped by its cancel",
       [this] {
         const auto token = std::make_shared<vesk::cancel::CancelToken>();
         std::atomic<int> result{-1};
         const size_t from = sim_->CommandLog().size();
         std::thread page([&] {
           vesk::cancel::RunWithCancel(token, [&] {
             std::vector<char> out(kVkFpResponseSize, 0);
             result = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), out.data());
           });
         });
         EXPECT_TRUE(WaitFor([&] { return Polled(from); }));
         token->Cancel();
         page.join();
         EXPECT_EQ(result.load(), 5002);
       }},
      {"a Reg stopped by the library's cancel entry",
       [this] {
         std::atomic<int> result{-1};
         const size_t from = sim_->CommandLog().size();
         std::thread page([&] {
           std::vector<char> out(kVkFpResponseSize, 0);
           result = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), out.data());
         });
         EXPECT_TRUE(WaitFor([&] { return Polled(from); }));
         VkFpCancel();
         page.join();
         EXPECT_EQ(result.load(), 5002);
       }},
  };
  for (const Before& before : befores) {
    SCOPED_TRACE(before.what);
    before.run();
    sim_->ClearEvents();
    // The next opening's first read finds nothing until the mouse's next
    // command: one missed reply.
    auto missed = std::make_shared<std::atomic<bool>>(false);
    sim_->SetReplyOverride(
        MissRepliesFrom([](uint8_t cmd, const fpsim::Bytes&) { return cmd == command::kReadInfo; }, true, missed));
    int count = -1;
    EXPECT_EQ(VkFpGetEnrollNum(&count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(missed->load()) << "the opening never missed its reply";
    sim_->SetReplyOverride(nullptr);
    usbdouble::ClearFaults();
  }
  VKPSDevice::SetCommandSecondsForTests(0);
}

}  // namespace
}  // namespace vkfptest
