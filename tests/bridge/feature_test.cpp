// The fingerprint-feature flows on the simulated mouse: a feature enrolled
// into a temporary slot and exported, features imported into temporary
// slots and matched. Neither leaves a template behind or touches an
// ordinary finger.
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <string>

#include "BridgeFixture.h"
#include "uafcore/authenticator/IMatcher.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using namespace fpcode;

constexpr uint32_t kFeatureFinger = 9;
constexpr uint8_t kCmdDeleteTemplates = 0x0C;
constexpr uint8_t kCmdList = 0x1F;
constexpr uint8_t kCmdReadName = 0x56;

Bytes FromB64(const std::string& text) {
  Bytes out(text.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t len = static_cast<size_t>(n);
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() > 1 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

class FeatureTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Plug(WithCapacity(64));
    Store(10, kFinger, "mine");
    ASSERT_EQ(AKInit(), 0);
  }
  std::string Enrolled() {
    for (int i = 0; i < 5; ++i) sim_->Press(kFeatureFinger);
    vesk::asmsdk::IMatcher matcher;
    EXPECT_EQ(matcher.pubEnroll(), 0);
    return fingerOpt::GetPubFeature();
  }
  std::vector<std::pair<uint16_t, std::string>> Ordinary() const {
    return {{10, "mine"}};
  }
  // Opens the mouse afresh, as the next operation does; the lines the
  // opening logged.
  std::string Reopen(int* result) {
    AKUnInit();
    testing::internal::CaptureStdout();
    *result = AKInit();
    return testing::internal::GetCapturedStdout();
  }
  // The commands of a fresh opening, counted by command byte.
  std::map<int, int> OpeningCommands() {
    AKUnInit();
    const size_t before = LogSize();
    EXPECT_EQ(AKInit(), 0);
    const auto log = sim_->CommandLog();
    std::map<int, int> counts;
    for (size_t i = before; i < log.size(); ++i) ++counts[log[i].command];
    return counts;
  }
  // The module answers a delete of the template in `slot` with its failure
  // status and keeps the template.
  void RefuseDeletesOf(uint16_t slot) {
    sim_->SetReplyOverride([slot](uint8_t cmd, const Bytes& d, uint8_t* status, Bytes*) {
      if (cmd != kCmdDeleteTemplates || d.size() != 4 || ((d[0] << 8) | d[1]) != slot) return false;
      *status = fpsim::status::kFailed;
      return true;
    });
  }
};

int Total(const std::map<int, int>& counts) {
  int n = 0;
  for (const auto& c : counts) n += c.second;
  return n;
}

TEST_F(FeatureTest, EnrolmentExportsTheTemplateAndLeavesNothing) {
  const std::string feature = Enrolled();
  ASSERT_FALSE(feature.empty());
  EXPECT_EQ(FromB64(feature), fpsim::Simulator::MakeTemplate(kFeatureFinger));
  EXPECT_EQ(Templates(), Ordinary());
  EXPECT_EQ(getUserEnrollStatus(), 0);
}

TEST_F(FeatureTest, ImportVerifyAndCleanupOfThreeFeatures) {
  const std::string enrolled = Enrolled();
  ASSERT_FALSE(enrolled.empty());
  const Bytes other1 = fpsim::Simulator::MakeTemplate(21, 300);
  const Bytes other2 = fpsim::Simulator::MakeTemplate(22, 200);
  const std::vector<std::string> features = {B64(other1), enrolled, B64(other2)};
  sim_->Touch(kFeatureFinger);
  std::string hash;
  ASSERT_EQ(fingerOpt::verifySelfFeature(features, hash), 0);
  EXPECT_EQ(hash, B64(OpenSslSm3(FromB64(enrolled))));
  EXPECT_EQ(getUserProcessStatus(), PROCESS_DONE);
  EXPECT_EQ(Templates(), Ordinary());
  EXPECT_FALSE(FPDevice()->isOpened());  // closed at the end, open before
}

TEST_F(FeatureTest, FeaturesOfDifferentLengthsDecodeWhole) {
  const Bytes big = fpsim::Simulator::MakeTemplate(kFeatureFinger, 4096);
  const Bytes small = fpsim::Simulator::MakeTemplate(31, 100);
  sim_->Touch(kFeatureFinger);
  std::string hash;
  ASSERT_EQ(FPDevice()->PubVerifyFeature({B64(small), B64(big)}, hash), 0);
  EXPECT_EQ(hash, B64(OpenSslSm3(big)));
  EXPECT_EQ(Templates(), Ordinary());
}

TEST_F(FeatureTest, MismatchRetriesThenGivesUp) {
  const std::vector<std::string> features = {B64(fpsim::Simulator::MakeTemplate(kFeatureFinger))};
  for (int i = 0; i < 5; ++i) {
    sim_->WrongFinger();
    sim_->Lift();
  }
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature(features, hash), kNoMatch);
  EXPECT_TRUE(hash.empty());
  EXPECT_EQ(Templates(), Ordinary());
}

TEST_F(FeatureTest, OrdinaryFingerNeverMatchesAFeature) {
  const std::vector<std::string> features = {B64(fpsim::Simulator::MakeTemplate(kFeatureFinger))};
  sim_->Touch(kFinger);  // enrolled at 10, outside the feature range
  sim_->Lift();
  sim_->Touch(kFeatureFinger);
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature(features, hash), 0);
  EXPECT_EQ(hash, B64(OpenSslSm3(fpsim::Simulator::MakeTemplate(kFeatureFinger))));
}

TEST_F(FeatureTest, StaleSlotBeyondTheFeaturesGivenIsNoMatch) {
  Store(58, kFeatureFinger, "pubReg58");  // left over from an earlier run
  const std::vector<std::string> features = {B64(fpsim::Simulator::MakeTemplate(41))};
  sim_->Touch(kFeatureFinger);
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature(features, hash), kNoMatch);
  EXPECT_TRUE(hash.empty());
}

TEST_F(FeatureTest, FeatureLongerThanATemplateIsRefusedWhole) {
  const std::vector<std::string> features = {B64(fpsim::Simulator::MakeTemplate(1, 200)),
                                             B64(fpsim::Simulator::MakeTemplate(2, 4097))};
  const size_t before = LogSize();
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature(features, hash), kArgumentBad);
  EXPECT_FALSE(Sent(kCmdStoreTemplate, before));
  EXPECT_EQ(Templates(), Ordinary());
  EXPECT_EQ(FPDevice()->GetFingerStatus(), FP_STATUS_FAILED);
}

TEST_F(FeatureTest, ListsOfNoneOrMoreThanThreeAreRefused) {
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature({}, hash), kUnknown);
  const std::string f = B64(fpsim::Simulator::MakeTemplate(1));
  const size_t before = LogSize();
  EXPECT_EQ(FPDevice()->PubVerifyFeature({f, f, f, f}, hash), kArgumentBad);
  EXPECT_EQ(LogSize(), before);
}

TEST_F(FeatureTest, OrdinaryFingerInAFeatureSlotIsNeverOverwritten) {
  Store(57, 3, "old finger");
  const std::string f = B64(fpsim::Simulator::MakeTemplate(1));
  const size_t before = LogSize();
  std::string hash;
  EXPECT_EQ(FPDevice()->PubVerifyFeature({f, f}, hash), kMaxCount);
  EXPECT_FALSE(Sent(kCmdStoreTemplate, before));
  bool kept = false;
  for (const auto& t : sim_->Templates()) kept |= t.index == 57 && t.finger == 3 && t.name == "old finger";
  EXPECT_TRUE(kept);

  Store(56, 4, "older finger");
  vesk::asmsdk::IMatcher matcher;
  EXPECT_EQ(matcher.pubEnroll(), FP_STATUS_FAILED);
  EXPECT_FALSE(Sent(kCmdEnroll, before));
  EXPECT_EQ(fingerOpt::GetPubFeature(), "");
}

TEST_F(FeatureTest, CleanupDeletesOnlyFeatureTemplates) {
  Store(56, 5, "pubReg56");
  Store(57, 6, "someone");
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  EXPECT_EQ(dev.DeleteImportFinger(3, 56), 0);
  EXPECT_EQ(Templates(), (std::vector<std::pair<uint16_t, std::string>>{{10, "mine"}, {57, "someone"}}));
  EXPECT_EQ(dev.DeleteImportFinger(3, 10), kArgumentBad);
}

TEST_F(FeatureTest, FeatureNames) {
  EXPECT_TRUE(VKPSDevice::IsFeatureName("pubReg"));
  EXPECT_TRUE(VKPSDevice::IsFeatureName("pubReg57"));
  EXPECT_FALSE(VKPSDevice::IsFeatureName("pubRegister"));
  EXPECT_FALSE(VKPSDevice::IsFeatureName("pub"));
  EXPECT_FALSE(VKPSDevice::IsFeatureName("mine"));
  EXPECT_FALSE(VKPSDevice::IsFeatureName(nullptr));
}

// A feature template a flow could not delete (the mouse fell silent, the
// process ended) is on the module when a later process opens it.
TEST_F(FeatureTest, EveryOpeningClearsFeatureTemplatesLeftBehind) {
  struct Row {
    uint16_t index;
    const char* name;
    bool cleared;
  };
  const Row rows[] = {
      {56, "pubReg56", true},  // imported by an fpPubAuth
      {57, "pubReg", true},    // enrolled by an fpPubReg
      {58, "pubReg58", true},
      {59, "pubReg59", false},   // outside the feature slots: not ours
      {55, "pubReg55", false},
  };
  for (const Row& r : rows) Store(r.index, kFeatureFinger, r.name);
  AKUnInit();
  ASSERT_EQ(AKInit(), 0);
  std::vector<std::pair<uint16_t, std::string>> want = {{10, "mine"}};
  for (const Row& r : rows) {
    if (!r.cleared) want.emplace_back(r.index, r.name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Templates(), want);
}

TEST_F(FeatureTest, AnOrdinaryFingerInAFeatureSlotSurvivesTheOpening) {
  Store(57, 3, "someone");
  AKUnInit();
  ASSERT_EQ(AKInit(), 0);
  EXPECT_EQ(Templates(), (std::vector<std::pair<uint16_t, std::string>>{{10, "mine"}, {57, "someone"}}));
}

// A module that refuses to delete a feature template left behind: the
// opening goes on and logs the slot; the mouse works for its owner, and the
// template still cannot verify anyone. Every later opening asks again,
// until the module deletes it.
TEST_F(FeatureTest, AnOpeningGoesOnWhenTheModuleRefusesToDeleteALeftFeature) {
  Store(56, kFeatureFinger, "pubReg56");
  RefuseDeletesOf(56);
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    const size_t before = LogSize();
    int opened = -1;
    const std::string log = Reopen(&opened);
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(FPDevice()->isOpened());
    EXPECT_TRUE(Sent(kCmdDeleteTemplates, before));
    EXPECT_NE(log.find("feature template in slot 56 could not be deleted"), std::string::npos) << log;
    EXPECT_NE(log.find("the next opening tries again"), std::string::npos) << log;
  }
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  std::vector<finger_list_info> list(4);
  int count = 0;
  ASSERT_EQ(dev.GetFingerListInfo(list.data(), 4, &count), 0);
  ASSERT_GE(count, 1);
  EXPECT_EQ(list[0].index, 10u);
  EXPECT_STREQ(list[0].name, "mine");
  const unsigned char self[VESK_FINGERDEV_SELFDATA_SIZE] = {1};
  sim_->Touch(kFeatureFinger);
  EXPECT_EQ(dev.VerifyFingerPrint(self, sizeof self), kNoMatch);
  sim_->Lift();
  sim_->Touch(kFinger);
  EXPECT_EQ(dev.VerifyFingerPrint(self, sizeof self), kOk);
  EXPECT_EQ(dev.GetLastVerifyID(), 10);
  sim_->Lift();

  sim_->SetReplyOverride(nullptr);
  int opened = -1;
  const std::string log = Reopen(&opened);
  ASSERT_EQ(opened, 0);
  EXPECT_NE(log.find("feature template left by an earlier flow removed from slot 56"), std::string::npos) << log;
  EXPECT_EQ(Templates(), Ordinary());
}

// A mouse that falls silent at the delete leaves a connection that takes
// nothing more: that opening fails, and a later one clears the slot.
TEST_F(FeatureTest, AnOpeningWhoseDeleteTheMouseLeavesUnansweredFails) {
  Store(56, kFeatureFinger, "pubReg56");
  VKPSDevice::SetCommandSecondsForTests(1);
  usbdouble::SetGuardTimeMs(65000);  // the library's own limits govern
  // The delete never runs, and its reply (and every later one) never comes.
  sim_->SetReplyOverride([](uint8_t cmd, const Bytes&, uint8_t* status, Bytes*) {
    if (cmd != kCmdDeleteTemplates) return false;
    usbdouble::Fault silent;
    silent.call = "libusb_bulk_transfer";
    silent.endpoint = 0x81;
    silent.stall = true;
    silent.times = -1;
    usbdouble::InjectFault(silent);
    *status = fpsim::status::kFailed;
    return true;
  });
  AKUnInit();
  EXPECT_NE(AKInit(), 0);
  EXPECT_FALSE(FPDevice()->isOpened());
  EXPECT_EQ(Templates().size(), 2u);
  sim_->SetReplyOverride(nullptr);
  usbdouble::ClearFaults();
  ASSERT_EQ(AKInit(), 0);
  EXPECT_EQ(Templates(), Ordinary());
}

// An opening reads the module's list once and the names of the occupied
// feature slots only: its commands are the same with one finger enrolled
// or thirty, and a template in each feature slot adds one name read each
// (and a delete for each feature).
TEST_F(FeatureTest, AnOpeningsCommandsDoNotGrowWithTheFingersEnrolled) {
  const std::map<int, int> one = OpeningCommands();
  EXPECT_EQ(one.at(kCmdList), 1);
  EXPECT_EQ(one.count(kCmdReadName), 0u);
  for (uint16_t i = 11; i < 40; ++i) Store(i, 100u + i, "finger " + std::to_string(i));
  ASSERT_EQ(Templates().size(), 30u);
  EXPECT_EQ(OpeningCommands(), one);

  Store(56, kFeatureFinger, "pubReg56");
  Store(57, 3, "someone");  // an ordinary finger: read, never deleted
  Store(58, 4, "pubReg");
  std::map<int, int> left = OpeningCommands();
  EXPECT_EQ(Total(left), Total(one) + 3 + 2);
  EXPECT_EQ(left[kCmdReadName], 3);
  EXPECT_EQ(left[kCmdDeleteTemplates], 2);
  left.erase(kCmdReadName);
  left.erase(kCmdDeleteTemplates);
  EXPECT_EQ(left, one);
}

// Whatever put it there, a match in a feature slot never verifies the
// mouse's owner: not the verification of a UAF operation, not the check
// an enrolment makes for a finger enrolled already.
TEST_F(FeatureTest, AnOrdinaryVerificationNeverPassesOnAFeatureSlot) {
  Store(56, kFeatureFinger, "pubReg56");  // after the opening: it stays
  auto& dev = static_cast<VKPSDevice&>(*FPDevice());
  const unsigned char self[VESK_FINGERDEV_SELFDATA_SIZE] = {1};
  sim_->Touch(kFeatureFinger);
  EXPECT_EQ(dev.VerifyFingerPrint(self, sizeof self), kNoMatch);
  EXPECT_EQ(dev.GetLastVerifyID(), 0);
  sim_->Lift();
  sim_->Touch(kFeatureFinger);
  EXPECT_NE(dev.CheckEnrolledFinger(), kOk);
  sim_->Lift();
  sim_->Touch(kFinger);
  EXPECT_EQ(dev.VerifyFingerPrint(self, sizeof self), kOk);
  EXPECT_EQ(dev.GetLastVerifyID(), 10);
}

TEST_F(FeatureTest, EnrolmentTimeOutAndCancel) {
  enrollTimeOut = 1;
  vesk::asmsdk::IMatcher matcher;
  EXPECT_EQ(matcher.pubEnroll(), FP_STATUS_TIMEOUT);
  EXPECT_EQ(fingerOpt::GetPubFeature(), "");
  EXPECT_EQ(Templates(), Ordinary());
  EXPECT_EQ(sim_->CommandLog().back().command, kCmdAbort);
}

TEST_F(FeatureTest, WithoutDeviceObjectOrConnection) {
  AKUnInit();
  EXPECT_EQ(fingerOpt::fingerPubEnroll(), FP_STATUS_FAILED);
  // The match opens a closed device itself.
  sim_->Touch(kFeatureFinger);
  std::string hash;
  EXPECT_EQ(fingerOpt::verifySelfFeature({B64(fpsim::Simulator::MakeTemplate(kFeatureFinger))}, hash), 0);
  FPDeviceUnInit();
  EXPECT_EQ(fingerOpt::verifySelfFeature({"AAAA"}, hash), FP_STATUS_FAILED);
  EXPECT_EQ(fingerOpt::fingerPubEnroll(), FP_STATUS_FAILED);
}

}  // namespace
}  // namespace bridgetest
