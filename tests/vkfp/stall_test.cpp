// A mouse that stops answering while a finger operation waits for the
// finger, then a cancel (repeated, as the daemon repeats it while the
// operation runs): the operation ends as cancelled without waiting for the
// mouse again, and the next operation runs once the mouse answers. Every
// finger flow of the exported API, for three faults: the mouse stays
// silent, it misses one poll's reply, or it misses the cancel's abort's
// reply; each time it recovers afterwards.
//
// The USB double's guard is raised above the library's 30 s device limit,
// so that only the library's own time-outs end a transfer, and a command
// with no time-out of its own waits kCommandSeconds here instead of the
// 30 s a working module may take. The verdicts read what the code did (the
// waits that ran out, the commands the mouse got); the wall-clock bound
// only catches a wait of the real command bound. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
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
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/VKPSDevice.h"
#include "uafcore/client/VkFp.h"

namespace vkfptest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCmdAbort = 0xF2;
constexpr uint8_t kCmdEnrollStart = 0x31;
constexpr uint8_t kCmdVerifyStart = 0x32;
constexpr uint8_t kCmdPollFinger = 0xF1;
constexpr uint8_t kCmdFido = 0x5F;  // the authenticator's tunnel
constexpr uint8_t kCmdInfo = 0xA1;  // an opening asks it twice
constexpr uint8_t kBulkIn = 0x81;
constexpr int kLibusbTimeout = -7;
constexpr unsigned kAboveTheDeviceLimitMs = 65000;
constexpr unsigned kPollWait = 2;  // seconds: the WBF module's own wait for a poll
constexpr unsigned kAbortWait = 1;
constexpr unsigned kCommandSeconds = 3;  // a command's wait on a silent mouse, here
constexpr long kClockSlackMs = 50;       // the wait's own clock and the test's
constexpr uint32_t kFeatureFinger = 9;
// Far below the 30 s a call waits on a silent mouse, far above what the
// unanswered poll (2 s) and the abort (1 s) take.
constexpr long kEndsWithinMs = 12000;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string Base64(const fpsim::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

enum class Fault {
  kSilent,          // no answer from the finger wait on, until the test ends it
  kOnePollMissed,   // one poll of the finger wait is not answered
  kAbortMissed,     // the abort the cancel makes is not answered
};

struct Flow {
  const char* name;
  uint8_t start;   // the module command that starts its finger wait
  int cancelled;   // its answer when cancelled
  int leftAlone;   // its answer when the mouse stops answering and nobody cancels:
                   // a device failure, never a user's time-out
};

void PrintTo(const Flow& flow, std::ostream* os) { *os << flow.name; }
void PrintTo(Fault fault, std::ostream* os) { *os << static_cast<int>(fault); }

const Flow kFlows[] = {
    {"verification", kCmdVerifyStart, 5101, 5023},
    {"Reg", kCmdVerifyStart, 5002, 5011},
    {"Auth", kCmdVerifyStart, 5002, 5011},
    {"duplicate check", kCmdVerifyStart, 5101, 5023},  // an enrolment's first touch
    {"enrolment", kCmdEnrollStart, 5101, 5023},
    {"feature registration", kCmdEnrollStart, 5002, 5011},
    {"feature signature", kCmdVerifyStart, 5101, 5011},
};

class StallTest : public uafmouse::UafMouseTest {
 protected:
  void SetUp() override {
    UafMouseTest::SetUp();
    usbdouble::SetGuardTimeMs(kAboveTheDeviceLimitMs);
    VKPSDevice::SetCommandSecondsForTests(kCommandSeconds);
    VkFpFuncInit();
  }
  void TearDown() override {
    sim_->SetReplyOverride(nullptr);
    VkFpFuncUnInit();
    VKPSDevice::SetCommandSecondsForTests(0);
    UafMouseTest::TearDown();
  }

  // Runs the flow to its end; the events it needs before its finger wait
  // are queued first.
  int Run(const std::string& name) {
    std::vector<char> out(kVkFpResponseSize, 0);
    if (name == "verification") return VkFpVerify();
    if (name == "Reg") return VkFpCoreProcess(0, vectors::kRegAlice.c_str(), out.data());
    if (name == "Auth") return VkFpCoreProcess(0, authRequest_.c_str(), out.data());
    if (name == "enrolment" || name == "duplicate check") return VkFpEnroll("left", 4);
    if (name == "feature registration") return VkFpPubRegister(0, "bob", "feature", out.data(), static_cast<int>(out.size()));
    auto list = std::make_unique<fpData_List>();
    std::memset(list.get(), 0, sizeof *list);
    const std::string feature = Base64(fpsim::Simulator::MakeTemplate(kFeatureFinger));
    std::memcpy(list->feature[0], feature.data(), feature.size());
    list->count = 1;
    return VkFpPubSign("CH", "bob", list.get(), out.data(), static_cast<int>(out.size()));
  }
  void Prepare(const std::string& name) {
    if (name == "Auth") {  // a registration to authenticate with
      sim_->Touch(kFinger);
      std::vector<char> out(kVkFpResponseSize, 0);
      ASSERT_EQ(VkFpCoreProcess(0, vectors::kRegAlice.c_str(), out.data()), 0);
      sim_->Lift();
      std::vector<userinfo_list> list(kVkFpRegistrationCount);
      int count = 0;
      ASSERT_EQ(VkFpQuerryReg(0, list.data(), &count), 0);
      ASSERT_EQ(count, 1);
      authRequest_ = vectors::kAuthKeyA;
      authRequest_.replace(authRequest_.find("key-A"), 5, list[0].keyIDs[0]);
    }
    if (name == "enrolment") {  // the duplicate check: no enrolled finger matches
      sim_->Touch(kFeatureFinger);
      sim_->Lift();
    }
  }
  // The flow waits for the finger: the command that starts its wait and a
  // poll after it reached the mouse since the log held `from` entries.
  bool InFingerWait(uint8_t start, size_t from) const {
    const auto log = sim_->CommandLog();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].command == start) return Sent(kCmdPollFinger, i + 1);
    }
    return false;
  }
  // The waits since the trace was cleared, in whole seconds of what the
  // reads asked for: a run of reads that each timed out is one call's wait
  // (a poll or an abort waits in one read, exact; a command in slices,
  // looking at its cancel between them, which on a loaded machine ask for
  // less than the wall time their bound allows: count those, and judge
  // their length by the wall clock, which only a stall makes longer).
  static std::vector<unsigned> TimedOut() {
    std::vector<unsigned> waits;
    unsigned runMs = 0;
    const auto close = [&] {
      if (runMs > 0) waits.push_back((runMs + 500) / 1000);
      runMs = 0;
    };
    for (const auto& t : usbdouble::Trace()) {
      if (t.call != "libusb_bulk_transfer") continue;
      if (t.endpoint == kBulkIn && t.result == kLibusbTimeout) {
        runMs += t.timeoutMs;
      } else {
        close();
      }
    }
    close();
    return waits;
  }
  // From the next `command` the mouse gets on (the `nth` one from now), it
  // answers nothing: never again (`times` -1), or not that one command (1:
  // its reply is missed, and the mouse answers the next command again).
  // The reads wait for a reply until their time-out. stalled_ is set once
  // that command has reached the mouse.
  void StopAnsweringFrom(uint8_t command, int times, int nth = 1) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    sim_->SetReplyOverride(MissRepliesFrom(
        [this, command, nth, seen, stalled](uint8_t cmd, const fpsim::Bytes&) {
          const bool hit = cmd == command && ++*seen == nth;
          if (hit) stalled_ = true;
          return hit;
        },
        times == 1, stalled));
  }
  // Commands sent to the mouse after the first transfer that waited out
  // its time-out.
  static int SentAfterTheTimeOut() {
    const auto trace = usbdouble::Trace();
    auto t = std::find_if(trace.begin(), trace.end(), [](const usbdouble::TraceEntry& e) { return e.result == kLibusbTimeout; });
    return static_cast<int>(std::count_if(t, trace.end(), [](const usbdouble::TraceEntry& e) {
      return e.call == "libusb_bulk_transfer" && (e.endpoint & 0x80) == 0;
    }));
  }

  // Starts the flow on its own thread once it waits for the finger; false
  // (the flow ended) when it never does.
  bool StartInFingerWait(const Flow& flow, std::thread* page, std::atomic<int>* result) {
    Prepare(flow.name);
    const size_t start = LogSize();
    *page = std::thread([this, result, name = std::string(flow.name)] { *result = Run(name); });
    if (WaitFor([&] { return InFingerWait(flow.start, start); })) return true;
    sim_->TimeOut();
    page->join();
    return false;
  }
  // The mouse answers again: the next operation runs, and nothing of the
  // stopped flow stays on the module (a feature the mouse could not be
  // asked to delete goes at this opening).
  void NextOperationRuns(const std::vector<std::pair<uint16_t, std::string>>& stored) {
    sim_->SetReplyOverride(nullptr);
    usbdouble::ClearFaults();
    EXPECT_FALSE(FPDevice()->isOpened());
    int count = -1;
    EXPECT_EQ(VkFpGetEnrollNum(&count), 0);
    EXPECT_EQ(Templates(), stored);
    sim_->Touch(kFinger);
    EXPECT_EQ(VkFpVerify(), 0);
  }

  std::string authRequest_;
  std::atomic<bool> stalled_{false};
};

class StalledMouse : public StallTest, public ::testing::WithParamInterface<std::tuple<Flow, Fault>> {};
class SilentMouseLeftAlone : public StallTest, public ::testing::WithParamInterface<Flow> {};

TEST_P(StalledMouse, ACancelEndsTheFlowWithoutWaitingForTheMouseAgain) {
  const Flow flow = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam());
  const auto stored = Templates();
  std::thread page;
  std::atomic<int> result{-1};
  ASSERT_TRUE(StartInFingerWait(flow, &page, &result)) << "the " << flow.name << " answered " << result.load();

  usbdouble::ClearTrace();
  if (fault == Fault::kAbortMissed) {
    StopAnsweringFrom(kCmdAbort, 1);
  } else {
    StopAnsweringFrom(kCmdPollFinger, fault == Fault::kSilent ? -1 : 1);
    ASSERT_TRUE(WaitFor([&] { return stalled_.load(); }));
  }

  // The daemon sends the cancel again while the operation runs; here
  // back to back, so that they would starve the operation's own calls.
  const auto cancelled = Clock::now();
  std::atomic<bool> ended{false};
  std::atomic<int> cancels{0};
  std::thread canceller([&] {
    while (!ended) {
      VkFpCancel();
      ++cancels;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the cancels
    }
  });
  page.join();
  const long took = MsSince(cancelled);
  ended = true;
  canceller.join();

  EXPECT_LT(took, kEndsWithinMs);
  EXPECT_EQ(result.load(), flow.cancelled);
  EXPECT_GT(cancels.load(), 0);
  // One wait ran out: the poll the mouse left unanswered (its own 2 s), or
  // the abort (1 s). Nothing waited a command's bound, and the mouse got
  // nothing after it.
  EXPECT_EQ(TimedOut(), std::vector<unsigned>{fault == Fault::kAbortMissed ? kAbortWait : kPollWait});
  EXPECT_EQ(usbdouble::GuardTrips(), 0u);
  EXPECT_EQ(SentAfterTheTimeOut(), 0) << "the mouse was asked again after it left a call unanswered";
  EXPECT_EQ(sim_->CommandLog().back().command, fault == Fault::kAbortMissed ? kCmdAbort : kCmdPollFinger);
  NextOperationRuns(stored);
}

// Left alone, the flow ends at the unanswered poll with the time-out or
// failure it reports, and asks the silent mouse nothing more.
TEST_P(SilentMouseLeftAlone, TheFlowEndsAtTheUnansweredPoll) {
  const Flow flow = GetParam();
  const auto stored = Templates();
  std::thread page;
  std::atomic<int> result{-1};
  ASSERT_TRUE(StartInFingerWait(flow, &page, &result)) << "the " << flow.name << " answered " << result.load();
  usbdouble::ClearTrace();
  const auto stalledAt = Clock::now();
  StopAnsweringFrom(kCmdPollFinger, -1);
  page.join();
  const long took = MsSince(stalledAt);

  EXPECT_LT(took, kEndsWithinMs);
  EXPECT_EQ(result.load(), flow.leftAlone);
  // The poll is asked once more, then nothing.
  EXPECT_EQ(TimedOut(), (std::vector<unsigned>{kPollWait, kPollWait}));
  EXPECT_EQ(usbdouble::GuardTrips(), 0u);
  EXPECT_EQ(SentAfterTheTimeOut(), 1) << "the mouse was asked more than the poll again";
  EXPECT_EQ(sim_->CommandLog().back().command, kCmdPollFinger);
  NextOperationRuns(stored);
}

// Left alone, a single missed reply of a poll is asked again and the flow
// goes on: the finger that touches then is matched.
class OnePollMissedLeftAlone : public StallTest, public ::testing::WithParamInterface<Flow> {};

TEST_P(OnePollMissedLeftAlone, ThePollIsAskedAgainAndTheFlowGoesOn) {
  const Flow flow = GetParam();
  std::thread page;
  std::atomic<int> result{-1};
  ASSERT_TRUE(StartInFingerWait(flow, &page, &result)) << "the " << flow.name << " answered " << result.load();
  usbdouble::ClearTrace();
  StopAnsweringFrom(kCmdPollFinger, 1);
  ASSERT_TRUE(WaitFor([&] { return stalled_.load(); }));
  sim_->Touch(std::string(flow.name) == "feature signature" ? kFeatureFinger : kFinger);
  page.join();
  // The feature signature's match goes on to the authenticator, which holds
  // no key for "bob" here: its refusal (5001) comes after the match.
  const bool signature = std::string(flow.name) == "feature signature";
  EXPECT_EQ(result.load(), signature ? 5001 : 0);
  if (signature) {
    EXPECT_EQ(sim_->CommandLog().back().command, kCmdFido);
  }
  EXPECT_EQ(TimedOut(), std::vector<unsigned>{kPollWait});
  EXPECT_EQ(usbdouble::GuardTrips(), 0u);
}

// Left alone, a single missed reply at the device's opening is asked again
// once (the opening runs again) and the flow goes on.
class OneOpeningReplyMissed : public StallTest, public ::testing::WithParamInterface<Flow> {};

TEST_P(OneOpeningReplyMissed, TheOpeningRunsAgainAndTheFlowGoesOn) {
  const Flow flow = GetParam();
  Prepare(flow.name);
  usbdouble::ClearTrace();
  StopAnsweringFrom(kCmdInfo, 1);
  sim_->Touch(std::string(flow.name) == "feature signature" ? kFeatureFinger : kFinger);
  const bool signature = std::string(flow.name) == "feature signature";
  const auto started = Clock::now();
  EXPECT_EQ(Run(flow.name), signature ? 5001 : 0);  // 5001: no key for "bob", after the match
  const long took = MsSince(started);
  sim_->Lift();
  EXPECT_TRUE(stalled_.load());
  // The opening's read waited its bound once, then the opening ran again.
  EXPECT_EQ(TimedOut().size(), 1u);
  EXPECT_GE(took, static_cast<long>(kCommandSeconds) * 1000 - kClockSlackMs);
  EXPECT_EQ(usbdouble::GuardTrips(), 0u);
}

// The mouse falls silent at a step other than the finger wait: the call
// after the match, or an opening of the device. Left alone, the flow ends
// once that call has waited its bound (an opening is tried once more);
// stopped by a cancel, the call ends without waiting it out and the flow
// never opens the device again. Then the next operation runs.
struct Step {
  const char* flow;
  const char* step;
  uint8_t command;  // the call that goes unanswered: the nth of this command from the start
  int nth;
  bool touch;       // the finger touches (the step comes after the match)
  bool cancel;
  int answer;
  size_t waits;     // left alone, the waits that run out the command bound:
                    // one, and an opening is tried once more
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.flow << " " << s.step << (s.cancel ? " cancel" : " alone"); }

const Step kSteps[] = {
    {"Reg", "after the match", kCmdFido, 3, true, true, 5002, 0},
    {"Reg", "after the match", kCmdFido, 3, true, false, 5011, 1},
    {"Auth", "after the match", kCmdFido, 2, true, true, 5002, 0},
    {"Auth", "after the match", kCmdFido, 2, true, false, 5011, 1},
    {"Reg", "second opening", kCmdInfo, 3, false, true, 5002, 0},
    {"Reg", "second opening", kCmdInfo, 3, false, false, 5011, 2},
    {"Auth", "second opening", kCmdInfo, 3, false, true, 5002, 0},
    {"Auth", "second opening", kCmdInfo, 3, false, false, 5011, 2},
    {"feature signature", "second opening", kCmdInfo, 3, true, true, 5101, 0},
    {"feature signature", "second opening", kCmdInfo, 3, true, false, 5011, 2},
    {"Reg", "first opening", kCmdInfo, 1, false, true, 5002, 0},
    {"Reg", "first opening", kCmdInfo, 1, false, false, 5011, 2},
    {"feature signature", "first opening", kCmdInfo, 1, false, true, 5101, 0},
    {"feature signature", "first opening", kCmdInfo, 1, false, false, 5011, 2},
    {"enrolment", "opening", kCmdInfo, 1, false, true, 5101, 0},
    {"enrolment", "opening", kCmdInfo, 1, false, false, 5011, 2},
    {"verification", "opening", kCmdInfo, 1, false, true, 5101, 0},
    {"verification", "opening", kCmdInfo, 1, false, false, 5011, 2},
};

class SilentStep : public StallTest, public ::testing::WithParamInterface<Step> {};

TEST_P(SilentStep, TheFlowEndsAtThatCallAndNeverOpensAgainWhenCancelled) {
  const Step step = GetParam();
  const auto stored = Templates();
  if (std::string(step.flow) == "Auth") Prepare(step.flow);
  usbdouble::ClearTrace();
  StopAnsweringFrom(step.command, -1, step.nth);
  if (step.touch) sim_->Touch(std::string(step.flow) == "feature signature" ? kFeatureFinger : kFinger);
  std::atomic<int> result{-1};
  std::atomic<bool> ended{false};
  // A cancelled flow meets the real bound, which the cancel must cut short;
  // one left alone the shortened one.
  if (step.cancel) VKPSDevice::SetCommandSecondsForTests(0);
  // The daemon's way: the flow runs with its own token, which the cancel
  // (or the page's leaving) marks once.
  const auto token = std::make_shared<vesk::cancel::CancelToken>();
  const auto started = Clock::now();
  std::thread page([&] {
    vesk::cancel::RunWithCancel(token, [&] { result = Run(step.flow); });
    ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return stalled_.load() || ended.load(); }));
  const auto stalledAt = Clock::now();
  if (step.cancel) token->Cancel();
  page.join();
  const long took = MsSince(stalledAt);
  if (step.touch) sim_->Lift();

  EXPECT_TRUE(stalled_.load()) << "the flow ended before the step";
  EXPECT_LT(took, kEndsWithinMs);
  EXPECT_EQ(result.load(), step.answer);
  if (!step.cancel) {
    // Each wait ran out its bound: counted from before the flow started.
    EXPECT_EQ(TimedOut().size(), step.waits);
    EXPECT_GE(MsSince(started), static_cast<long>(step.waits * kCommandSeconds) * 1000 - kClockSlackMs);
  }  // cancelled, it ended far below the real bound (kEndsWithinMs above)
  EXPECT_EQ(usbdouble::GuardTrips(), 0u);
  if (step.cancel) {
    EXPECT_EQ(SentAfterTheTimeOut(), 0) << "a cancelled flow asked the mouse again";
    EXPECT_EQ(VkFpEnrollStatus(), 5101) << "the polls read the cancel";
  }
  NextOperationRuns(stored);
}

std::string Bare(std::string name) {
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

std::string Name(const ::testing::TestParamInfo<StalledMouse::ParamType>& p) {
  static const char* const kFaults[] = {"Silent", "OnePollMissed", "AbortMissed"};
  return Bare(std::get<0>(p.param).name) + "_" + kFaults[static_cast<int>(std::get<1>(p.param))];
}

std::string FlowName(const ::testing::TestParamInfo<Flow>& p) { return Bare(p.param.name); }

INSTANTIATE_TEST_SUITE_P(EveryFlow, StalledMouse,
                         ::testing::Combine(::testing::ValuesIn(kFlows),
                                            ::testing::Values(Fault::kSilent, Fault::kOnePollMissed,
                                                              Fault::kAbortMissed)),
                         Name);

INSTANTIATE_TEST_SUITE_P(EveryFlow, SilentMouseLeftAlone, ::testing::ValuesIn(kFlows), FlowName);

const Flow kMatchingFlows[] = {kFlows[0], kFlows[1], kFlows[2], kFlows[6]};
INSTANTIATE_TEST_SUITE_P(MatchingFlows, OnePollMissedLeftAlone, ::testing::ValuesIn(kMatchingFlows), FlowName);
INSTANTIATE_TEST_SUITE_P(MatchingFlows, OneOpeningReplyMissed, ::testing::ValuesIn(kMatchingFlows), FlowName);

std::string StepName(const ::testing::TestParamInfo<Step>& p) {
  return Bare(p.param.flow) + "_" + Bare(p.param.step) + (p.param.cancel ? "_Cancelled" : "_LeftAlone");
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SilentStep, ::testing::ValuesIn(kSteps), StepName);

}  // namespace
}  // namespace vkfptest
