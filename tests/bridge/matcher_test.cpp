// The user verification matcher on the simulated mouse: up to five touches
// bound to the final challenge, with the process status and retry count
// that the public API reports.
#include "BridgeFixture.h"
#include "uafcore/authenticator/IMatcher.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using vesk::asmsdk::IMatcher;
using namespace fpcode;

class MatcherTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Plug();
    Store(10, kOtherFinger, "thumb");
    Store(14, kFinger, "index");
    ASSERT_EQ(AKInit(), 0);
    for (size_t i = 0; i < challenge_.size(); ++i) challenge_[i] = static_cast<unsigned char>(0x40 + i);
  }
  void Mismatches(int n) {
    for (int i = 0; i < n; ++i) {
      sim_->WrongFinger();
      sim_->Lift();
    }
  }

  IMatcher matcher_;
  std::vector<unsigned char> challenge_ = std::vector<unsigned char>(32);
};

TEST_F(MatcherTest, MatchAtTheFirstTouch) {
  sim_->Touch(kFinger);
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::SUCCESS);
  EXPECT_EQ(getUserProcessStatus(), PROCESS_DONE);
  EXPECT_EQ(getUserRetryCount(), 0);
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), 14);
  EXPECT_EQ(sim_->SelfData(), Bytes(challenge_.begin(), challenge_.end()));  // bound to the challenge
}

TEST_F(MatcherTest, MismatchesThenAMatch) {
  Mismatches(2);
  sim_->Touch(kFinger);
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::SUCCESS);
  EXPECT_EQ(getUserRetryCount(), 2);
  EXPECT_EQ(getUserProcessStatus(), PROCESS_DONE);
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), 14);
  EXPECT_FALSE(OperationCancelled());
}

TEST_F(MatcherTest, FiveMismatchesEndTheVerification) {
  Mismatches(6);
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::NO_MATCH);
  EXPECT_EQ(getUserRetryCount(), 5);
  EXPECT_EQ(getUserProcessStatus(), PROCESS_RETRYING);
  EXPECT_TRUE(OperationCancelled());
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), 0);
  EXPECT_EQ(sim_->PendingEvents(), 3u);  // the sixth touch was never asked for
}

TEST_F(MatcherTest, BadImageEndsAtOnce) {
  sim_->BadImage();
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::BAD_IMAGE);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_BAD_IMAGE);
}

TEST_F(MatcherTest, ModuleTimeOut) {
  Mismatches(1);
  sim_->TimeOut();
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::TIMEOUT);
  EXPECT_EQ(getUserRetryCount(), 1);
}

TEST_F(MatcherTest, NoTouchWithinTheLimit) {
  verifyTimeOut = 1;
  const size_t before = LogSize();
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::TIMEOUT);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_TIMEOUT);
  EXPECT_EQ(sim_->CommandLog().back().command, kCmdAbort);
  EXPECT_TRUE(Sent(kCmdVerifyRange, before));
}

// A device that is not there is the device's failure ("no device", 5011),
// never a finger's.
TEST_F(MatcherTest, ClosedDeviceIsAFailure) {
  AKUnInit();
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::DEVICE_FAILED);
}

TEST_F(MatcherTest, ChallengeOfAnotherSizeIsRefused) {
  const size_t before = LogSize();
  EXPECT_EQ(matcher_.verify(std::vector<unsigned char>(31)), IMatcher::FAILURE);
  EXPECT_EQ(matcher_.verify(std::vector<unsigned char>()), IMatcher::FAILURE);
  EXPECT_EQ(LogSize(), before);
}

TEST_F(MatcherTest, EnrolledAnswersFromTheOrdinaryRange) {
  EXPECT_EQ(matcher_.isUserEnrolled(), 1);
  ASSERT_EQ(fingerOpt::fingerUserRemoveAll(), 0);
  EXPECT_EQ(matcher_.isUserEnrolled(), 0);
  FPDeviceUnInit();
  EXPECT_EQ(matcher_.isUserEnrolled(), 0);
}

// A cancel that comes with the match (during the poll that reads it) wins
// over the match: the verification ends cancelled, so nothing is signed.
TEST_F(MatcherTest, ACancelDuringTheMatchingPollWinsOverTheMatch) {
  sim_->Touch(kFinger);
  sim_->SetReplyOverride([](uint8_t cmd, const fpsim::Bytes&, uint8_t*, fpsim::Bytes*) {
    if (cmd == kCmdPoll) CancelOperation();
    return false;
  });
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::CANCELED);
  sim_->SetReplyOverride(nullptr);
  EXPECT_EQ(FPDevice()->GetLastVerifyID(), 14);  // the device did match
  EXPECT_NE(getUserProcessStatus(), PROCESS_DONE);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_CANCELED);
}

// The token is put in where the operation starts, not by the matcher: a
// cancel that came before the wait ends it before the finger is asked for.
TEST_F(MatcherTest, CancelPostedBeforeTheWaitIsKept) {
  CancelOperation();
  const size_t before = LogSize();
  EXPECT_EQ(matcher_.verify(challenge_), IMatcher::CANCELED);
  EXPECT_FALSE(Sent(kCmdPoll, before));
  EXPECT_EQ(getUserRetryCount(), 0);
}

TEST_F(MatcherTest, VerificationWithCancelAlreadySetStopsAtTheFirstPoll) {
  // The device loop itself.
  CancelOperation();
  const size_t before = LogSize();
  EXPECT_EQ(FPDevice()->VerifyFingerPrint(challenge_.data(), 32), kUserCancel);
  EXPECT_FALSE(Sent(kCmdPoll, before));
  EXPECT_TRUE(Sent(kCmdAbort, before));
  EXPECT_EQ(FPDevice()->GetLastVerifyID(), 0);
}

}  // namespace
}  // namespace bridgetest
