// The dispatcher's stop: the order of its two steps, and a mouse that
// answers nothing never holding it up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OpsTestSupport.h"

namespace {

using namespace opstest;
using std::chrono::milliseconds;
using Ending = uafhost::IOperationDispatcher::Ending;
using Clock = std::chrono::steady_clock;

// The stop's time for a finger operation's call, short: a silent mouse's
// call is given up on soon.
Clock::time_point SoonAfterNow() { return Clock::now() + milliseconds(50); }

constexpr char kUserCancel[] = "User cancel operation!";

// A Reg sent while its library call is held as the case set it up, and the
// stop once the call was reached: the Reg's answer, or none when the call
// was never reached (the stop still ends the Reg, so nothing is left).
// grace: the time the stop gives the finger operation's call.
std::optional<std::string> RegThroughTheStop(CFidoUafFactory& factory, milliseconds grace) {
  std::string answer;
  std::thread page([&] { answer = factory.Run(UafDoc("Reg")); });
  const bool reached = fakevkfp::WaitUntilHeld("VkFpCoreProcess");
  factory.Stop(Clock::now() + grace);
  page.join();
  if (!reached) return std::nullopt;
  return answer;
}

// The stop closes the dispatch lock before it cancels: a holder the cancel
// lets go would otherwise hand the device to a request waiting in line.
// Seen where the stop cancels: a device request then is refused at once
// and never reaches the library.
TEST_F(OpsTest, StopClosesTheLockBeforeItCancels) {
  std::string during;
  factory.ObserveStopCancel([&] { during = factory.Run(Doc("getDevicesState", "00")); });
  factory.Stop(SoonAfterNow());
  EXPECT_EQ(during, Own(5015, kBusy));
  EXPECT_EQ(fakevkfp::Calls("VkFpCheckState"), 0);
}

// A mouse that answers nothing: the finger operation's library call never
// returns, whatever its token says. The stop waits only until the time it
// was given; the page gets its cancel code in its usual shape, the call runs
// on in the library, and what it writes when it returns at last is its
// own, never the answered request's. The answer the request set for the
// stop to write itself, should its worker not get the CPU in time, is that
// same answer.
TEST(DispatcherStop, AFingerOperationOnASilentMouseIsAnsweredItsCancelCode) {
  struct Row {
    const char* what;
    const char* held;  // the library call the mouse leaves unanswered
    std::string document;
    std::string answer;
  };
  const std::string pubAuth = Doc("fpPubAuth", "00",
                                  R"({"userName":"alice","uafRequest":{"challenge":"Q0g","serverData":"SD",)"
                                  R"("fpData":["e1"]}})");
  const std::vector<Row> rows = {
      {"a Reg", "VkFpCoreProcess", UafDoc("Reg"), Common(5002, kUserCancel)},
      {"an Auth", "VkFpCoreProcess", UafDoc("Auth"), Common(5002, kUserCancel)},
      {"an fpPubReg", "VkFpPubRegister", Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"),
       Own(5002, kUserCancel)},
      {"an fpPubAuth", "VkFpPubSign", pubAuth, Own(5101, kUserCancel)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fakevkfp::Reset();
    fakevkfp::SetOutput("VkFpCoreProcess", "[]");
    fakevkfp::SetOutput("VkFpPubRegister", "ASSERTION");
    fakevkfp::SetOutput("VkFpPubDecData", "F:");
    fakevkfp::SetOutput("VkFpPubSign", "SIGNED");
    fakevkfp::Hold(row.held);
    CFidoUafFactory factory;
    std::string answer;
    std::atomic<bool> answered{false};
    std::string stopAnswer;  // set on the page's thread, read after its join
    const uafhost::RequestContext context{0, {}, [&](const std::string& text) { stopAnswer = text; }};
    std::thread page([&] {
      answer = factory.Run(row.document, context);
      answered = true;
    });
    ASSERT_TRUE(fakevkfp::WaitUntilHeld(row.held));
    factory.Stop(SoonAfterNow());
    // Answered while the call is still held, its token marked.
    const bool inTime = WaitUntil([&] { return answered.load(); });
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(factory.LibraryCallsRunning());
    EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
    fakevkfp::Release(row.held);
    page.join();
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(stopAnswer, row.answer);
    // The call returns into a record of its own.
    EXPECT_TRUE(WaitUntil([&] { return !factory.LibraryCallsRunning(); }));
    EXPECT_EQ(fakevkfp::Calls(row.held), 1);
    ASSERT_TRUE(WaitEnrollIdle());
  }
}

// The enrolment thread the same way: it ends cancelled (the polls read
// 5101), holding nothing, while its call runs on in the library.
TEST(DispatcherStop, AnEnrolmentOnASilentMouseEndsCancelled) {
  fakevkfp::Reset();
  fakevkfp::Hold("VkFpEnroll");
  CFidoUafFactory factory;
  EXPECT_EQ(factory.Run(Doc("fpEnroll", "00", R"({"aliasName":"thumb"})")), Common(5000, kOk));
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll"));
  factory.Stop(SoonAfterNow());
  // The stop waits for the enrolment thread, not for its call.
  EXPECT_EQ(factory.End(std::chrono::steady_clock::now() + std::chrono::seconds(10)), Ending::kCallsLeftRunning);
  EXPECT_FALSE(CInfo::GetEnrollStart());
  EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00")), Common(5101, kUserCancel));
  EXPECT_TRUE(factory.LibraryCallsRunning());
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  fakevkfp::Release("VkFpEnroll");
  EXPECT_TRUE(WaitUntil([&] { return !factory.LibraryCallsRunning(); }));
  EXPECT_EQ(factory.End(std::chrono::steady_clock::now() + std::chrono::seconds(10)), Ending::kEnded);
  EXPECT_EQ(fakevkfp::Args("VkFpEnroll")[0], "thumb");
}

// A mouse that answers the cancel: the library's own answer, within the
// stop's time, and nothing left running.
TEST(DispatcherStop, AFingerOperationThatEndsOnTheCancelAnswersAsTheLibrarySays) {
  fakevkfp::Reset();
  fakevkfp::HoldUntilCancel("VkFpCoreProcess", 5002);
  CFidoUafFactory factory;
  const std::optional<std::string> answer = RegThroughTheStop(factory, std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value()) << "the Reg never reached the library";
  EXPECT_EQ(*answer, Common(5002, kUserCancel));
  EXPECT_EQ(factory.End(std::chrono::steady_clock::now() + std::chrono::seconds(10)), Ending::kEnded);
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0);
}

// The library's teardown closes the device, which talks to it: a mouse
// that answers nothing holds it. The stop waits for it only until its
// time, and says so; the library is ended once, whatever the waits.
TEST(DispatcherStop, TheLibrarysTeardownIsWaitedForOnlyUntilTheStopsTime) {
  fakevkfp::Reset();
  fakevkfp::Hold("VkFpFuncUnInit");
  {
    CFidoUafFactory factory;
    factory.Stop(SoonAfterNow());
    const auto until = std::chrono::steady_clock::now() + milliseconds(200);
    EXPECT_EQ(factory.End(until), Ending::kTeardownLeftRunning);
    EXPECT_GE(std::chrono::steady_clock::now(), until);
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpFuncUnInit"));
    // Asked again, it still runs: not started a second time.
    EXPECT_EQ(factory.End(std::chrono::steady_clock::now()), Ending::kTeardownLeftRunning);
    fakevkfp::Release("VkFpFuncUnInit");
    EXPECT_EQ(factory.End(std::chrono::steady_clock::now() + std::chrono::seconds(10)), Ending::kEnded);
  }
  // The factory's end runs no second teardown.
  EXPECT_EQ(fakevkfp::Calls("VkFpFuncUnInit"), 1);
}

// A call the stop left running: the library is not ended under it.
TEST(DispatcherStop, NoTeardownWhileACallTheStopLeftStillRuns) {
  fakevkfp::Reset();
  fakevkfp::Hold("VkFpCoreProcess");
  {
    CFidoUafFactory factory;
    const std::optional<std::string> answer = RegThroughTheStop(factory, milliseconds(50));
    ASSERT_TRUE(answer.has_value()) << "the Reg never reached the library";
    EXPECT_EQ(*answer, Common(5002, kUserCancel));
    EXPECT_EQ(factory.End(std::chrono::steady_clock::now() + std::chrono::seconds(10)), Ending::kCallsLeftRunning);
    EXPECT_EQ(fakevkfp::Calls("VkFpFuncUnInit"), 0);
    fakevkfp::Release("VkFpCoreProcess");
    EXPECT_TRUE(WaitUntil([&] { return !factory.LibraryCallsRunning(); }));
  }
  EXPECT_EQ(fakevkfp::Calls("VkFpFuncUnInit"), 1);
}

}  // namespace
