/*
 * Drives a simulated fingerprint module through the exported calls, with the test playing both the
 * finger and the calling program. Open attaches a simulator to the USB double, enumerates it and
 * connects, leaving sim_ and handle_ for the helpers that follow. Enroll and Verify start an
 * operation on handle_, feed touches through sim_, then poll until a final code comes. Open must
 * therefore succeed before Enroll, Verify or List is called.
 */
#include "ExportFixture.h"

namespace exporttest {

// Asks twice: a null list yields the count, then a list of that size is filled. The last resize
// keeps only what the second call reported.
std::vector<VESK_FingerDev_DevRecord> PlugAndEnumerate(const std::shared_ptr<fpsim::Simulator>& sim) {
  fpsim::AttachToUsbDouble(sim);
  uint64_t count = 0;
  EXPECT_EQ(VESK_FingerDev_EnumDevice(nullptr, nullptr, &count), VESK_FINGERDEV_RET_OK);
  std::vector<VESK_FingerDev_DevRecord> list(count);
  if (count != 0) {
    EXPECT_EQ(VESK_FingerDev_EnumDevice(nullptr, list.data(), &count), VESK_FINGERDEV_RET_OK);
  }
  list.resize(count);
  return list;
}

std::vector<int> Commands(const fpsim::Simulator& sim, size_t from) {
  std::vector<int> out;
  const auto log = sim.CommandLog();
  for (size_t i = from; i < log.size(); ++i) out.push_back(log[i].command);
  return out;
}

std::string FamilyName(const ::testing::TestParamInfo<Family>& p) { return p.param.name; }

void ExportTest::SetUp() { usbdouble::ResetAll(); }

void ExportTest::TearDown() {
  // handle_ is still null when Open was not called or stopped before connecting, so there is
  // nothing to disconnect.
  if (handle_ != nullptr) {
    EXPECT_EQ(VESK_FingerDev_DisConnect(handle_, nullptr), VESK_FINGERDEV_RET_OK);
  }
  handle_ = nullptr;
  usbdouble::ResetAll();
}

void ExportTest::Open(const fpsim::ModuleInfo& info) {
  sim_ = std::make_shared<fpsim::Simulator>(GetParam().productId);
  sim_->SetInfo(info);
  const auto list = PlugAndEnumerate(sim_);
  // A failed ASSERT returns from Open only; the test body goes on unless it checks for the failure
  // itself.
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].type, GetParam().publicType);
  ASSERT_EQ(VESK_FingerDev_Connect(&list[0], nullptr, &handle_), VESK_FINGERDEV_RET_OK);
  ASSERT_NE(handle_, nullptr);
}

long ExportTest::Enroll(uint64_t index, const char* name, uint32_t finger, int* good,
                        VESK_FingerDev_FPRecord* result) {
  VESK_FingerDev_EnrollFPMessage* msg = nullptr;
  long ret = VESK_FingerDev_NewEnrollFPMessage(index, name, &msg);
  if (ret != VESK_FINGERDEV_RET_OK) return ret;
  ret = VESK_FingerDev_EnrollFP(handle_, nullptr, msg);
  // Deleted before ret is checked, so a refused start does not leak the message.
  VESK_FingerDev_DeleteEnrollFPMessage(msg);
  if (ret != VESK_FINGERDEV_RET_OK) return ret;
  for (int i = 0; i < 5; ++i) sim_->Press(finger);  // the exported enrolment asks for 5 presses
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    ret = VESK_FingerDev_GetEnrollFPState(handle_, nullptr, result);
    if (ret == VESK_FINGERDEV_RET_DEV_FP_GOOD_FINGER) ++accepted;
    // Good, waiting and finger-off codes keep the loop going; another code ends it. After 100
    // polls the last interim code is returned.
    if (ret != VESK_FINGERDEV_RET_DEV_FP_GOOD_FINGER && ret != VESK_FINGERDEV_RET_DEV_WAITING && ret != VESK_FINGERDEV_RET_DEV_FP_WAIT_FINGEROFF) break;
  }
  if (good != nullptr) *good = accepted;
  return ret;
}

long ExportTest::Verify(VESK_FingerDev_VerifyFPMessage* msg, uint32_t finger,
                        VESK_FingerDev_VerifyFPResult* first) {
  sim_->Lift();
  long ret = VESK_FingerDev_VerifyFP(handle_, nullptr, msg);
  if (ret != VESK_FINGERDEV_RET_OK) return ret;
  sim_->Touch(finger);
  VESK_FingerDev_VerifyFPResult* results = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPResults(256, &results), VESK_FINGERDEV_RET_OK);
  for (int i = 0; i < 100; ++i) {
    // Set again for each poll, because the call takes the capacity in and hands the number of
    // results back in the same variable.
    uint64_t count = 256;
    ret = VESK_FingerDev_GetVerifyFPState(handle_, nullptr, results, &count);
    if (ret == VESK_FINGERDEV_RET_DEV_WAITING || ret == VESK_FINGERDEV_RET_DEV_FP_WAIT_FINGEROFF) continue;
    if (ret == VESK_FINGERDEV_RET_OK) {
      EXPECT_EQ(count, 1u);
      if (first != nullptr) *first = results[0];
    }
    break;
  }
  VESK_FingerDev_DeleteVerifyFPResults(results, 256);
  return ret;
}

std::vector<std::pair<uint64_t, std::string>> ExportTest::List() {
  std::vector<std::pair<uint64_t, std::string>> out;
  uint64_t count = 0;
  EXPECT_EQ(VESK_FingerDev_GetFPList(handle_, nullptr, nullptr, &count), VESK_FINGERDEV_RET_OK);
  if (count == 0) return out;
  VESK_FingerDev_FPRecord* recs = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(count, &recs), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(VESK_FingerDev_GetFPList(handle_, nullptr, recs, &count), VESK_FINGERDEV_RET_OK);
  for (uint64_t i = 0; i < count; ++i) out.emplace_back(recs[i].index, recs[i].name);
  VESK_FingerDev_DeleteFPRecords(recs, count);
  return out;
}

// Byte i is 0xA0 + i, so the data runs from 0xA0 to 0xBF.
Bytes SelfData() {
  Bytes d(32);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0xA0 + i);
  return d;
}

}  // namespace exporttest
