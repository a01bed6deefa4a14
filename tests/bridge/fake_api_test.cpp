// Faults the simulated mouse cannot produce, on a fake device library.
#include <cstring>

#include "BridgeFixture.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using namespace fpcode;

VESK_FingerDev_DevRecord Dev(int32_t type, const char* name) {
  VESK_FingerDev_DevRecord d{};
  d.type = type;
  std::strcpy(d.name, name);
  return d;
}

TEST_F(FakeTest, WorkingMouseIsPreferredOverTheLoader) {
  api_->devices = {Dev(VESK_FINGERDEV_DEVTYPE_HID_LOADER, "loader"), Dev(VESK_FINGERDEV_DEVTYPE_HID_MOC, "mouse")};
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  EXPECT_EQ(api_->connectedName, "mouse");
}

TEST_F(FakeTest, LoaderAloneIsStillOpened) {
  api_->devices = {Dev(VESK_FINGERDEV_DEVTYPE_HID_LOADER, "loader")};
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  EXPECT_EQ(api_->connectedName, "loader");
}

TEST_F(FakeTest, DevicesOfOtherTypesAreNotOpened) {
  api_->devices = {Dev(VESK_FINGERDEV_DEVTYPE_WBF_MOH, "moh"), Dev(VESK_FINGERDEV_DEVTYPE_HID_MOC2, "moc2")};
  VKPSDevice dev(api_);
  EXPECT_EQ(dev.OpenDevice(), kNoDevice);
  EXPECT_EQ(api_->enumerations, 2);
  EXPECT_EQ(api_->connects, 0);
  api_->devices.clear();
  EXPECT_EQ(dev.OpenDevice(), kNoDevice);
}

TEST_F(FakeTest, FailedOpenLeavesNoHalfOpenConnection) {
  api_->infoResult = 0x80000003;
  VKPSDevice dev(api_);
  EXPECT_EQ(dev.OpenDevice(), Code(0x80000003));
  EXPECT_EQ(api_->connects, 1);
  EXPECT_EQ(api_->disconnects, 1);
  EXPECT_FALSE(dev.isOpened());
  unsigned char out[2048];
  uint32_t len = sizeof out;
  const unsigned char cmd[] = {1};
  EXPECT_EQ(dev.TransmitCmd(cmd, 1, out, &len), kNoDevice);
  EXPECT_EQ(dev.GetFingerStatus(), FP_STATUS_FAILED);

  api_->infoResult = 0;
  api_->connectResult = 0x8000000A;
  EXPECT_EQ(dev.OpenDevice(), Code(0x8000000A));
  EXPECT_EQ(api_->disconnects, 1);  // nothing was connected
}

TEST_F(FakeTest, InitClosesALeftoverConnectionFirst) {
  FPDeviceInit();
  ASSERT_EQ(AKInit(), 0);
  ASSERT_EQ(AKInit(), 0);
  EXPECT_EQ(api_->connects, 2);
  EXPECT_EQ(api_->disconnects, 1);
  AKUnInit();
  EXPECT_EQ(api_->disconnects, 2);
}

TEST_F(FakeTest, EveryDeviceCallCarriesABoundedContext) {
  api_->templates = {{10, "a"}};
  api_->verifyStates = {0x8000001E};
  api_->enrollStates = {0x80000024, 0};
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  const unsigned char alias[] = {'b'};
  ASSERT_EQ(dev.EnrollFingerPrint(alias, 1), 0);
  int count = 0;
  ASSERT_EQ(dev.GetFingerListInfo(nullptr, 0, &count), 0);
  dev.CancelFingerPrint();
  // The cancelled operation's loop sends the abort.
  const unsigned char zeros[32] = {};
  EXPECT_EQ(dev.VerifyFingerPrint(zeros, 32), kUserCancel);
  dev.CloseDevice();
  EXPECT_FALSE(api_->nullContextSeen);
  ASSERT_FALSE(api_->contexts.empty());
  // A finger poll keeps the module's own 2 s; every other command waits as
  // long as a working module may take, and the operation's cancel ends it.
  size_t polls = 0;
  size_t commands = 0;
  for (const FingerDevCallContext& c : api_->contexts) {
    EXPECT_EQ(c.timeoutFlag, 1);
    if (c.timeoutMs == 2000u) {
      ++polls;
      EXPECT_EQ(c.cancelled, nullptr);
    } else {
      ++commands;
      EXPECT_EQ(c.timeoutMs, 30000u);
      EXPECT_NE(c.cancelled, nullptr);
    }
  }
  EXPECT_EQ(polls, 3u);  // the duplicate check's, and the enrolment's two
  EXPECT_GT(commands, 0u);
  // An abort is a best-effort stop: the module's own 1 s, never the limit.
  ASSERT_EQ(api_->abortContexts.size(), 2u);  // before the enrolment, and the cancel's
  for (const FingerDevCallContext& c : api_->abortContexts) {
    EXPECT_EQ(c.timeoutFlag, 1);
    EXPECT_EQ(c.timeoutMs, 1000u);
    EXPECT_EQ(c.cancelled, nullptr);  // an abort is never cut short
  }
}

TEST_F(FakeTest, ReplyLongerThanTheBufferIsRefused) {
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  std::vector<unsigned char> out(2048);
  uint32_t len = 2048;
  const unsigned char cmd[] = {1};
  EXPECT_EQ(dev.TransmitCmd(cmd, 1, out.data(), &len), kReceiveDataInvalid);
  EXPECT_EQ(len, 2048u);
}

class FakeEnrollTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    dev_ = std::make_unique<VKPSDevice>(api_);
    ASSERT_EQ(dev_->OpenDevice(), 0);
    api_->verifyStates = {0x8000001E};  // the duplicate check: no match
  }
  int Enroll() {
    const unsigned char alias[] = {'n', 'e', 'w'};
    return dev_->EnrollFingerPrint(alias, 3);
  }
  std::unique_ptr<VKPSDevice> dev_;
};

TEST_F(FakeEnrollTest, ProgressStatesFollowTheAcceptedCaptures) {
  const long W = 0x8000001B, G = 0x80000024;
  api_->enrollStates = {W, G, W, G, W, G, W, G, W, G, W, 0};
  std::vector<int> seen;  // the service state after each poll
  api_->beforeEnrollPoll = [&]() { seen.push_back(FingerStatusOf(dev_->fingerState())); };
  ASSERT_EQ(Enroll(), 0);
  seen.push_back(FingerStatusOf(dev_->fingerState()));
  const std::vector<int> expected = {
      FP_STATUS_WAITING,  // after the duplicate check
      FP_STATUS_WAITING,   FP_STATUS_CAPTURE_1, FP_STATUS_CAPTURE_1, FP_STATUS_CAPTURE_1, FP_STATUS_CAPTURE_2,
      FP_STATUS_CAPTURE_1, FP_STATUS_CAPTURE_3, FP_STATUS_CAPTURE_1, FP_STATUS_CAPTURE_4, FP_STATUS_CAPTURE_1,
      FP_STATUS_CAPTURE_4, FP_STATUS_OK};
  EXPECT_EQ(seen, expected);
}

TEST_F(FakeEnrollTest, OnlyZeroCompletesAnEnrolment) {
  // Storage full, a transport failure, the module's own cancel, its time-out.
  for (long code : {0x80000025L, 0x80000003L, 0x80000029L, 0x8000001AL}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    api_->verifyStates = {0x8000001E};
    api_->enrollStates = {0x8000001B, 0x80000024, 0x8000001B, code};
    const int abortsBefore = api_->aborts;
    EXPECT_EQ(Enroll(), Code(static_cast<uint32_t>(code)));
    EXPECT_EQ(dev_->fingerState(), Code(static_cast<uint32_t>(code)));
    EXPECT_EQ(api_->aborts - abortsBefore, 2);  // before the start, and after the failure
  }
}

TEST_F(FakeEnrollTest, FailureAfterACancelReadsAsCancelled) {
  api_->enrollStates = {0x8000001B, 0x80000029};
  api_->beforeEnrollPoll = [&]() {
    if (api_->enrollStates.size() == 1) CancelOperation();  // the cancel path ran during the poll
  };
  EXPECT_EQ(Enroll(), kUserCancel);
  EXPECT_EQ(dev_->GetFingerStatus(), FP_STATUS_CANCELED);
}

TEST_F(FakeEnrollTest, CaptureFeedbackKeepsPolling) {
  api_->enrollStates = {0x8000001F, 0x80000020, 0x80000022, 0x80000023, 0x80000055,
                        0x8000005E, 0x8000005F, 0x80000060, 0x80000024, 0};
  EXPECT_EQ(Enroll(), 0);
  EXPECT_TRUE(api_->enrollStates.empty());
}

TEST_F(FakeTest, FeatureEnrolmentEndsOnMultiFinger) {
  api_->enrollStates = {0x80000024, 0x80000060};
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  EXPECT_EQ(dev.PubEnrollFinger(), Code(0x80000060));
  EXPECT_EQ(dev.pubFeature(), "");
}

TEST_F(FakeTest, TemplateBuffersAreWipedBeforeRelease) {
  api_->enrollStates = {0};
  api_->exportTemplate = fpsim::Simulator::MakeTemplate(3, 500);
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  ASSERT_EQ(dev.PubEnrollFinger(), 0);
  EXPECT_EQ(dev.pubFeature(), B64(api_->exportTemplate));
  api_->verifyStates = {0};
  api_->matchIndex = 56;
  std::string hash;
  ASSERT_EQ(dev.PubVerifyFeature({dev.pubFeature()}, hash), 0);
  EXPECT_EQ(api_->backupsReleased, 2);  // one export, one import
  EXPECT_FALSE(api_->unwipedBackupReleased);
  EXPECT_TRUE(api_->templates.empty());  // the imported feature is gone again
}

TEST_F(FakeTest, MatchedIndexOutsideTheFeaturesIsNoMatch) {
  VKPSDevice dev(api_);
  ASSERT_EQ(dev.OpenDevice(), 0);
  api_->verifyStates = {0};
  api_->matchIndex = 57;  // only one feature was given
  std::string hash;
  EXPECT_EQ(dev.PubVerifyFeature({B64(fpsim::Simulator::MakeTemplate(3))}, hash), kNoMatch);
  EXPECT_TRUE(hash.empty());
}

// An opening's clearing of a feature template left in slot 56. The
// module's own refusal of the name read or the delete leaves the slot for
// the next opening, and the opening goes on; a failed transfer, a cancel or
// a module that cannot list ends it. Either way the opening reads the list
// once and the name of the occupied feature slot only.
TEST_F(FakeTest, AClearingTheModuleRefusesLeavesTheSlotForTheNextOpening) {
  struct Row {
    const char* what;
    long listResult;
    long nameResult;
    long deleteResult;
    bool cancelAtDelete;
    int opened;
    const char* logged;
  };
  constexpr const char* kNotDeleted = "feature template in slot 56 could not be deleted";
  constexpr const char* kFailed = "the feature slots could not be cleared";
  const Row rows[] = {
      {"delete refused: the module's failure", 0, 0, 0x8000001E, false, 0, kNotDeleted},
      {"delete refused: an invalid command", 0, 0, 0x8000000D, false, 0, kNotDeleted},
      {"delete refused: a storage error", 0, 0, 0x80000027, false, 0, kNotDeleted},
      {"name read refused", 0, 0x8000001E, 0, false, 0, "feature slot 56 could not be read"},
      {"name without an end: no feature's", 0, 0x8000000F, 0, false, 0, nullptr},
      {"the delete's transfer failed", 0, 0, 0x80000003, false, Code(0x80000003), kFailed},
      {"the delete cut by the operation's cancel", 0, 0, 0x80000029, true, kUserCancel, kFailed},
      {"the list refused", 0x8000001E, 0, 0, false, Code(0x8000001E), kFailed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BeginOperation();  // no cancel of an earlier row
    auto api = std::make_shared<FakeApi>();
    api->templates = {{10, "a"}, {40, "pubReg40"}, {56, "pubReg56"}};
    api->indexListResult = r.listResult;
    api->nameResult = r.nameResult;
    api->deleteResult = r.deleteResult;
    if (r.cancelAtDelete) api->beforeDelete = [] { CancelOperation(); };
    VKPSDevice dev(api);
    testing::internal::CaptureStdout();
    const int opened = dev.OpenDevice();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, r.opened);
    EXPECT_EQ(dev.isOpened(), r.opened == 0);
    if (r.logged != nullptr) {
      EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    }
    EXPECT_EQ(api->lists, 0);
    EXPECT_EQ(api->indexLists, 1);
    const bool listed = r.listResult == 0;
    EXPECT_EQ(api->namesRead, listed ? std::vector<uint64_t>{56} : std::vector<uint64_t>{});
    const bool deleteAsked = listed && r.nameResult == 0;
    EXPECT_EQ(api->deletesAsked, deleteAsked ? std::vector<uint64_t>{56} : std::vector<uint64_t>{});
    if (r.opened != 0) continue;
    // The mouse works: the next call lists its fingers.
    int count = 0;
    EXPECT_EQ(dev.GetFingerListInfo(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 3);
    // The next opening asks again, and clears the slot once the module lets it.
    api->nameResult = 0;
    api->deleteResult = 0;
    ASSERT_EQ(dev.OpenDevice(), 0);
    EXPECT_EQ(api->namesRead, (std::vector<uint64_t>{56, 56}));
    EXPECT_EQ(api->templates, (std::vector<std::pair<uint64_t, std::string>>{{10, "a"}, {40, "pubReg40"}}));
  }
}

}  // namespace
}  // namespace bridgetest
