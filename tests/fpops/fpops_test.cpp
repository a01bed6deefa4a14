// Fingerprint operations of the match-on-chip modules against the
// simulated mouse, over the WBF and the HID channel.
#include <gtest/gtest.h>

#include "FpOpsFixture.h"

namespace fpops {
namespace {

// Runs the typed tests once per family, each on a fresh simulator and connection from FamilyTest.
// The base depends on F, so its members need `this->`.
template <typename F>
class FpOps : public FamilyTest<F> {};
TYPED_TEST_SUITE(FpOps, Families, FamilyNames);

// Takes two templates through their whole life, so each step builds on the state left by the one
// before: slots 3 and 9 hold fingers 7 and 8 until slot 3 is deleted.
TYPED_TEST(FpOps, EnrolListVerifyDeleteAndVerifyAgain) {
  int accepted = 0;
  ASSERT_EQ(this->Enroll(3, 7, 5, &accepted), VESK_RET_OK);
  EXPECT_EQ(accepted, 4);  // the fifth press completes the template
  EXPECT_EQ(this->fp_.enrollIndex(), 3u);
  // The oldest entry is the enrolment start; the polls that Enroll makes come after it.
  const fpsim::LogEntry start = this->sim_->CommandLog().front();
  EXPECT_EQ(start.command, 0x31);
  // Slot 3 goes out in two bytes, high byte first, then the press count 5. With the options left
  // at zero the last byte stays 0.
  EXPECT_EQ(start.data, (Bytes{0x00, 0x03, 0x05, 0x00, 0x00}));
  ASSERT_EQ(this->Enroll(9, 8, 5), VESK_RET_OK);
  EXPECT_EQ(this->List(), (std::vector<uint64_t>{3, 9}));

  // Range: the right finger matches its slot, another finger matches none.
  ASSERT_EQ(this->VerifyRange(0, 32), VESK_RET_OK);
  // Touches are scripted before polling starts. PollVerify passes over the waiting and finger-off
  // codes and stops at the first other one.
  this->sim_->Lift();
  this->sim_->Press(8);
  uint64_t index = 0;
  uint32_t value = 0;
  ASSERT_EQ(this->PollVerify(&index, &value), VESK_RET_OK);
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(value, 100u);
  // The poll above ran the verification to its end, so the next finger needs a new start.
  ASSERT_EQ(this->VerifyRange(0, 32), VESK_RET_OK);
  this->sim_->Lift();
  this->sim_->WrongFinger();
  EXPECT_EQ(this->PollVerify(), VESK_RET_DEV_FP_COMMON_ERROR);

  // Index set: only the listed slots are candidates.
  this->sim_->ClearLog();
  // The log was cleared so that front() is this start command. Its data holds one byte per listed
  // slot, here just 3.
  ASSERT_EQ(this->VerifySet({Index(3)}), VESK_RET_OK);
  EXPECT_EQ(this->sim_->CommandLog().front().data, Bytes{0x03});
  this->sim_->Lift();
  this->sim_->Press(7);
  ASSERT_EQ(this->PollVerify(&index), VESK_RET_OK);
  EXPECT_EQ(index, 3u);
  ASSERT_EQ(this->VerifySet({Index(3)}), VESK_RET_OK);
  this->sim_->Lift();
  this->sim_->Press(8);  // enrolled, but not in the set
  EXPECT_EQ(this->PollVerify(), VESK_RET_DEV_FP_COMMON_ERROR);

  const std::vector<_COSAPI_FPRecord> gone = {Index(3)};
  ASSERT_EQ(this->fp_.deleteFP(this->dev(), &this->ctx_, gone.data(), gone.size()), VESK_RET_OK);
  // Slot 3 and then 1, each in two bytes with the high byte first.
  EXPECT_EQ(this->sim_->CommandLog().back().data, (Bytes{0x00, 0x03, 0x00, 0x01}));
  EXPECT_EQ(this->List(), std::vector<uint64_t>{9});
  // Finger 7 matched before the delete, so a refusal now shows that the template itself is gone
  // and not just its entry in the list.
  ASSERT_EQ(this->VerifyRange(0, 32), VESK_RET_OK);
  this->sim_->Lift();
  this->sim_->Press(7);
  EXPECT_EQ(this->PollVerify(), VESK_RET_DEV_FP_COMMON_ERROR);
}

// Polls directly, because Enroll's loop hides the waiting codes and stops at a bad press. Each
// call takes one scripted event, in order.
TYPED_TEST(FpOps, EnrolmentPollPassesPressQualityCodesThrough) {
  _COSAPI_EnrollFPMessage msg{};
  COSAPI_InitFPRecord_Index(&msg.target, 1);
  msg.pressCount = 2;
  msg.option1 = 1;
  msg.option3 = 1;
  ASSERT_EQ(this->fp_.enrollFP(this->dev(), &this->ctx_, &msg), VESK_RET_OK);
  // option1 and option3 share the last byte as bits 0 and 2: 1 + 4 = 5.
  EXPECT_EQ(this->sim_->CommandLog().back().data, (Bytes{0x00, 0x01, 0x02, 0x00, 0x05}));
  this->sim_->BadImage();
  this->sim_->NoTouch();
  this->sim_->Touch(4);
  this->sim_->Touch(4);
  this->sim_->Lift();
  // The second touch follows the first without a lift, so it gives the finger-off code and does
  // not count as another good press; the lift then reads as waiting.
  const VeskRet expected[] = {VESK_RET_DEV_FP_BAD_IMAGE, VESK_RET_DEV_FP_NO_FINGER,
                              VESK_RET_DEV_FP_GOOD_FINGER, VESK_RET_DEV_FP_WAIT_FINGEROFF,
                              VESK_RET_DEV_WAITING};
  for (VeskRet want : expected) {
    EXPECT_EQ(this->fp_.getEnrollFPState(this->dev(), &this->ctx_, nullptr, nullptr), want);
  }
  this->sim_->TimeOut();
  EXPECT_EQ(this->fp_.getEnrollFPState(this->dev(), &this->ctx_, nullptr, nullptr),
            VESK_RET_DEV_TIMEOUT);
}

// The accepted enrolment leaves 2 as the remembered index. Slot 200 still fits the two-byte field,
// so the refusal is the module's own, and it must come back without overwriting that 2.
TYPED_TEST(FpOps, RefusedEnrolmentKeepsTheRememberedIndex) {
  ASSERT_EQ(this->Enroll(2, 5, 2), VESK_RET_OK);
  _COSAPI_EnrollFPMessage msg{};
  COSAPI_InitFPRecord_Index(&msg.target, 200);  // beyond the module's 32 slots
  msg.pressCount = 2;
  EXPECT_EQ(this->fp_.enrollFP(this->dev(), &this->ctx_, &msg), VESK_RET_DEV_STORAGE_ERROR);
  EXPECT_EQ(this->fp_.enrollIndex(), 2u);
}

TYPED_TEST(FpOps, AbortEndsARunningVerification) {
  // Puts finger 11 into slot 4 without a module command, so the log checked at the end holds no
  // enrolment.
  this->sim_->StoreTemplate(4, 11);
  ASSERT_EQ(this->VerifyRange(0, 32), VESK_RET_OK);
  size_t count = 0;
  // The result may be null when the caller wants just the state.
  EXPECT_EQ(this->fp_.getVerifyFPState(this->dev(), nullptr, nullptr, nullptr, &count),
            VESK_RET_DEV_WAITING);
  ASSERT_EQ(this->fp_.abortFP(this->dev(), &this->ctx_), VESK_RET_OK);
  // This finger would match, so the missing match can only come from the abort.
  this->sim_->Press(11);
  EXPECT_EQ(this->PollVerify(), VESK_RET_DEV_OP_CANCEL);
  // Start, first poll, abort, second poll. PollVerify stops at the cancel code and so adds a
  // single 0xF1.
  EXPECT_EQ(Commands(*this->sim_), (std::vector<int>{0x32, 0xF1, 0xF2, 0xF1}));
}

// Values that do not fit their wire field are refused before anything is
// sent: a cut index would address another finger.
TYPED_TEST(FpOps, OversizedIndexesAndCountsNeverReachTheModule) {
  // One template is in place so that the final check would notice a refused call that deleted it
  // after all.
  this->sim_->StoreTemplate(4, 11);
  auto& fp = this->fp_;
  auto* dev = this->dev();
  _cosDeviceContext* ctx = &this->ctx_;
  _COSAPI_EnrollFPMessage enrol{};
  // Cut to 16 bits, 0x10004 is 4, the slot of the stored template; a silent cut would enrol over
  // it.
  COSAPI_InitFPRecord_Index(&enrol.target, 0x10004);
  enrol.pressCount = 5;
  EXPECT_EQ(fp.enrollFP(dev, ctx, &enrol), VESK_RET_ARGUMENTBAD);
  COSAPI_InitFPRecord_Index(&enrol.target, 4);
  // Cut to one byte, 0x105 is 5, which would pass as an ordinary press count.
  enrol.pressCount = 0x105;
  EXPECT_EQ(fp.enrollFP(dev, ctx, &enrol), VESK_RET_ARGUMENTBAD);
  enrol.pressCount = 5;
  // The count is valid again, so the record kind is the one ground left for refusal.
  enrol.target.kind = COSAPI_FPRECORD_EMPTY;
  EXPECT_EQ(fp.enrollFP(dev, ctx, &enrol), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(fp.enrollFP(dev, ctx, nullptr), VESK_RET_ARGUMENTBAD);

  // Cut to 16 bits, 0x10000 is 0, so this would quietly become a search from slot 0; in the next
  // call the count would become 0.
  EXPECT_EQ(this->VerifyRange(0x10000, 4), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(this->VerifyRange(0, 0x10000), VESK_RET_ARGUMENTBAD);
  // A set carries one byte per slot, and 260 cut to a byte is 4. The sound first record does not
  // save the call.
  EXPECT_EQ(this->VerifySet({Index(3), Index(260)}), VESK_RET_ARGUMENTBAD);
  _COSAPI_FPRecord data{};
  data.kind = COSAPI_FPRECORD_DATA;
  EXPECT_EQ(this->VerifySet({Index(3), data}), VESK_RET_ARGUMENTBAD);
  _COSAPI_VerifyFPMessage unknown{};
  unknown.mode = 3;
  EXPECT_EQ(fp.verifyFP(dev, ctx, &unknown), VESK_RET_ARGUMENTBAD);
  unknown.mode = COSAPI_VERIFY_SET;  // no record array
  EXPECT_EQ(fp.verifyFP(dev, ctx, &unknown), VESK_RET_ARGUMENTBAD);

  // A bad record anywhere in the list leaves every template in place.
  const std::vector<_COSAPI_FPRecord> late = {Index(4), Index(0x10004)};
  // The good record stands first on purpose: deleteFP has to check the whole list before its first
  // command, or slot 4 would be gone by the time it met the bad one.
  EXPECT_EQ(fp.deleteFP(dev, ctx, late.data(), late.size()), VESK_RET_ARGUMENTBAD);
  const std::vector<_COSAPI_FPRecord> mixed = {Index(4), data};
  EXPECT_EQ(fp.deleteFP(dev, ctx, mixed.data(), mixed.size()), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(fp.deleteCharacter(dev, ctx, 0x10004, 1), VESK_RET_ARGUMENTBAD);

  EXPECT_TRUE(this->sim_->CommandLog().empty());
  EXPECT_EQ(this->sim_->Templates().size(), 1u);
}

// A null list means delete all, while a real list with a count of 0 deletes nothing. An empty
// vector's data() may be null, so callers must not pass it on for an empty selection.
TYPED_TEST(FpOps, OnlyANullListDeletesEveryTemplate) {
  for (uint16_t i : {1, 2, 3}) this->sim_->StoreTemplate(i, 20 + i);
  const _COSAPI_FPRecord one = Index(2);
  EXPECT_EQ(this->fp_.deleteFP(this->dev(), &this->ctx_, &one, 0), VESK_RET_OK);
  EXPECT_TRUE(this->sim_->CommandLog().empty());
  EXPECT_EQ(this->sim_->Templates().size(), 3u);

  // The count of 5 beside the null list is ignored, and a single command clears the module.
  EXPECT_EQ(this->fp_.deleteFP(this->dev(), &this->ctx_, nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(Commands(*this->sim_), std::vector<int>{0x0D});
  EXPECT_TRUE(this->sim_->Templates().empty());
}

TYPED_TEST(FpOps, IndexSetNeedsTheModuleFeature) {
  // Cleared after the fixture's setFeature and still noticed, so the channel works on feature_
  // itself and not on a copy; feature_ must outlive its use there. Having no feature at all counts
  // the same as a cleared flag.
  this->feature_.m_supportVerifyList = 0;
  EXPECT_EQ(this->VerifySet({Index(1)}), VESK_RET_NOT_SUPPORTED);
  this->channel_.setFeature(nullptr);
  EXPECT_EQ(this->VerifySet({Index(1)}), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(this->sim_->CommandLog().empty());
}

TYPED_TEST(FpOps, ListCapacityRuleAndAscendingOrder) {
  // Stored out of order, so the ascending result cannot simply follow the order of storing.
  for (uint16_t i : {17, 0, 8}) this->sim_->StoreTemplate(i, 30 + i);
  std::vector<_COSAPI_FPRecord> recs(3);
  // Room for two of three templates: the call fails, raises count to the 3 needed and writes no
  // record, not even the two that would fit.
  size_t count = 2;
  EXPECT_EQ(this->fp_.getFPList(this->dev(), &this->ctx_, recs.data(), &count),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(recs[0].kind, COSAPI_FPRECORD_EMPTY);
  EXPECT_EQ(this->List(), (std::vector<uint64_t>{0, 8, 17}));
  EXPECT_EQ(this->fp_.getFPList(this->dev(), &this->ctx_, recs.data(), nullptr),
            VESK_RET_BASEAPI_INVALID);
}

TYPED_TEST(FpOps, SensorImagesCalibrationAndSystemParameters) {
  const Bytes image = {1, 2, 3, 4, 5};
  this->sim_->SetImage(1, image);
  size_t length = 0;
  // A null buffer asks for the length alone, yet the image command still goes out and is counted
  // in the log below.
  ASSERT_EQ(this->fp_.getSensorImage(this->dev(), nullptr, 1, nullptr, &length), VESK_RET_OK);
  ASSERT_EQ(length, image.size());
  Bytes small(4, 0xAA);
  // Unlike getFPList, a short buffer here leaves the length at the caller's 4 and does not report
  // the 5 needed.
  length = small.size();
  EXPECT_EQ(this->fp_.getSensorImage(this->dev(), nullptr, 1, small.data(), &length),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 4u);
  Bytes got(16);
  length = got.size();
  ASSERT_EQ(this->fp_.getSensorImage(this->dev(), nullptr, 1, got.data(), &length), VESK_RET_OK);
  got.resize(length);
  EXPECT_EQ(got, image);
  EXPECT_EQ(this->fp_.getSensorImage(this->dev(), nullptr, 3, got.data(), &length),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(this->fp_.getSensorImage(this->dev(), nullptr, 0, got.data(), nullptr),
            VESK_RET_ARGUMENTBAD);

  EXPECT_EQ(this->fp_.calibrateFP(this->dev(), nullptr), VESK_RET_OK);

  _AutoModuleSysParam sys{};
  ASSERT_EQ(this->fp_.readSysPara(this->dev(), &this->ctx_, &sys), VESK_RET_OK);
  const fpsim::ModuleInfo info = this->sim_->Info();
  EXPECT_EQ(Bytes(sys.cosVersion, sys.cosVersion + 4), Bytes(info.version.begin(), info.version.end()));
  EXPECT_EQ(sys.templateCapacity, info.capacity);
  EXPECT_EQ(Bytes(sys.idBlock, sys.idBlock + 32), Bytes(info.id.begin(), info.id.end()));
  EXPECT_EQ(this->fp_.readSysPara(this->dev(), &this->ctx_, nullptr), VESK_RET_ARGUMENTBAD);
  // Three image reads, one calibration, one parameter read. Image type 3, the null length and the
  // null parameter block were refused without a command.
  EXPECT_EQ(Commands(*this->sim_), (std::vector<int>{0x44, 0x44, 0x44, 0x40, 0xA1}));
}

TYPED_TEST(FpOps, ModuleStatusAndChannelFailuresPassThrough) {
  // A fault is used up by one command, so the next call meets just the bad checksum. Here the
  // module answers with a failing status; there the reply itself is unusable.
  this->sim_->AddFault(fpsim::Fault::kBusy);
  size_t count = 0;
  EXPECT_EQ(this->fp_.getFPList(this->dev(), &this->ctx_, nullptr, &count), VESK_RET_DEV_STATUS_FAIL);
  this->sim_->AddFault(fpsim::Fault::kBadCrc);
  EXPECT_EQ(this->fp_.getFPList(this->dev(), &this->ctx_, nullptr, &count),
            VESK_RET_RECEIVE_DATA_INVALID);
  // A poll with no operation running.
  EXPECT_EQ(this->fp_.getVerifyFPState(this->dev(), nullptr, nullptr, nullptr, &count),
            VESK_RET_DEV_STATE_INVALID);
  // The result is optional, but the count pointer is not.
  EXPECT_EQ(this->fp_.getVerifyFPState(this->dev(), nullptr, nullptr, nullptr, nullptr),
            VESK_RET_ARGUMENTBAD);
}

// Kept out of the typed suite because the HID object does not support this list, so the test
// connects and disconnects by itself.
TEST(FpOpsWbf, ListBiosReadsCommand1E) {
  usbdouble::ResetAll();
  auto sim = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  std::string name;
  DeviceIo_Handle* dev = PlugAndConnect(sim, WbfFamily::kDevType, &name);
  ASSERT_NE(dev, nullptr);
  sim->StoreTemplate(12, 1);
  BaseAPIEx_WBFKey channel;
  FPAPI_WBFMOCFPModule fp(&channel);
  std::vector<_COSAPI_FPRecord> recs(2);
  size_t count = recs.size();
  ASSERT_EQ(fp.getFPListBios(dev, nullptr, recs.data(), &count), VESK_RET_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(recs[0].value.index, 12u);
  // The call before lowered count to 1, so the capacity has to be set again.
  count = recs.size();
  ASSERT_EQ(fp.readIndexTable(dev, nullptr, 0, recs.data(), &count), VESK_RET_OK);
  EXPECT_EQ(Commands(*sim), (std::vector<int>{0x1E, 0x1F}));
  DeviceIo_DisConnect_Ex(dev, nullptr);
  usbdouble::ResetAll();
}

// The missing channel outranks the other null arguments: enrollFP would otherwise answer
// ARGUMENTBAD for its null message. getFPListBios differs, as HID does not support it with or
// without a channel.
TEST(FpOpsObjects, MissingChannelIsReportedFirst) {
  FPAPI_HIDMOCFPModule fp(nullptr);
  VESKAPI_WBFMOH160FPModule vesk(nullptr);
  size_t count = 0;
  uint8_t flag = 0;
  EXPECT_EQ(fp.getFPList(nullptr, nullptr, nullptr, &count), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(fp.enrollFP(nullptr, nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(fp.abortFP(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(fp.getFPListBios(nullptr, nullptr, nullptr, &count), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(vesk.getMultiFingerFlag(nullptr, nullptr, &flag), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(vesk.setMultiFingerFlag(nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
}

}  // namespace
}  // namespace fpops
