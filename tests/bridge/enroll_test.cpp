// Enrolment through the facade on the simulated mouse.
#include "BridgeFixture.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using namespace fpcode;

// Enrols fingers through the facade and the device object and follows the order of an enrolment:
// the arguments, the name and the room in the store, then a verification that looks for a finger
// already enrolled, then the captures. Touches are queued in the simulator beforehand because the
// call blocks until the enrolment ends. The facade returns only a general failure for most
// refusals, so the tests read the reason from the status afterwards. The command log shows how far
// an enrolment got before it stopped.
class EnrollTest : public SimTest {
 protected:
  int Enroll(const std::string& alias) {
    return fingerOpt::fingerUserEnroll(reinterpret_cast<const unsigned char*>(alias.data()),
                                       static_cast<int>(alias.size()));
  }
};

TEST_F(EnrollTest, EnrolsIntoTheFirstFreeIndexUnderItsAlias) {
  Plug();
  Store(10, kOtherFinger, "thumb");
  Store(11, 9, "ring");
  // With 10, 11 and 13 taken, the first free index is the gap at 12, not 14.
  Store(13, 5, "little");
  ASSERT_EQ(OpenFPDevice(), 0);
  QueueEnrollment(kFinger);
  EXPECT_EQ(Enroll("left index"), 0);
  EXPECT_EQ(getUserEnrollStatus(), 0);
  bool found = false;
  for (const auto& t : sim_->Templates()) {
    if (t.index == 12) {
      found = true;
      EXPECT_EQ(t.name, "left index");
      EXPECT_EQ(t.finger, kFinger);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(EnrollTest, ExistingNameIsRefusedBeforeTheSensor) {
  Plug();
  Store(10, kOtherFinger, "left");
  ASSERT_EQ(OpenFPDevice(), 0);
  // Marks the log's end, so that Sent looks only at commands of this enrolment and not at those of
  // the opening.
  const size_t before = LogSize();
  EXPECT_EQ(Enroll("left"), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_NAME_EXISTED);
  EXPECT_FALSE(Sent(kCmdVerifyRange, before));
  EXPECT_FALSE(Sent(kCmdEnroll, before));
}

TEST_F(EnrollTest, EnrolledFingerIsRefusedAfterOneTouch) {
  Plug();
  Store(10, kFinger, "left");
  ASSERT_EQ(OpenFPDevice(), 0);
  // This single touch is consumed by the duplicate check, whose match ends the enrolment before
  // any capture.
  sim_->Touch(kFinger);
  const size_t before = LogSize();
  EXPECT_EQ(Enroll("right"), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_DATA_EXISTED);
  EXPECT_TRUE(Sent(kCmdVerifyRange, before));
  EXPECT_FALSE(Sent(kCmdEnroll, before));
}

TEST_F(EnrollTest, FullStoreIsRefused) {
  // A capacity of 12 leaves 10 and 11 as the only ordinary indexes, and both are filled below.
  Plug(WithCapacity(12));
  Store(10, kOtherFinger, "a");
  Store(11, 9, "b");
  ASSERT_EQ(OpenFPDevice(), 0);
  const size_t before = LogSize();
  EXPECT_EQ(Enroll("c"), FP_STATUS_FAILED);
  EXPECT_EQ(FPDevice()->GetFingerStatus(), FP_STATUS_FAILED);  // storage full
  // The service state above is only the general failure; fingerState keeps the device code that
  // tells a full store apart.
  EXPECT_EQ(static_cast<VKPSDevice&>(*FPDevice()).fingerState(), kStorageFull);
  EXPECT_FALSE(Sent(kCmdEnroll, before));
}

TEST_F(EnrollTest, DeviceWithoutOrdinaryRangeIsRefused) {
  // The last index of a store of 10 is 9, just below the first ordinary one, so neither enrolment
  // nor verification has a range to work on.
  Plug(WithCapacity(10));
  ASSERT_EQ(OpenFPDevice(), 0);
  const size_t before = LogSize();
  EXPECT_EQ(Enroll("a"), FP_STATUS_MAXCOUNT);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_MAXCOUNT);
  const unsigned char zeros[32] = {};
  EXPECT_EQ(FPDevice()->VerifyFingerPrint(zeros, 32), kArgumentBad);
  EXPECT_FALSE(Sent(kCmdVerifyRange, before));
  EXPECT_FALSE(Sent(kCmdEnroll, before));
}

TEST_F(EnrollTest, FeatureSlotsAreNeverHandedOut) {
  Plug(WithCapacity(64));
  std::vector<uint16_t> used;
  // Fills 10 to 55, everything below the feature slots.
  for (uint16_t i = 10; i < 56; ++i) Store(i, 100 + i, "f" + std::to_string(i));
  ASSERT_EQ(OpenFPDevice(), 0);
  uint32_t next = 0;
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  ASSERT_EQ(dev.GetNextEnrolledIndex(&next), 0);
  // 56 to 58 are free but reserved, so the search goes on to 59.
  EXPECT_EQ(next, 59u);
  for (uint16_t i = 59; i < 64; ++i) Store(i, 100 + i, "g" + std::to_string(i));
  // With 59 to 63 filled as well the store counts as full, although the three reserved slots are
  // still empty.
  EXPECT_EQ(dev.GetNextEnrolledIndex(&next), kStorageFull);
}

TEST_F(EnrollTest, NextIndexSkipsUsedOnes) {
  Plug(WithCapacity(20));
  Store(10, 1, "a");
  Store(11, 2, "b");
  Store(13, 3, "c");
  ASSERT_EQ(OpenFPDevice(), 0);
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  uint32_t next = 0;
  ASSERT_EQ(dev.GetNextEnrolledIndex(&next), 0);
  EXPECT_EQ(next, 12u);
  // Takes the remaining indexes up to 19, the last one in a store of 20.
  for (uint16_t i = 12; i < 20; ++i) Store(i, 50 + i, "x");
  EXPECT_EQ(dev.GetNextEnrolledIndex(&next), kStorageFull);
}

TEST_F(EnrollTest, AliasThatDoesNotFitIsRefused) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  auto dev = FPDevice();
  const std::string tooLong(95, 'n');
  EXPECT_EQ(dev->EnrollFingerPrint(reinterpret_cast<const unsigned char*>(tooLong.data()), 95), kArgumentBad);
  // A zero inside the alias is refused although the length is given; read as a zero-terminated
  // name it would shrink to "a".
  const unsigned char embedded[] = {'a', 0, 'b'};
  EXPECT_EQ(dev->EnrollFingerPrint(embedded, 3), kArgumentBad);
  EXPECT_EQ(dev->EnrollFingerPrint(nullptr, 3), kArgumentBad);
  EXPECT_EQ(dev->EnrollFingerPrint(embedded, 0), kArgumentBad);
  // A refused argument also sets the status, so it does not keep the value left by the opening.
  EXPECT_EQ(dev->GetFingerStatus(), FP_STATUS_FAILED);
}

TEST_F(EnrollTest, CancelBeforeThePollAbortsTheEnrolment) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  sim_->Touch(kFinger);  // the duplicate check
  sim_->Lift();
  // The cancel request arrives while the enrolment is being started.
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  CancelOperation();
  const size_t before = LogSize();
  const unsigned char alias[] = {'x'};
  // The duplicate check sees the flag first and ends the enrolment.
  EXPECT_EQ(dev.EnrollFingerPrint(alias, 1), kUserCancel);
  EXPECT_EQ(dev.GetFingerStatus(), FP_STATUS_CANCELED);
  // The abort goes out although no enrolment command was sent, because the duplicate check is an
  // operation of its own.
  EXPECT_TRUE(Sent(kCmdAbort, before));
  EXPECT_FALSE(Sent(kCmdEnroll, before));
}

TEST_F(EnrollTest, StorageErrorDuringCapturesEndsItAsAFailure) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  // Touch and lift serve the duplicate check. The press that follows belongs to the captures, so
  // the injected error strikes after the enrolment command has been sent.
  sim_->Touch(kFinger);
  sim_->Lift();
  sim_->Press(kFinger);
  sim_->InjectStatus(fpsim::status::kStorage);
  const size_t before = LogSize();
  const unsigned char alias[] = {'x'};
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  const int ret = dev.EnrollFingerPrint(alias, 1);
  EXPECT_NE(ret, 0);
  // The object returns the device code itself, the same value it keeps as its state.
  EXPECT_EQ(dev.fingerState(), ret);
  EXPECT_EQ(dev.GetFingerStatus(), FP_STATUS_FAILED);
  EXPECT_TRUE(Sent(kCmdEnroll, before));
  EXPECT_EQ(sim_->CommandLog().back().command, kCmdAbort);  // aborted after the failure
  EXPECT_TRUE(Templates().empty());
}

TEST_F(EnrollTest, ModuleTimeOutEndsTheEnrolment) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  sim_->Touch(kFinger);
  sim_->Lift();
  sim_->Press(kFinger);
  // Queued behind a press, so the time-out falls in the captures and not in the duplicate check.
  sim_->TimeOut();
  EXPECT_EQ(fingerOpt::fingerUserEnroll(reinterpret_cast<const unsigned char*>("x"), 1), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_TIMEOUT);
}

// The module's own time-out answers at once (EA): a mouse that answers,
// not one that stopped answering, so the enrolment's calls go on: after a
// duplicate check it ended, the enrolment runs; after an enrolment it
// ended, the abort is still sent.
TEST_F(EnrollTest, ModuleTimeOutIsNoSilentMouse) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  // A duplicate check that times out does not stop the enrolment; it goes on to the captures as if
  // no match was found.
  sim_->TimeOut();  // ends the duplicate check
  for (int i = 0; i < 5; ++i) sim_->Press(kFinger);
  EXPECT_EQ(Enroll("after a time-out"), 0);
  EXPECT_EQ(Templates().size(), 1u);

  // Takes the finger of the last capture off the sensor before the next enrolment's events are
  // queued.
  sim_->Lift();
  sim_->Touch(kOtherFinger);  // the duplicate check: no match
  sim_->Lift();
  sim_->TimeOut();  // ends the enrolment
  const size_t before = LogSize();
  EXPECT_EQ(Enroll("timed out"), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_TIMEOUT);
  EXPECT_TRUE(Sent(kCmdEnroll, before));
  EXPECT_EQ(sim_->CommandLog().back().command, kCmdAbort);
}

TEST_F(EnrollTest, NoTouchWithinTheLimitTimesOut) {
  Plug();
  ASSERT_EQ(OpenFPDevice(), 0);
  // Both limits are cut to one second so that the test does not sit out the normal waits.
  enrollTimeOut = 1;
  verifyTimeOut = 1;
  const size_t before = LogSize();
  EXPECT_EQ(fingerOpt::fingerUserEnroll(reinterpret_cast<const unsigned char*>("x"), 1), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_TIMEOUT);
  EXPECT_EQ(static_cast<VKPSDevice&>(*FPDevice()).fingerState(), kEnrollTimeout);
  EXPECT_TRUE(Sent(kCmdAbort, before));
}

TEST_F(EnrollTest, WithoutConnectionOrObject) {
  Plug();
  // The mouse is plugged in but was not opened, which gives the same code as no mouse at all.
  EXPECT_EQ(FPDevice()->EnrollFingerPrint(reinterpret_cast<const unsigned char*>("x"), 1), kNoDevice);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_FAILED);
  FPDeviceUnInit();
  EXPECT_EQ(fingerOpt::fingerUserEnroll(reinterpret_cast<const unsigned char*>("x"), 1), FP_STATUS_FAILED);
}

}  // namespace
}  // namespace bridgetest
