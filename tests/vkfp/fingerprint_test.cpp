// The direct fingerprint operations of the exported API on the simulated
// mouse: each opens the device, runs, closes it and maps its outcome.
#include <cstring>
#include <string>

#include "VkFpFixture.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace vkfptest {
namespace {

TEST_F(VkFpTest, CheckStateOpensAndClosesTheDevice) {
  EXPECT_EQ(VkFpCheckState(), 5011);
  Plug();
  EXPECT_EQ(VkFpCheckState(), 0);
  EXPECT_EQ(VkFpCheckState(), 0);  // closed again each time
}

TEST_F(VkFpTest, EnrolmentListsTheFingerUnderItsAlias) {
  Plug();
  Store(10, kOtherFinger, "thumb");
  QueueEnrollment(kFinger);
  ASSERT_EQ(Enroll("left index"), 0);
  EXPECT_EQ(VkFpEnrollStatus(), 0);

  int count = -1;
  ASSERT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(count, 2);
  finger_list_info list[kVkFpFingerListCount] = {};
  ASSERT_EQ(VkFpGetFpInfo(list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].index, 10u);
  EXPECT_STREQ(list[0].name, "thumb");
  EXPECT_EQ(list[1].index, 11u);
  EXPECT_EQ(list[1].nameLen, 10u);
  EXPECT_STREQ(list[1].name, "left index");
}

TEST_F(VkFpTest, AliasOfTheDeviceLimitIsEnrolledWhole) {
  Plug();
  const std::string alias(kVkFpAliasMax, 'a');
  QueueEnrollment(kFinger);
  ASSERT_EQ(Enroll(alias), 0);
  ASSERT_EQ(Templates().size(), 1u);
  EXPECT_EQ(Templates()[0].second, alias);
}

// Refused before the device is opened; the enrolment state is final, not
// "started", and another running operation is left alone.
TEST_F(VkFpTest, AliasOutsideTheLimitIsRefusedBeforeTheSensor) {
  Plug();
  struct Case {
    const char* name;
    std::string alias;
    int length;
  };
  const std::string longAlias(kVkFpAliasMax + 1, 'a');
  const Case cases[] = {
      {"one byte too long", longAlias, static_cast<int>(longAlias.size())},
      {"empty", "x", 0},
      {"negative length", "x", -1},
  };
  for (const Case& c : cases) {
    const size_t before = LogSize();
    EXPECT_EQ(VkFpEnroll(c.alias.data(), c.length), 5023) << c.name;
    EXPECT_EQ(LogSize(), before) << c.name;
    EXPECT_EQ(VkFpEnrollStatus(), 5023) << c.name;
  }
  EXPECT_TRUE(Templates().empty());
}

TEST_F(VkFpTest, EnrolmentFailuresAndTheirStates) {
  EXPECT_EQ(Enroll("left"), 5011);  // nothing plugged
  Plug();
  Store(10, kOtherFinger, "left");
  EXPECT_EQ(Enroll("left"), 5023);
  EXPECT_EQ(VkFpEnrollStatus(), 5107);  // the alias exists
  sim_->Touch(kOtherFinger);
  EXPECT_EQ(Enroll("right"), 5023);
  EXPECT_EQ(VkFpEnrollStatus(), 5108);  // the finger is enrolled
}

TEST_F(VkFpTest, DeviceWithoutOrdinaryRangeAnswers5121) {
  fpsim::ModuleInfo info;
  info.capacity = 10;  // no ordinary index at all
  Plug(info);
  EXPECT_EQ(Enroll("left"), 5121);
  EXPECT_EQ(VkFpEnrollStatus(), 5121);
}

TEST_F(VkFpTest, FullStoreFailsBeforeTheSensor) {
  fpsim::ModuleInfo info;
  info.capacity = 11;  // one ordinary index, taken
  Plug(info);
  Store(10, kOtherFinger, "thumb");
  EXPECT_EQ(Enroll("left"), 5023);
  EXPECT_FALSE(Sent(kCmdEnroll));
}

// The library's cancel entry marks the operation in progress (here the
// last one); the next enrolment starts with a token of its own.
TEST_F(VkFpTest, CancelWithoutOperationStaysSetUntilTheNextEnrolmentClearsIt) {
  Plug();
  VkFpCancel();
  EXPECT_TRUE(OperationCancelled());
  QueueEnrollment(kFinger);
  EXPECT_EQ(Enroll("left"), 0);
  EXPECT_FALSE(OperationCancelled());
}

TEST_F(VkFpTest, RemoveOneAndRemoveAll) {
  EXPECT_EQ(VkFpRemoveAll(), 5011);
  EXPECT_EQ(VkFpRemove("a", 1, 10), 5011);
  Plug();
  Store(10, kFinger, "a");
  Store(11, kOtherFinger, "b");
  Store(12, 9, "c");
  ASSERT_EQ(VkFpRemove("b", 1, 11), 0);
  int count = 0;
  ASSERT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(VkFpRemove("b", 1, -3), 5011);  // no such index: never "every finger"
  ASSERT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(VkFpRemoveAll(), 0);
  ASSERT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(count, 0);
}

// An index the module cannot address never reaches it: cut to its one
// byte, 300 would name the finger at 44 and 256 the slot 0. An empty slot
// it can address deletes nothing and answers success.
TEST_F(VkFpTest, RemoveRefusesIndexesTheModuleCannotAddress) {
  Plug();
  Store(44, kFinger, "");
  Store(10, kOtherFinger, "b");
  for (const int index : {300, 256, 0, -1, 0x7fffffff}) {
    const size_t before = LogSize();
    EXPECT_EQ(VkFpRemove("", 0, index), 5011) << index;
    EXPECT_EQ(LogSize(), before) << index;  // not even opened
  }
  const size_t before = LogSize();
  EXPECT_EQ(VkFpRemove("", 0, 77), 0);
  EXPECT_FALSE(Sent(kCmdDelete, before));
  EXPECT_EQ(Templates().size(), 2u);
  ASSERT_EQ(VkFpRemove("", 0, 44), 0);
  EXPECT_TRUE(Sent(kCmdDelete, before));
  ASSERT_EQ(Templates().size(), 1u);
  EXPECT_EQ(Templates()[0].first, 10u);
}

TEST_F(VkFpTest, ListsWithoutDeviceAnswer5011) {
  int count = 7;
  finger_list_info list[kVkFpFingerListCount] = {};
  EXPECT_EQ(VkFpGetEnrollNum(&count), 5011);
  EXPECT_EQ(VkFpGetFpInfo(list, &count), 5011);
  EXPECT_EQ(count, 7);
}

// More fingers than the daemon's list holds: the list is filled to its
// size, the count says how many were written, nothing lands after it.
TEST_F(VkFpTest, FingerListStopsAtItsSize) {
  fpsim::ModuleInfo info;
  info.capacity = 80;
  Plug(info);
  const int stored = static_cast<int>(kVkFpFingerListCount) + 6;
  for (int i = 0; i < stored; ++i) {
    const uint16_t index = static_cast<uint16_t>(i < 46 ? 10 + i : 20 + i);  // around the feature slots
    Store(index, 100 + i, "f" + std::to_string(i));
  }
  int count = 0;
  ASSERT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(count, stored);

  struct {
    finger_list_info list[kVkFpFingerListCount];
    unsigned char guard[sizeof(finger_list_info)];
  } buffer;
  std::memset(&buffer, 0, sizeof buffer);
  std::memset(buffer.guard, 0xA5, sizeof buffer.guard);
  ASSERT_EQ(VkFpGetFpInfo(buffer.list, &count), 0);
  EXPECT_EQ(count, static_cast<int>(kVkFpFingerListCount));
  EXPECT_STREQ(buffer.list[kVkFpFingerListCount - 1].name, "f49");
  for (unsigned char b : buffer.guard) ASSERT_EQ(b, 0xA5);
}

TEST_F(VkFpTest, VerificationOfAnEnrolledFinger) {
  EXPECT_EQ(VkFpVerify(), 5011);
  Plug();
  Store(10, kOtherFinger, "thumb");
  Store(11, kFinger, "index");
  sim_->Touch(kFinger);
  ASSERT_EQ(VkFpVerify(), 0);
  EXPECT_EQ(VkFpEnrollStatus(), 0);
  EXPECT_EQ(VkFpGetVerifyID(), 0);  // the matched index goes with the closed connection
}

// A finger that matches nothing is a failure, never a success.
TEST_F(VkFpTest, VerificationWithoutMatchFails) {
  Plug();
  Store(10, kFinger, "index");
  sim_->WrongFinger();
  EXPECT_EQ(VkFpVerify(), 5023);
  EXPECT_EQ(VkFpEnrollStatus(), 5102);
}

// A feature template left in slot 56 on a module that refuses to delete
// it: every operation opens the mouse, asks for the delete again and runs;
// the template never verifies the owner.
TEST_F(VkFpTest, AModuleThatKeepsALeftFeatureStillServesEveryOperation) {
  constexpr uint32_t kFeatureFinger = 9;
  Plug();
  Store(10, kFinger, "index");
  Store(11, kOtherFinger, "thumb");
  Store(56, kFeatureFinger, "pubReg56");
  sim_->SetReplyOverride([](uint8_t cmd, const fpsim::Bytes& d, uint8_t* status, fpsim::Bytes*) {
    if (cmd != kCmdDelete || d.size() != 4 || ((d[0] << 8) | d[1]) != 56) return false;
    *status = fpsim::status::kFailed;
    return true;
  });
  EXPECT_EQ(VkFpCheckState(), 0);
  int count = 0;
  EXPECT_EQ(VkFpGetEnrollNum(&count), 0);
  EXPECT_EQ(VkFpRemove("thumb", 5, 11), 0);
  sim_->Touch(kFeatureFinger);
  EXPECT_EQ(VkFpVerify(), 5023);
  sim_->Lift();
  sim_->Touch(kFinger);
  EXPECT_EQ(VkFpVerify(), 0);
  int slotDeletes = 0;
  for (const auto& e : sim_->CommandLog()) {
    slotDeletes += e.command == kCmdDelete && e.data.size() == 4 && ((e.data[0] << 8) | e.data[1]) == 56;
  }
  EXPECT_EQ(slotDeletes, 5);  // one per opening
  EXPECT_EQ(Templates(), (std::vector<std::pair<uint16_t, std::string>>{{10, "index"}, {56, "pubReg56"}}));
}

TEST_F(VkFpTest, VerifyStatusWithAndWithoutRetryPointer) {
  fingerOpt::fingerProcessStatus = PROCESS_RETRYING;
  fingerOpt::fingerRetryCount = 3;
  EXPECT_EQ(VkFpGetVerifystatus(nullptr), 5702);
  int retries = -1;
  EXPECT_EQ(VkFpGetVerifystatus(&retries), 5702);
  EXPECT_EQ(retries, 3);
}

TEST_F(VkFpTest, StatusReadsWithoutDeviceObject) {
  VkFpFuncUnInit();  // the device object goes with the client object
  EXPECT_EQ(VkFpEnrollStatus(), 5023);
  EXPECT_EQ(VkFpGetVerifyID(), 5023);
  VkFpCancel();  // nothing to abort; no crash
  EXPECT_EQ(VkFpCoreProcess(0, "[]", nullptr), 5011);
  VkFpFuncInit();
}

TEST_F(VkFpTest, CertificateEntriesDoNothing) {
  EXPECT_EQ(VkFpCertCheckUserInfo("", "x"), 0);
  EXPECT_EQ(VkFpCertRestoreCert("a", ""), 0);
}

TEST_F(VkFpTest, DeviceEventRebuildsTheDeviceAndTheNextOperationWorks) {
  Plug();
  Store(10, kFinger, "index");
  VkFpDeviceEvent();
  sim_->Unplug();
  VkFpDeviceEvent();  // a departure between arrivals: the object is rebuilt all the same
  EXPECT_EQ(VkFpCheckState(), 5011);
  sim_->Plug();
  VkFpDeviceEvent();
  sim_->Touch(kFinger);
  EXPECT_EQ(VkFpVerify(), 0);
}

}  // namespace
}  // namespace vkfptest
