// The fingerprint keys (class FE with texts, one-byte indexes), on the
// fingerprint key peer.
#include <chrono>

#include "COSAPI/key/FPAPI_Key.h"
#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

using keypeer::WithStatus;

class FingerKeyFp : public KeyFixture {
 protected:
  // Templates 0, 3 and 4 are the starting set that the expected lists and deletions below build
  // on. The command log is cleared last, so the tests compare only their own traffic and not that
  // of connecting.
  void SetUp() override {
    KeyFixture::SetUp();
    peer_ = FingerKey();
    peer_->AddTemplate(0);
    peer_->AddTemplate(3);
    peer_->AddTemplate(4);
    ASSERT_EQ(Connect(peer_, kCosTervane), VESK_RET_OK);
    ASSERT_NE(Fp(), nullptr);
    peer_->ClearCommands();
  }
  std::shared_ptr<keypeer::FingerKeyPeer> peer_;
};

// Builds a record that holds only a number. The tests do not free these, unlike records made with
// COSAPI_InitFPRecord_Data.
_COSAPI_FPRecord Index(uint64_t i) {
  _COSAPI_FPRecord r{};
  COSAPI_InitFPRecord_Index(&r, i);
  return r;
}

TEST_F(FingerKeyFp, EnrolmentReportsTheNewTemplate) {
  // Each scripted state answers one poll: 0xD0 reads as waiting, 0xE4 as a good finger and 0xD1 as
  // finished. Template 7 is what the key has gained by the end.
  peer_->ScriptEnrolment({0xD0, 0xE4, 0xD1}, {7});
  ASSERT_EQ(COSAPI_EnrollFP(ctx_, &devCtx_, nullptr), VESK_RET_OK);
  // The list goes out before the enrol command because the key's finished state does not name the
  // new template. The list taken beforehand is compared with the one taken at the end: {0, 3, 4}
  // against {0, 3, 4, 7} leaves 7.
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kKeyList, keyvec::kKeyEnroll}));
  _COSAPI_FPRecord result{};
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_DEV_WAITING);
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_EMPTY);
  ASSERT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_OK);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(result.value.index, 7u);
  const auto cmds = peer_->Commands();
  // The second list is requested once the state reads finished, so it is the last command. Entry 2
  // is the first state poll, right after the opening list and enrol commands.
  EXPECT_EQ(cmds.back(), keyvec::kKeyList);
  EXPECT_EQ(cmds[2], keyvec::kKeyState);
}

TEST_F(FingerKeyFp, StaleRecordNeverReadsAsNew) {
  // The key finishes without a new template (say, the finger was known).
  peer_->ScriptEnrolment({0xD1}, {});
  ASSERT_EQ(Fp()->enrollFP(Handle(), &devCtx_, nullptr), VESK_RET_OK);
  // The record starts with a plausible index, so the test fails if the call returns OK without
  // resetting it to empty.
  _COSAPI_FPRecord result = Index(9);
  ASSERT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_OK);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_EMPTY);
}

TEST_F(FingerKeyFp, TwoNewTemplatesGiveTheFirst) {
  peer_->ScriptEnrolment({0xD1}, {1, 9});
  ASSERT_EQ(Fp()->enrollFP(Handle(), &devCtx_, nullptr), VESK_RET_OK);
  _COSAPI_FPRecord result{};
  // The caller's record has room for one result, but both 1 and 9 are missing from the earlier
  // list. The first is still written, so this error code comes with a usable record.
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(result.value.index, 1u);
}

TEST_F(FingerKeyFp, FailedListKeepsEnrolmentFromStarting) {
  // Answers are set by command header; this one belongs to the template list. Status 6A82 becomes
  // VESK_RET_FILE_NOT_FOUND, and the log shows that no enrol command followed.
  peer_->SetAnswer({0xFE, 0x76, 0x80, 0x00}, WithStatus({}, 0x6A82));
  EXPECT_EQ(Fp()->enrollFP(Handle(), &devCtx_, nullptr), VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::kKeyList});
}

TEST_F(FingerKeyFp, ListTooLongForTheSnapshotLeavesItEmpty) {
  // More templates than the snapshot holds: the enrolment does not start,
  // and the needed count is not kept as the snapshot's size.
  Bytes many(130);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i);
  peer_->SetAnswer({0xFE, 0x76, 0x80, 0x00}, WithStatus(many, keypeer::kSwOk));
  EXPECT_EQ(Fp()->enrollFP(Handle(), &devCtx_, nullptr), VESK_RET_BUFFER_TOO_SMALL);
  // A later finished state compares against an empty snapshot, so every
  // listed template is new; the first one is delivered.
  peer_->SetAnswer({0xFE, 0x76, 0x80, 0x00}, WithStatus({7, 9}, keypeer::kSwOk));
  peer_->SetAnswer({0xFE, 0x75, 0x00, 0x00}, WithStatus({0xD1}, keypeer::kSwOk));
  _COSAPI_FPRecord result{};
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(result.value.index, 7u);
}

TEST_F(FingerKeyFp, StateWithoutDataIsRefused) {
  // The status word reports success but the state byte is absent. Both state calls must refuse
  // such a reply, and the verify call must leave the caller's count at 5.
  peer_->SetAnswer({0xFE, 0x75, 0, 0}, WithStatus({}, keypeer::kSwOk));
  _COSAPI_FPRecord result{};
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_RECEIVE_DATA_INVALID);
  size_t count = 5;
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, &count), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(count, 5u);
}

TEST_F(FingerKeyFp, VerificationGivesStateOnly) {
  peer_->ScriptVerification({0xE0, 0xD1}, {3});
  // The cast selects the overload that takes a message. The overload taking a uint16_t is a
  // separate entry point, which this key refuses below.
  ASSERT_EQ(Fp()->verifyFP(Handle(), &devCtx_, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), VESK_RET_OK);
  size_t count = 4;
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, &count), VESK_RET_DEV_WAITING);
  // While the key is waiting the count stays as the caller set it. On finishing it becomes 0 even
  // though template 3 matched, because this key reports success without saying which finger it
  // was.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kKeyVerify, keyvec::kKeyState, keyvec::kKeyState}));
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Fp()->verifyFP(Handle(), &devCtx_, uint16_t{1}), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Fp()->calibrateFP(Handle(), &devCtx_), VESK_RET_NOT_SUPPORTED);
}

TEST_F(FingerKeyFp, ListTwoCallRule) {
  // A null list asks for the count alone. With room for 2 of 3 records the call fails but raises
  // count to 3, so the same variable can be passed straight to the next call. Each call asks the
  // key again, hence three list commands at the end.
  size_t count = 0;
  ASSERT_EQ(Fp()->getFPList(Handle(), &devCtx_, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  _COSAPI_FPRecord* list = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(3, &list), VESK_RET_OK);
  count = 2;
  EXPECT_EQ(Fp()->getFPList(Handle(), &devCtx_, list, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(Fp()->getFPList(Handle(), &devCtx_, list, &count), VESK_RET_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(list[0].value.index, 0u);
  EXPECT_EQ(list[1].value.index, 3u);
  EXPECT_EQ(list[2].value.index, 4u);
  EXPECT_EQ(list[2].kind, COSAPI_FPRECORD_INDEX);
  // The count must be the 3 given to COSAPI_NewFPRecord, since the array is released as a whole.
  COSAPI_DeleteFPRecord(list, 3);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>(3, keyvec::kKeyList));
}

TEST_F(FingerKeyFp, DeleteEachRecordInOrder) {
  const _COSAPI_FPRecord two[2] = {Index(3), Index(0)};
  ASSERT_EQ(Fp()->deleteFP(Handle(), &devCtx_, two, 2), VESK_RET_OK);
  // The command carries the index plus one, because 0 is the value that deletes everything. Index
  // 3 goes out as 4 and index 0 as 1, which leaves template 4 on the key.
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::KeyDelete(4), keyvec::KeyDelete(1)}));
  EXPECT_EQ(peer_->Templates(), std::vector<uint8_t>{4});
}

TEST_F(FingerKeyFp, DeleteStopsAtWrongKind) {
  _COSAPI_FPRecord mixed[2] = {Index(4), {}};
  uint8_t id[32] = {};
  ASSERT_EQ(COSAPI_InitFPRecord_Data(&mixed[1], id, sizeof id), VESK_RET_OK);
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, mixed, 2), VESK_RET_ARGUMENTBAD);
  // The kind of each record is checked only when its turn comes. Index 4 has already been sent as
  // 5 when the data record is refused, so an error here does not mean that nothing was deleted.
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::KeyDelete(5)});
  COSAPI_FreeFPRecord(&mixed[1]);
}

TEST_F(FingerKeyFp, DeleteAllAndRefusals) {
  // Index 255 plus one would wrap to 0 in a byte and delete every template. The range is checked
  // before the first command, so the valid index 2 ahead of it is not sent either, unlike the
  // wrong-kind case.
  const _COSAPI_FPRecord high[2] = {Index(2), Index(255)};
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, high, 2), VESK_RET_ARGUMENTBAD);
  // A record pointer with a count of 0 is refused. Deleting all takes a null pointer together with
  // 0, so a caller with an empty selection cannot wipe the key by mistake.
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, high, 0), VESK_RET_APDU_CASE_INVALID);
  EXPECT_TRUE(peer_->Commands().empty());
  // 254 is the highest usable index and is sent as 255. The key has no such template, so the error
  // comes from the key and not from the argument check.
  const _COSAPI_FPRecord last = Index(254);
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, &last, 1), VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::KeyDelete(255)});
  ASSERT_EQ(Fp()->deleteFP(Handle(), &devCtx_, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands().back(), keyvec::KeyDelete(0));
  EXPECT_TRUE(peer_->Templates().empty());
}

TEST_F(FingerKeyFp, SensorImageInBlocks) {
  // 3400 bytes is the longest block accepted; the failure table below refuses 3401. One block
  // counts up and the other counts down from 0xFF, so swapped blocks or a wrong offset would show
  // in the comparison.
  Bytes a(3400), b(100);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xFF - i);
  peer_->ScriptImage({0xE0, 0xE7, 0xE8, 0xD6}, {a, b});
  std::vector<uint8_t> image(4000);
  size_t len = image.size();
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, FPKEY_IMAGE_TYPE, image.data(), &len), VESK_RET_OK);
  ASSERT_EQ(len, a.size() + b.size());
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 3400), a);
  EXPECT_EQ(Bytes(image.begin() + 3400, image.begin() + 3500), b);
  // The four scripted states use one poll each and the fifth poll brings the finished answer. Only
  // then are blocks 0 and 1 read, and the abort is sent even after success.
  const std::vector<Bytes> expected = {keyvec::kKeyImageStart, keyvec::kKeyImagePoll, keyvec::kKeyImagePoll,
                                       keyvec::kKeyImagePoll,  keyvec::kKeyImagePoll, keyvec::kKeyImagePoll,
                                       keyvec::KeyImageBlock(0), keyvec::KeyImageBlock(1), keyvec::kKeyAbort};
  EXPECT_EQ(peer_->Commands(), expected);
}

// Each row breaks one step of the image sequence. Every one must end with exactly one more abort,
// including the two that fail on arguments alone, so the key is not left in image capture.
TEST_F(FingerKeyFp, SensorImageFailuresStillAbort) {
  struct Row {
    const char* what;
    uint8_t type;
    bool nullLength;
    Bytes pollAnswer;  // empty: the script's
    Bytes block;
    VeskRet expected;
  };
  // A poll with no data and a finished state without its block count give different errors: the
  // first is VESK_RET_RECEIVE_DATA_INVALID, the second VESK_RET_IN_DATA_INVALID. The 10-byte
  // blocks would fit the 16-byte buffer, so size is not what fails those rows.
  const Row rows[] = {
      {"wrong type", 1, false, {}, Bytes(10), VESK_RET_NOT_SUPPORTED},
      {"no length", 3, true, {}, Bytes(10), VESK_RET_ARGUMENTBAD},
      {"poll without data", 3, false, WithStatus({}, keypeer::kSwOk), Bytes(10), VESK_RET_RECEIVE_DATA_INVALID},
      {"finished without count", 3, false, WithStatus({0xD1}, keypeer::kSwOk), Bytes(10), VESK_RET_IN_DATA_INVALID},
      {"key error", 3, false, WithStatus({0xE2}, keypeer::kSwOk), Bytes(10), VESK_RET_DEV_FP_COMMON_ERROR},
      {"block too long", 3, false, {}, Bytes(3401), VESK_RET_IN_DATA_INVALID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer_->ScriptImage({}, {row.block});
    if (!row.pollAnswer.empty()) peer_->SetAnswer({0xFE, 0x78, 0, 0}, row.pollAnswer);
    const int aborts = peer_->Aborts();
    uint8_t image[16];
    size_t len = sizeof image;
    EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, row.type, image, row.nullLength ? nullptr : &len),
              row.expected);
    EXPECT_EQ(peer_->Aborts(), aborts + 1);
    EXPECT_EQ(peer_->Commands().back(), keyvec::kKeyAbort);
    // Clears the poll answer so that it does not carry over into the next row, which may rely on
    // the script.
    peer_->SetAnswer({0xFE, 0x78, 0, 0}, {});
  }
}

TEST_F(FingerKeyFp, SensorImageSizesAndEmpty) {
  // With no states scripted, the two 50-byte blocks add up to 100 for the size query.
  peer_->ScriptImage({}, {Bytes(50, 1), Bytes(50, 2)});
  size_t len = 0;
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 3, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 100u);
  uint8_t small[99];
  len = sizeof small;
  EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 3, small, &len), VESK_RET_BUFFER_TOO_SMALL);
  // When the buffer is one byte short, len keeps the caller's 99 and does not report the 100
  // needed. Callers learn the size from the null-buffer call.
  EXPECT_EQ(len, sizeof small);
  peer_->ScriptImage({}, {});
  len = 10;
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 3, small, &len), VESK_RET_OK);
  EXPECT_EQ(len, 0u);
}

// A key that never sees a finger: the poll gives up at its deadline and
// the abort still goes.
TEST_F(FingerKeyFp, ImagePollHasADeadline) {
  BaseAPIEx_HIDKey* channel = static_cast<BaseAPIEx_HIDKey*>(ctx_->holder->channel());
  // This second FPAPI_Key shares the connected channel but has a short deadline, so the timeout
  // can be tested quickly. The fixed 0xE0 answer keeps every poll waiting.
  FPAPI_Key key(channel, /*imageDeadlineMs=*/150);
  peer_->SetAnswer({0xFE, 0x78, 0, 0}, WithStatus({0xE0}, keypeer::kSwOk));
  uint8_t image[16];
  size_t len = sizeof image;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(key.getSensorImage(Handle(), &devCtx_, 3, image, &len), VESK_RET_DEV_TIMEOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(10));
  const auto cmds = peer_->Commands();
  EXPECT_EQ(cmds.back(), keyvec::kKeyAbort);
  // Paused polls: far fewer than a busy loop would send in that time.
  EXPECT_LT(cmds.size(), 40u);
}

}  // namespace
}  // namespace keytest
