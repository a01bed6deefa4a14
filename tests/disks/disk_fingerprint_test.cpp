// Fingerprint objects of the fingerprint, Lumo and Orlen disks.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/disk/FPAPI_Disk.h"
#include "DiskRig.h"
#include "support/DynamicType.h"

namespace {

using namespace disktest;
using diskvec::H;

// Exercises enrolment, verification, listing, deletion and naming of fingers through the
// fingerprint object of each disk family. The operations that wait for a finger come in two steps:
// one call starts the work and a state call, repeated while the disk is busy, collects the
// outcome. Most list-based families learn the new finger by comparing lists taken before and
// after, while Lumo is told the index up front. The peer's finger table, match list and fault
// switches set the scene, and its recorded writes show what was really sent.
_COSAPI_FPRecord Index(uint64_t i) {
  _COSAPI_FPRecord r{};
  r.kind = COSAPI_FPRECORD_INDEX;
  r.value.index = i;
  return r;
}

// The fingerprint disks that compare finger lists.
class ListEnrolment : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Families, ListEnrolment, ::testing::Values(kFPDisk1, kFPDisk2, kFPDisk3, kOrlen13));

TEST_P(ListEnrolment, ListsThenStartsAndReportsTheNewFinger) {
  DiskRig rig(GetParam());
  rig.peer.fingers = {{1, false}, {2, false}};
  rig.peer.enrolAdds = {7};
  rig.peer.faults.busyBeforeOutcome = 2;
  _COSAPI_EnrollFPMessage msg{};
  ASSERT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, &msg), VESK_RET_OK);
  auto writes = rig.peer.framedWrites();
  ASSERT_EQ(writes.size(), 2u);
  // The order matters: command 05 lists the fingers before 01 starts the enrolment, since a list
  // taken later could already contain the new one.
  EXPECT_EQ(writes[0].plain, Block(0x05, {}));
  EXPECT_EQ(writes[1].plain, Block(0x01, {}));
  // Fifteen bytes are written out; `Cdb` fills the sixteenth with zero.
  EXPECT_EQ(writes[1].cdb, Cdb("3B 02 05 00 00 00 00 00 00 00 00 00 00 01 4F"));
  EXPECT_TRUE(writes[1].encrypted);

  _COSAPI_FPRecord got{};
  EXPECT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_DEV_WAITING);
  EXPECT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_DEV_WAITING);
  EXPECT_EQ(rig.peer.framedWrites().size(), 2u);  // busy: no list taken
  // The third poll finds the outcome and compares lists: 1, 2 before and 1, 2, 7 after leave 7 as
  // the new finger.
  ASSERT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_OK);
  EXPECT_EQ(got.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(got.value.index, 7u);
}

TEST_P(ListEnrolment, TwoNewFingersGiveTheFirstAndBufferTooSmall) {
  DiskRig rig(GetParam());
  rig.peer.fingers = {{1, false}};
  rig.peer.enrolAdds = {4, 9};
  // The message may be null for these families, because the disk picks the index; Lumo refuses the
  // same call.
  ASSERT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, nullptr), VESK_RET_OK);
  _COSAPI_FPRecord got{};
  // There is room for one record but 4 and 9 are both new, so the caller gets the first along with
  // a code saying there was more.
  EXPECT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(got.value.index, 4u);
}

TEST_P(ListEnrolment, FailedListNeverStartsAndStatusesComeThrough) {
  DiskRig rig(GetParam());
  rig.peer.faults.badReplyCrc = true;
  EXPECT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, nullptr), VESK_RET_RECEIVE_DATA_INVALID);
  // Without a valid starting list the new finger could not be told apart later, so the start
  // command is held back.
  EXPECT_EQ(rig.peer.framedWrites().size(), 1u);  // the list only
  rig.peer.faults.badReplyCrc = false;
  rig.peer.enrolStatus = 0x07;  // bad image
  // Starting succeeds even though the enrolment will fail; the bad image is reported only by the
  // state call.
  ASSERT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, nullptr), VESK_RET_DEV_FP_BAD_IMAGE);
}

TEST_P(ListEnrolment, StateWithoutAStartCountsEveryFingerAsNew) {
  DiskRig rig(GetParam());
  rig.peer.fingers = {{6, false}};
  ASSERT_EQ(rig.fp()->calibrateFP(rig.dev(), nullptr), VESK_RET_OK);  // leaves a status-0 reply pending
  _COSAPI_FPRecord got{};
  // No start means no earlier list, so the comparison is against nothing and the existing finger 6
  // is reported as new.
  ASSERT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_OK);
  EXPECT_EQ(got.value.index, 6u);
}

TEST(LumoEnrolment, SendsTheIndexAndReportsIt) {
  DiskRig rig(kLumo);
  _COSAPI_EnrollFPMessage msg{};
  msg.target = Index(0x35);
  ASSERT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, &msg), VESK_RET_OK);
  auto writes = rig.peer.framedWrites();
  ASSERT_EQ(writes.size(), 1u);  // no list
  // The index is the single data byte of the start command, which is why it has to fit in eight
  // bits.
  EXPECT_EQ(writes[0].plain, Block(0x01, {0x35}));
  _COSAPI_FPRecord got{};
  // The index comes from the request, so no list is needed to name the new finger.
  ASSERT_EQ(rig.fp()->getEnrollFPState(rig.dev(), nullptr, nullptr, &got), VESK_RET_OK);
  EXPECT_EQ(got.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(got.value.index, 0x35u);
  EXPECT_TRUE(rig.peer.fingers.count(0x35));

  rig.peer.ClearEvents();
  // 0x105 cut to one byte is 0x05, so without the range check the wrong finger would be enrolled.
  msg.target = Index(0x105);  // would enrol finger 5
  EXPECT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, &msg), VESK_RET_ARGUMENTBAD);
  // The value is now a valid 1, which leaves the record kind as the only reason to refuse.
  msg.target.kind = COSAPI_FPRECORD_DATA;
  msg.target.value.index = 1;
  EXPECT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, &msg), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->enrollFP(rig.dev(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST(DiskVerify, MatchesByTheTwoCallRule) {
  DiskRig rig(kFPDisk1);
  rig.peer.fingers = {{2, false}, {5, false}, {9, false}};
  rig.peer.verifyMatches = {2, 5, 9};
  rig.peer.faults.busyBeforeOutcome = 1;
  // The cast gives the null a type, so the form of the call that takes a message is chosen.
  ASSERT_EQ(rig.fp()->verifyFP(rig.dev(), nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)),
            VESK_RET_OK);
  EXPECT_EQ(rig.peer.framedWrites().back().plain, Block(0x02, {}));
  // Room for two of the three matches, to force the refusal that reports the needed count.
  size_t count = 2;
  _COSAPI_VerifyFPResult results[3] = {};
  EXPECT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, results, &count), VESK_RET_DEV_WAITING);
  EXPECT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, results, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  // `count` is now 3 from the refused call. No new verify is started, so the outcome must survive
  // both the refusal and this read.
  ASSERT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, results, &count), VESK_RET_OK);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].record.kind, COSAPI_FPRECORD_INDEX);
    EXPECT_EQ(results[i].record.value.index, rig.peer.verifyMatches[i]);
  }
  count = 0;
  // With a null array the call only reports the count, so a `count` of 0 is no error here.
  EXPECT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, results, nullptr), VESK_RET_ARGUMENTBAD);

  // The finger verify state of index 2 and one never verified.
  uint8_t state = 9;
  _COSAPI_FPRecord two = Index(2), three = Index(3);
  ASSERT_EQ(rig.fp()->getFPVerifyState(rig.dev(), nullptr, &two, &state), VESK_RET_OK);
  EXPECT_EQ(state, 1);
  // The index sits in the upper four bits: 2 becomes 0x20.
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("20"));
  ASSERT_EQ(rig.fp()->getFPVerifyState(rig.dev(), nullptr, &three, &state), VESK_RET_OK);
  EXPECT_EQ(state, 0);
  rig.peer.ClearEvents();
  // 16 needs a fifth bit. Shifted into the upper half of a byte it would be lost, and finger 0
  // would be asked about.
  _COSAPI_FPRecord sixteen = Index(16);
  EXPECT_EQ(rig.fp()->getFPVerifyState(rig.dev(), nullptr, &sixteen, &state), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->getFPVerifyState(rig.dev(), nullptr, &two, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST(DiskVerify, AbortAndCalibrate) {
  DiskRig rig(kOrlen14);
  ASSERT_EQ(rig.fp()->abortFP(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.framedWrites().back().plain, Block(0x04, {}));
  size_t count = 4;
  // The abort leaves a cancelled outcome behind, and the next state call picks it up.
  EXPECT_EQ(rig.fp()->getVerifyFPState(rig.dev(), nullptr, nullptr, nullptr, &count), VESK_RET_DEV_OP_CANCEL);
  ASSERT_EQ(rig.fp()->calibrateFP(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.calibrations, 1);
}

TEST(DiskFingerList, TwoCallRule) {
  DiskRig rig(kLumo);
  rig.peer.fingers = {{0, false}, {3, false}, {200, false}};
  // First call of the pair: a null list with count 0 only asks how many fingers there are.
  size_t count = 0;
  ASSERT_EQ(rig.fp()->getFPList(rig.dev(), nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  _COSAPI_FPRecord list[3] = {};
  count = 2;
  EXPECT_EQ(rig.fp()->getFPList(rig.dev(), nullptr, list, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  // Uses the 3 that the refused call stored in `count`, so the retry needs no other change.
  ASSERT_EQ(rig.fp()->getFPList(rig.dev(), nullptr, list, &count), VESK_RET_OK);
  EXPECT_EQ(list[2].value.index, 200u);
  rig.peer.fingers.clear();
  // An empty disk is a success with count 0, not an error.
  ASSERT_EQ(rig.fp()->getFPList(rig.dev(), nullptr, list, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);
}

TEST(DiskDelete, OneCommandPerFingerAllCheckedFirst) {
  DiskRig rig(kFPDisk2);
  rig.peer.fingers = {{4, false}, {44, false}, {8, false}};
  // 300 is 256 + 44, so its low byte is 44, a finger that exists. The valid 4 stands first to show
  // that the whole array is checked before anything is deleted.
  _COSAPI_FPRecord two[2] = {Index(4), Index(300)};
  EXPECT_EQ(rig.fp()->deleteFP(rig.dev(), nullptr, two, 2), VESK_RET_ARGUMENTBAD);  // 300 would delete 44
  _COSAPI_FPRecord mixed[2] = {Index(4), Index(8)};
  mixed[1].kind = COSAPI_FPRECORD_DATA;
  mixed[1].value.data = nullptr;
  EXPECT_EQ(rig.fp()->deleteFP(rig.dev(), nullptr, mixed, 2), VESK_RET_ARGUMENTBAD);
  // A real array with count 0 deletes nothing, in contrast to the null array at the end of this
  // test.
  EXPECT_EQ(rig.fp()->deleteFP(rig.dev(), nullptr, two, 0), VESK_RET_OK);
  EXPECT_TRUE(rig.peer.events().empty());
  EXPECT_EQ(rig.peer.fingers.size(), 3u);

  _COSAPI_FPRecord ok[2] = {Index(4), Index(44)};
  ASSERT_EQ(rig.fp()->deleteFP(rig.dev(), nullptr, ok, 2), VESK_RET_OK);
  auto writes = rig.peer.framedWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].plain, Block(0x03, {0x04}));
  EXPECT_EQ(writes[1].plain, Block(0x03, {0x2C}));
  EXPECT_EQ(rig.peer.fingers.size(), 1u);

  // A null array means all fingers: one command without data goes out and the count of 5 is
  // ignored.
  ASSERT_EQ(rig.fp()->deleteFP(rig.dev(), nullptr, nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(rig.peer.framedWrites().back().plain, Block(0x03, {}));
  EXPECT_TRUE(rig.peer.fingers.empty());
}

TEST(DiskNames, WriteReadAndTheirLimits) {
  DiskRig rig(kFPDisk1);
  _COSAPI_FPRecord three = Index(3);
  ASSERT_EQ(rig.fp()->writeFPName(rig.dev(), nullptr, &three, "abc"), VESK_RET_OK);
  // The data starts with offset 0x0063 = 99 = 3 * 33 and size 0x0021 = 33. The slot follows: one
  // length byte, 3, then up to 32 characters, padded with zeros.
  Bytes expected = H("00 63 00 21 03 61 62 63");
  expected.resize(4 + 33, 0);
  EXPECT_EQ(rig.peer.framedWrites().back().data, expected);

  char name[40] = {};
  // Three characters need four bytes with the terminator, so 3 is one short.
  size_t len = 3;
  EXPECT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &three, name, &len), VESK_RET_BUFFER_TOO_SMALL);
  // Here the needed size is not reported; `len` keeps the caller's value, unlike the counts of the
  // list calls.
  EXPECT_EQ(len, 3u);
  len = 4;
  ASSERT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &three, name, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(name, "abc");
  // A read sends just the offset and size, the same four bytes that lead the write.
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("00 63 00 21"));

  // A 32-byte name fills its slot and comes back terminated.
  const std::string full(32, 'n');
  // 199 is the last index with a name slot; 200 is refused below.
  _COSAPI_FPRecord last = Index(199);
  ASSERT_EQ(rig.fp()->writeFPName(rig.dev(), nullptr, &last, full.c_str()), VESK_RET_OK);
  len = sizeof name;
  ASSERT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &last, name, &len), VESK_RET_OK);
  // The returned length includes the terminator, so 32 characters give 33.
  EXPECT_EQ(len, 33u);
  EXPECT_EQ(std::string(name), full);

  rig.peer.ClearEvents();
  _COSAPI_FPRecord past = Index(200);
  const std::string longName(33, 'n');
  EXPECT_EQ(rig.fp()->writeFPName(rig.dev(), nullptr, &three, longName.c_str()), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->writeFPName(rig.dev(), nullptr, &past, "x"), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &past, name, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &three, nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.fp()->writeFPName(rig.dev(), nullptr, &three, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());

  // A stored length past the slot is a bad reply, never a longer copy.
  rig.peer.names[3 * 33] = 40;
  // Overwrites the length byte of slot 3, at 3 * 33 = 99. Trusting 40 would read past the 32
  // characters and, with the terminator, need 41 bytes in a 40-byte buffer.
  len = sizeof name;
  EXPECT_EQ(rig.fp()->readFPName(rig.dev(), nullptr, &three, name, &len), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST(DiskFingerprintObjects, PerFamily) {
  // `std::type_info` cannot be copied, so the row holds a reference to it.
  struct Case {
    int cos;
    const std::type_info& fp;
  };
  for (const Case& c : {Case{kFPDisk1, typeid(FPAPI_FPDiskType1)}, Case{kFPDisk2, typeid(FPAPI_FPDiskType2)},
                        Case{kFPDisk3, typeid(FPAPI_FPDiskType3)}, Case{kLumo, typeid(FPAPI_FPDiskLumo)},
                        Case{kOrlen15, typeid(FPAPI_OrlenDisk)}}) {
    DiskRig rig(c.cos);
    ASSERT_NE(rig.fp(), nullptr);
    EXPECT_EQ(vesktest::DynamicType(rig.fp()), c.fp);
    EXPECT_EQ(rig.fp()->enrollImage(rig.dev(), nullptr), VESK_RET_NOT_SUPPORTED);
  }
  // These disks have no fingerprint object at all, so the getter yields null and callers must
  // check for it.
  for (int cos : {kSafeDisk19, kSafe2Disk}) {
    DiskRig rig(cos);
    EXPECT_EQ(rig.fp(), nullptr);
  }
}

}  // namespace
