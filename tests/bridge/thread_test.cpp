// Cancel, unplug and device replacement from other threads while a loop
// polls the simulated mouse. Built also with ThreadSanitizer.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BridgeFixture.h"
#include "uafcore/authenticator/IMatcher.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using vesk::asmsdk::IMatcher;
using namespace fpcode;

class ThreadTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Plug();
    Store(10, kFinger, "index");
    ASSERT_EQ(AKInit(), 0);
  }
  // What the library's cancel request does.
  static void CancelRequest() {
    CancelOperation();
    fingerOpt::fingerCancel();
  }
};

TEST_F(ThreadTest, CancelFromAnotherThreadEndsAVerification) {
  const size_t before = LogSize();
  std::atomic<int> result{-1};
  std::thread verifier([&]() {
    IMatcher matcher;
    result = matcher.verify(std::vector<unsigned char>(32, 0x11));
  });
  ASSERT_TRUE(WaitForPoll(before));
  // Status reads run beside the loop without any lock.
  EXPECT_EQ(getUserProcessStatus(), PROCESS_VERIFYING);
  CancelRequest();
  verifier.join();
  EXPECT_EQ(result.load(), IMatcher::CANCELED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_CANCELED);
  EXPECT_TRUE(Sent(kCmdAbort, before));
}

TEST_F(ThreadTest, CancelDuringTheThirdTry) {
  for (int i = 0; i < 2; ++i) {
    sim_->WrongFinger();
    sim_->Lift();
  }
  std::atomic<int> result{-1};
  std::thread verifier([&]() {
    IMatcher matcher;
    result = matcher.verify(std::vector<unsigned char>(32, 0x22));
  });
  for (int i = 0; i < 1000 && getUserRetryCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(getUserRetryCount(), 2);
  CancelRequest();
  verifier.join();
  EXPECT_EQ(result.load(), IMatcher::CANCELED);
}

TEST_F(ThreadTest, CancelFromAnotherThreadEndsAnEnrolment) {
  sim_->Touch(kOtherFinger);  // the duplicate check
  sim_->Lift();
  sim_->Press(kOtherFinger);
  std::atomic<int> result{-1};
  std::thread enroller([&]() { result = fingerOpt::fingerUserEnroll(reinterpret_cast<const unsigned char*>("x"), 1); });
  for (int i = 0; i < 1000 && !Sent(kCmdEnroll); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(WaitForPoll(LogSize()));
  CancelRequest();
  enroller.join();
  EXPECT_EQ(result.load(), FP_STATUS_CANCELED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_CANCELED);
  EXPECT_EQ(Templates().size(), 1u);
}

TEST_F(ThreadTest, UnplugDuringAPollFailsAndALaterOpenWorks) {
  const size_t before = LogSize();
  std::atomic<int> result{-1};
  auto dev = FPDevice();
  std::thread verifier([&]() {
    const unsigned char challenge[32] = {};
    result = dev->VerifyFingerPrint(challenge, 32);
  });
  ASSERT_TRUE(WaitForPoll(before));
  sim_->Unplug();
  verifier.join();
  EXPECT_NE(result.load(), 0);
  EXPECT_NE(result.load(), -1);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_FAILED);
  EXPECT_NE(static_cast<VKPSDevice&>(*dev).fingerState(), kStarted);

  AKUnInit();
  sim_->Plug();
  ASSERT_EQ(AKInit(), 0);
  sim_->Touch(kFinger);
  EXPECT_EQ(IMatcher().verify(std::vector<unsigned char>(32)), IMatcher::SUCCESS);
}

TEST_F(ThreadTest, CancelAndStatusReadsWhileTheDeviceObjectIsReplaced) {
  AKUnInit();
  std::atomic<bool> stop{false};
  std::thread reader([&]() {
    while (!stop) {
      fingerOpt::fingerCancel();
      getUserEnrollStatus();
      getUserProcessStatus();
      fingerOpt::GetFpVerifyID();
    }
  });
  for (int i = 0; i < 20; ++i) {
    FPDeviceUnInit();
    FPDeviceInit();
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(FPDevice());
}

TEST_F(ThreadTest, CancelLandsBetweenPollsOfAnOpenDevice) {
  // A reader thread keeps cancelling while verifications start and end,
  // each an operation of its own.
  std::atomic<bool> stop{false};
  std::thread canceller([&]() {
    while (!stop) {
      fingerOpt::fingerCancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the cancels
    }
  });
  for (int i = 0; i < 5; ++i) {
    sim_->Lift();
    sim_->Touch(kFinger);
    BeginOperation();
    const unsigned char challenge[32] = {};
    const int ret = FPDevice()->VerifyFingerPrint(challenge, 32);
    // Done, or cancelled by the loop that read the mark (never a device
    // state an abort from the cancelling thread would leave).
    EXPECT_TRUE(ret == 0 || ret == kUserCancel) << std::hex << ret;
  }
  stop = true;
  canceller.join();
}

// A cancel while a device call holds the connection (a poll the module
// has not answered yet) returns at once; the abort goes out after that
// call, from the thread that made it, bounded by the module's 1 s.
TEST_F(FakeTest, ACancelNeverWaitsForTheCallUnderWay) {
  api_->verifyStates = {0x8000001E};  // the duplicate check: no enrolled finger matches
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  api_->beforeEnrollPoll = [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (held) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  std::atomic<int> result{0};
  std::thread enrol([&] {
    const unsigned char alias[] = {'c'};
    result = dev.EnrollFingerPrint(alias, 1);
  });
  int abortsBefore = 0;
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    abortsBefore = api_->aborts;
  }
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool returned = false;
  std::thread cancel([&] {
    CancelOperation();  // what the library's cancel request does
    dev.CancelFingerPrint();
    std::lock_guard<std::mutex> lock(doneMu);
    returned = true;
    doneCv.notify_all();
  });
  bool atOnce = false;
  {
    std::unique_lock<std::mutex> lock(doneMu);
    atOnce = doneCv.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
  }
  EXPECT_TRUE(atOnce) << "the cancel waited for the poll under way";
  EXPECT_EQ(dev.GetFingerStatus(), FP_STATUS_CANCELED);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(api_->aborts, abortsBefore);  // nothing sent beside the poll
    release = true;
  }
  cv.notify_all();
  enrol.join();
  cancel.join();
  EXPECT_EQ(result.load(), kUserCancel);
  EXPECT_GT(api_->aborts, abortsBefore);
  for (const FingerDevCallContext& c : api_->abortContexts) EXPECT_EQ(c.timeoutMs, 1000u);
}

}  // namespace
}  // namespace bridgetest
