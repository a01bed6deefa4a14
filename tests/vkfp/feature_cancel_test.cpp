// A cancel reaches the fingerprint-feature flows (a feature enrolment for a
// pub registration, a feature match for a pub signature), and beside them
// an ordinary enrolment and verification, at each of their steps: before
// the library call starts, before the module's operation starts, after it
// started and before its polls, and while it waits for a finger. It comes
// through the library's cancel entry or through a token the caller handed
// to the call (as the daemon does). Each ends as a cancel: the flow's
// cancel answer, a finger state of 5101, nothing registered or signed and
// nothing left on the module. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fpsim/UafWire.h"
#include "support/uafmouse/UafMouseFixture.h"
#include "client/ClientTestVectors.h"
#include "uafcore/authenticator/CancelToken.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "uafcore/client/VkFp.h"

namespace vkfptest {
namespace {

constexpr uint8_t kListCommand = 0x1F;
constexpr uint8_t kStoreTemplate = 0x51;
constexpr uint8_t kAbort = 0xF2;
constexpr uint8_t kEnroll = 0x31;
constexpr uint8_t kVerifyRange = 0x32;
constexpr uint8_t kPoll = 0xF1;
constexpr uint32_t kFeatureFinger = 9;
constexpr int kPubRegCancelled = 5002;   // the ASM's cancel status, as the client reports it
constexpr int kPubSignCancelled = 5101;  // the finger state the match ended with
constexpr int kStateCancelled = 5101;
constexpr int kUafCancelled = 5002;

std::string Base64(const fpsim::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class FeatureCancel : public uafmouse::UafMouseTest {
 protected:
  void SetUp() override {
    UafMouseTest::SetUp();
    VkFpFuncInit();
  }
  void TearDown() override {
    sim_->SetReplyOverride(nullptr);
    VkFpFuncUnInit();
    UafMouseTest::TearDown();
  }

  int PubRegister() {
    std::vector<char> assertion(kVkFpAssertionSize, 0);
    return VkFpPubRegister(0, "bob", "feature", assertion.data(), static_cast<int>(assertion.size()));
  }
  int PubSign() {
    auto list = std::make_unique<fpData_List>();
    std::memset(list.get(), 0, sizeof *list);
    const std::string feature = Base64(fpsim::Simulator::MakeTemplate(kFeatureFinger));
    std::memcpy(list->feature[0], feature.data(), feature.size());
    list->count = 1;
    std::vector<char> assertion(kVkFpAssertionSize, 0);
    return VkFpPubSign("CH", "bob", list.get(), assertion.data(), static_cast<int>(assertion.size()));
  }
  int Count(uint16_t command) const {
    const auto log = uaf_->Log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const fpsim::UafLogEntry& e) {
      return e.command == command;
    }));
  }
  // Holds the first `command` the module gets (before the module runs it)
  // until a cancel has been posted, then lets it run.
  void HoldFirst(uint8_t command, std::atomic<bool>* held) {
    sim_->SetReplyOverride([command, held](uint8_t cmd, const fpsim::Bytes&, uint8_t*, fpsim::Bytes*) {
      if (cmd == command && !held->exchange(true)) {
        OperationToken()->WaitFor(std::chrono::seconds(10));
      }
      return false;
    });
  }
};

TEST_F(FeatureCancel, ACancelAtAnyStepEndsTheFlowAsACancel) {
  struct Row {
    const char* step;
    std::function<int()> flow;
    uint8_t heldCommand;  // the cancel is posted while the module holds this one
    int answer;
  };
  const auto reg = [this] { return PubRegister(); };
  const auto sign = [this] { return PubSign(); };
  const auto signMatching = [this] {
    sim_->Touch(kFeatureFinger);  // the first poll reads the match
    return PubSign();
  };
  // The neighbours: an ordinary enrolment (its duplicate check first) and
  // an ordinary verification.
  const auto enrol = [] { return VkFpEnroll("left", 4); };
  const auto enrolPastCheck = [this] {
    sim_->Touch(kFeatureFinger);  // no enrolled finger matches: the enrolment starts
    sim_->Lift();
    return VkFpEnroll("left", 4);
  };
  const auto verify = [] { return VkFpVerify(); };
  const Row rows[] = {
      {"pub registration: while the feature slot is checked", reg, kListCommand, kPubRegCancelled},
      {"pub registration: at the abort just before the enrolment starts", reg, kAbort, kPubRegCancelled},
      {"pub registration: the enrolment started, before its first poll", reg, kEnroll, kPubRegCancelled},
      {"pub registration: in the finger wait", reg, kPoll, kPubRegCancelled},
      {"pub signature: while the feature is imported", sign, kStoreTemplate, kPubSignCancelled},
      {"pub signature: the match started, before its first poll", sign, kVerifyRange, kPubSignCancelled},
      {"pub signature: in the finger wait", sign, kPoll, kPubSignCancelled},
      {"pub signature: the poll that reads the match", signMatching, kPoll, kPubSignCancelled},
      {"enrolment: the duplicate check started, before its first poll", enrol, kVerifyRange, kStateCancelled},
      {"enrolment: in the duplicate check's finger wait", enrol, kPoll, kStateCancelled},
      {"enrolment: the enrolment started, before its first poll", enrolPastCheck, kEnroll, kStateCancelled},
      {"verification: the match started, before its first poll", verify, kVerifyRange, kStateCancelled},
      {"verification: in the finger wait", verify, kPoll, kStateCancelled},
  };
  struct Way {
    const char* name;
    bool handed;  // a token handed to the call, else the library's cancel entry
  };
  const auto stored = Templates();
  for (const Way way : {Way{"the library's cancel entry", false}, Way{"the caller's token", true}}) {
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(way.name) + ": " + row.step);
    std::atomic<bool> held{false};
    HoldFirst(row.heldCommand, &held);
    std::atomic<int> result{-1};
    const auto token = std::make_shared<vesk::cancel::CancelToken>();
    std::thread page([&] {
      if (way.handed) {
        vesk::cancel::RunWithCancel(token, [&] { result = row.flow(); });
      } else {
        result = row.flow();
      }
    });
    const bool reached = WaitFor([&] { return held.load(); });
    if (way.handed) {
      token->Cancel();
    } else {
      VkFpCancel();
    }
    // A lost cancel would leave the finger wait running: end it then.
    const bool ended = WaitFor([&] { return result.load() != -1; });
    if (!ended) sim_->TimeOut();
    page.join();
    sim_->SetReplyOverride(nullptr);
    sim_->ClearEvents();  // the finger up and no event left for the next row

    EXPECT_TRUE(reached);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.load(), row.answer);
    EXPECT_EQ(VkFpEnrollStatus(), kStateCancelled);
    EXPECT_EQ(Count(fpsim::uaf::cmd::kPubRegister), 0);  // nothing registered, nothing signed
    EXPECT_EQ(Count(fpsim::uaf::cmd::kPubSign), 0);
    EXPECT_EQ(Templates(), stored);  // no feature left, no finger enrolled
  }
  }

  // The cancel left set is dropped as the next flow starts: both run.
  for (int i = 0; i < 5; ++i) sim_->Press(kFeatureFinger);
  EXPECT_EQ(PubRegister(), 0);
  EXPECT_EQ(VkFpEnrollStatus(), 0);
  sim_->Touch(kFeatureFinger);
  EXPECT_EQ(PubSign(), 0);
  EXPECT_EQ(Count(fpsim::uaf::cmd::kPubSign), 1);
  EXPECT_EQ(Templates(), stored);
}

// A caller that owns the cancel hands the call its token; one marked
// before the call starts stops it all the same: the flow answers its
// cancel and never opens the device. The next call, with a token of its
// own, runs.
TEST_F(FeatureCancel, ATokenMarkedBeforeTheCallStartsStopsIt) {
  struct Row {
    const char* flow;
    std::function<int()> run;
    int answer;
  };
  const Row rows[] = {
      {"pub registration", [this] { return PubRegister(); }, kPubRegCancelled},
      {"pub signature", [this] { return PubSign(); }, kPubSignCancelled},
      {"enrolment", [] { return VkFpEnroll("left", 4); }, kStateCancelled},
      {"verification", [] { return VkFpVerify(); }, kStateCancelled},
      {"UAF registration",
       [] {
         std::vector<char> buffer(kVkFpResponseSize, 0);
         return VkFpCoreProcess(0, vectors::kRegAlice.c_str(), buffer.data());
       },
       kUafCancelled},
  };
  const auto stored = Templates();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flow);
    const auto token = std::make_shared<vesk::cancel::CancelToken>();
    token->Cancel();
    const size_t before = sim_->CommandLog().size();
    int result = -1;
    vesk::cancel::RunWithCancel(token, [&] { result = row.run(); });
    EXPECT_EQ(result, row.answer);
    EXPECT_EQ(sim_->CommandLog().size(), before);  // the device was never opened
    EXPECT_EQ(Count(fpsim::uaf::cmd::kPubRegister), 0);
    EXPECT_EQ(Count(fpsim::uaf::cmd::kPubSign), 0);
    EXPECT_EQ(Templates(), stored);
  }
  for (int i = 0; i < 5; ++i) sim_->Press(kFeatureFinger);
  const auto fresh = std::make_shared<vesk::cancel::CancelToken>();
  int result = -1;
  vesk::cancel::RunWithCancel(fresh, [&] { result = PubRegister(); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fresh->Cancelled());
}

}  // namespace
}  // namespace vkfptest
