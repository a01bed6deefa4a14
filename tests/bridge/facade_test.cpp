// The facade's own behaviour: the USB probe, the status values and the
// device object's lifetime.
#include "BridgeFixture.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using namespace fpcode;

class FacadeTest : public SimTest {};

TEST_F(FacadeTest, ProbeFindsTheMouse) {
  int type = -1;
  EXPECT_EQ(GetFPDeviceType(&type), 0);
  EXPECT_EQ(type, 0);
  Plug();
  EXPECT_EQ(GetFPDeviceType(&type), 0);
  EXPECT_EQ(type, 2);
}

TEST_F(FacadeTest, DeviceObjectIsCreatedOnceAndReplaced) {
  FPDeviceInit();
  auto first = FPDevice();
  ASSERT_TRUE(first);
  FPDeviceInit();
  EXPECT_EQ(FPDevice(), first);  // an existing object stays
  FPDeviceUnInit();
  EXPECT_FALSE(FPDevice());
  EXPECT_EQ(first->deviceType(), 2);  // a holder keeps its copy alive
  EXPECT_FALSE(VKDevice::CreateInstance(1));
}

TEST_F(FacadeTest, StatusValuesAtLoadAndAfterAVerification) {
  EXPECT_EQ(getUserProcessStatus(), PROCESS_VERIFYING);
  EXPECT_EQ(getUserRetryCount(), 0);
  Plug();
  Store(12, kFinger, "index");
  ASSERT_EQ(OpenFPDevice(), 0);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_STARTED);  // an open starts from "started"
  sim_->Touch(kFinger);
  const unsigned char challenge[32] = {1, 2, 3};
  EXPECT_EQ(fingerOpt::fidoCertVerify(challenge), 0);
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), 12);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_OK);
  EXPECT_EQ(fingerOpt::getFingerRet(), 0);
  fingerOpt::SetProcessStatus(PROCESS_DONE);
  EXPECT_EQ(fingerOpt::GetProcessStatus(), PROCESS_DONE);
}

// The cancel marks the state and the operation's token; the abort is the
// operation's own thread's to send (its loop reads the token), never the
// cancelling thread's.
TEST_F(FacadeTest, CancelMarksTheStateAndNeedsAConnection) {
  Plug();
  fingerOpt::fingerCancel();  // closed: nothing happens
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_STARTED);
  EXPECT_FALSE(OperationCancelled());
  ASSERT_EQ(OpenFPDevice(), 0);
  const size_t before = LogSize();
  fingerOpt::fingerCancel();
  EXPECT_FALSE(Sent(kCmdAbort, before));
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_CANCELED);
  EXPECT_TRUE(OperationCancelled());
  // The loop of the operation so cancelled sends the abort at its start.
  const unsigned char challenge[32] = {};
  EXPECT_EQ(FPDevice()->VerifyFingerPrint(challenge, 32), kUserCancel);
  EXPECT_TRUE(Sent(kCmdAbort, before));
}

}  // namespace
}  // namespace bridgetest
