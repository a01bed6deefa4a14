// Internal template records, messages and results; the record comparison
// and difference of FPAPI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/interfaces/FPAPI.h"

namespace {

// An index record carries a number and no heap bytes, so the tests copy these freely and drop them
// without COSAPI_FreeFPRecord.
_COSAPI_FPRecord IndexRec(uint64_t index) {
  _COSAPI_FPRecord r;
  COSAPI_InitFPRecord_Index(&r, index);
  return r;
}

// Owns a kind-2 record for the length of a test.
struct DataRec {
  // The plain init has to come first: filling a record with data releases whatever it already
  // owns, and on raw memory the kind would be garbage. The vector may die with the constructor
  // because the record takes its own copy.
  explicit DataRec(std::vector<uint8_t> bytes) {
    COSAPI_InitFPRecord(&rec);
    EXPECT_EQ(COSAPI_InitFPRecord_Data(&rec, bytes.data(), bytes.size()), VESK_RET_OK);
  }
  // Frees the owned bytes at scope end, also when an ASSERT leaves the test early. Keep each
  // DataRec in place: an implicit copy would share value.data, and both destructors would release
  // it.
  ~DataRec() { COSAPI_FreeFPRecord(&rec); }
  _COSAPI_FPRecord rec;
};

// Valid only for a record that holds data, as value.data is followed as a pointer to r.size bytes.
std::vector<uint8_t> BytesOf(const _COSAPI_FPRecord& r) {
  return std::vector<uint8_t>(r.value.data, r.value.data + r.size);
}

TEST(FPRecord, InitFormsAndNulls) {
  _COSAPI_FPRecord r;
  ASSERT_EQ(COSAPI_InitFPRecord(&r), VESK_RET_OK);
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_EMPTY);
  EXPECT_EQ(r.value.index, 0u);
  EXPECT_EQ(r.size, 0u);
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&r, 42), VESK_RET_OK);
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(r.value.index, 42u);

  // Each initialiser, free and copy must answer a null record with ARGUMENTBAD. A null source is
  // refused too when its length is 1.
  const uint8_t b[1] = {1};
  EXPECT_EQ(COSAPI_InitFPRecord(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_InitFPRecord_Index(nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_InitFPRecord_Data(nullptr, b, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_InitFPRecord_Data(&r, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_INDEX) << "a refused call leaves the record";
  EXPECT_EQ(COSAPI_InitFPRecord_Buffer(nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_FreeFPRecord(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_CopyFPRecord(nullptr, &r), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_CopyFPRecord(&r, nullptr), VESK_RET_ARGUMENTBAD);
}

// Filling a record first releases old content, and that step has to look at the kind: only a data
// record has bytes to give back.
TEST(FPRecord, DataOverAnIndexReleasesNothing) {
  // The index 0x1234 must not be taken for a pointer to release.
  _COSAPI_FPRecord r = IndexRec(0x1234);
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(COSAPI_InitFPRecord_Data(&r, bytes, sizeof bytes), VESK_RET_OK);
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_DATA);
  EXPECT_EQ(BytesOf(r), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_NE(r.value.data, bytes) << "the record owns a copy";
  EXPECT_EQ(COSAPI_FreeFPRecord(&r), VESK_RET_OK);
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_EMPTY);
}

// With {9, 8, 7, 6} as old content, the source points at the 8 and takes two bytes, so the result
// is {8, 7}. This holds only if the new copy is made before the old block is freed.
TEST(FPRecord, DataReplacesOwnedBytesEvenFromThemselves) {
  DataRec d({9, 8, 7, 6});
  // New content taken from the bytes the record is about to release.
  ASSERT_EQ(COSAPI_InitFPRecord_Data(&d.rec, d.rec.value.data + 1, 2), VESK_RET_OK);
  EXPECT_EQ(BytesOf(d.rec), std::vector<uint8_t>({8, 7}));
  // The buffer form allocates the asked size and zero-fills it, so none of the earlier 8 and 7
  // shows through.
  ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&d.rec, 5), VESK_RET_OK);
  EXPECT_EQ(d.rec.size, 5u);
  EXPECT_EQ(BytesOf(d.rec), std::vector<uint8_t>(5, 0));
}

// One target goes through index, data, index, data and then two refused copies, so each change of
// kind is met with the previous content still in place. It ends empty, which is why no free is
// needed at the end.
TEST(FPRecord, CopyByKind) {
  _COSAPI_FPRecord dst;
  COSAPI_InitFPRecord(&dst);

  const _COSAPI_FPRecord idx = IndexRec(77);
  ASSERT_EQ(COSAPI_CopyFPRecord(&dst, &idx), VESK_RET_OK);
  EXPECT_EQ(dst.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(dst.value.index, 77u);

  DataRec src({1, 2, 3, 4});
  ASSERT_EQ(COSAPI_CopyFPRecord(&dst, &src.rec), VESK_RET_OK);
  EXPECT_EQ(dst.kind, COSAPI_FPRECORD_DATA);
  EXPECT_NE(dst.value.data, src.rec.value.data) << "deep copy";
  EXPECT_EQ(BytesOf(dst), BytesOf(src.rec));

  // Copying over a kind-2 target releases its bytes (LeakSanitizer).
  ASSERT_EQ(COSAPI_CopyFPRecord(&dst, &idx), VESK_RET_OK);
  EXPECT_EQ(dst.value.index, 77u);

  // The target is given owned bytes again, so that the refused copy below has something to
  // release.
  ASSERT_EQ(COSAPI_CopyFPRecord(&dst, &src.rec), VESK_RET_OK);
  _COSAPI_FPRecord empty;
  COSAPI_InitFPRecord(&empty);
  EXPECT_EQ(COSAPI_CopyFPRecord(&dst, &empty), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(dst.kind, COSAPI_FPRECORD_EMPTY) << "the target is emptied first";

  // A kind outside the known ones is refused like an empty source. The target is already empty
  // here, so only the return code tells.
  _COSAPI_FPRecord odd = IndexRec(1);
  odd.kind = 7;
  EXPECT_EQ(COSAPI_CopyFPRecord(&dst, &odd), VESK_RET_ARGUMENTBAD);
}

// Copying normally empties the target before reading the source. With both being the same record
// that would destroy the bytes, so this case has to be handled apart.
TEST(FPRecord, CopyOntoItselfKeepsTheBytes) {
  DataRec d({5, 6});
  ASSERT_EQ(COSAPI_CopyFPRecord(&d.rec, &d.rec), VESK_RET_OK);
  EXPECT_EQ(BytesOf(d.rec), std::vector<uint8_t>({5, 6}));
}

// For each family New must initialise every element and Delete must release what the elements own,
// using the count passed in. Leaked bytes are visible only under a leak checker, since the return
// code stays OK either way.
TEST(RecordBlocks, NewAndDeleteEveryFamily) {
  _COSAPI_FPRecord* recs = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(4, &recs), VESK_RET_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(recs[i].kind, COSAPI_FPRECORD_EMPTY);
  const uint8_t bytes[] = {1, 2};
  COSAPI_InitFPRecord_Data(&recs[1], bytes, 2);
  COSAPI_InitFPRecord_Index(&recs[2], 3);
  EXPECT_EQ(COSAPI_DeleteFPRecord(recs, 4), VESK_RET_OK);  // owned bytes go too

  _COSAPI_EnrollFPMessage* enroll = nullptr;
  ASSERT_EQ(COSAPI_NewEnrollFPMessage(2, &enroll), VESK_RET_OK);
  EXPECT_EQ(enroll[1].target.kind, COSAPI_FPRECORD_EMPTY);
  EXPECT_EQ(enroll[1].pressCount, 0u);
  // The OR of the three options is zero only if each of them is zero.
  EXPECT_EQ(enroll[1].option1 | enroll[1].option2 | enroll[1].option3, 0);
  COSAPI_InitFPRecord_Data(&enroll[0].target, bytes, 2);
  EXPECT_EQ(COSAPI_DeleteEnrollFPMessage(enroll, 2), VESK_RET_OK);

  _COSAPI_VerifyFPMessage* verify = nullptr;
  ASSERT_EQ(COSAPI_NewVerifyFPMessage(2, &verify), VESK_RET_OK);
  EXPECT_EQ(verify[0].mode, COSAPI_VERIFY_EMPTY);
  // The mode selects which member of u is in use. Setting it to range makes Delete look into
  // range.first and free the two bytes stored there.
  verify[0].mode = COSAPI_VERIFY_RANGE;
  COSAPI_InitFPRecord_Data(&verify[0].u.range.first, bytes, 2);
  // A set's array stays with its creator.
  _COSAPI_FPRecord* setArray = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(3, &setArray), VESK_RET_OK);
  verify[1].mode = COSAPI_VERIFY_SET;
  verify[1].u.set.records = setArray;
  verify[1].u.set.count = 3;
  // The messages go first and the set array after them. If deleting a set message also released
  // its records, the next line would free them twice.
  EXPECT_EQ(COSAPI_DeleteVerifyFPMessage(verify, 2), VESK_RET_OK);
  EXPECT_EQ(COSAPI_DeleteFPRecord(setArray, 3), VESK_RET_OK);

  _COSAPI_VerifyFPResult* results = nullptr;
  ASSERT_EQ(COSAPI_NewVerifyFPResult(3, &results), VESK_RET_OK);
  // Element 2 is the last of three, so this shows that initialisation reaches the end of the
  // block.
  EXPECT_EQ(results[2].value, 0u);
  EXPECT_EQ(results[2].record.kind, COSAPI_FPRECORD_EMPTY);
  COSAPI_InitFPRecord_Data(&results[2].record, bytes, 2);
  EXPECT_EQ(COSAPI_DeleteVerifyFPResult(results, 3), VESK_RET_OK);
}

// The out pointer starts as a non-null dummy, so finding null later proves that the refused call
// wrote it.
TEST(RecordBlocks, CountsNullsAndOverflow) {
  _COSAPI_FPRecord* recs = reinterpret_cast<_COSAPI_FPRecord*>(0x1);
  EXPECT_EQ(COSAPI_NewFPRecord(1, nullptr), VESK_RET_ARGUMENTBAD);
  // A record is larger than 8 bytes, so this count times its size no longer fits in 64 bits. The
  // call must refuse it instead of allocating a wrapped, much smaller block.
  EXPECT_EQ(COSAPI_NewFPRecord(std::numeric_limits<uint64_t>::max() / 8, &recs),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(recs, nullptr) << "a refused block leaves out null";
  _COSAPI_VerifyFPResult* res = nullptr;
  EXPECT_EQ(COSAPI_NewVerifyFPResult(std::numeric_limits<uint64_t>::max(), &res),
            VESK_RET_ARGUMENTBAD);

  // A zero count still yields a block that Delete releases.
  ASSERT_EQ(COSAPI_NewFPRecord(0, &recs), VESK_RET_OK);
  ASSERT_NE(recs, nullptr);
  EXPECT_EQ(COSAPI_DeleteFPRecord(recs, 0), VESK_RET_OK);

  // With a null block the count of 5 must be ignored, as there are no elements to walk.
  EXPECT_EQ(COSAPI_DeleteFPRecord(nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(COSAPI_DeleteEnrollFPMessage(nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(COSAPI_DeleteVerifyFPMessage(nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(COSAPI_DeleteVerifyFPResult(nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(COSAPI_InitEnrollFPMessage(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_FreeVerifyFPMessage(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_InitVerifyFPResult(nullptr), VESK_RET_ARGUMENTBAD);
}

// Equal content in separate objects is identical, so addresses play no part. {1, 2} against {1, 2,
// 3} differs by size although the common bytes match. Mixed kinds, empty records and nulls are bad
// arguments, not differences.
TEST(FPRecordCompare, IdenticalDifferentAndRefused) {
  DataRec d1({1, 2, 3}), d2({1, 2, 3}), d3({1, 2, 4}), d4({1, 2});
  _COSAPI_FPRecord empty;
  COSAPI_InitFPRecord(&empty);
  const _COSAPI_FPRecord i5 = IndexRec(5), i5b = IndexRec(5), i6 = IndexRec(6);
  struct Case {
    const _COSAPI_FPRecord* a;
    const _COSAPI_FPRecord* b;
    VeskRet want;
  } cases[] = {
      {&i5, &i5b, VESK_RET_OK},
      {&i5, &i6, VESK_RET_DEV_FP_COMMON_ERROR},
      {&d1.rec, &d2.rec, VESK_RET_OK},
      {&d1.rec, &d3.rec, VESK_RET_DEV_FP_COMMON_ERROR},
      {&d1.rec, &d4.rec, VESK_RET_DEV_FP_COMMON_ERROR},
      {&i5, &d1.rec, VESK_RET_ARGUMENTBAD},
      {&empty, &empty, VESK_RET_ARGUMENTBAD},
      {nullptr, &i5, VESK_RET_ARGUMENTBAD},
      {&i5, nullptr, VESK_RET_ARGUMENTBAD},
  };
  for (const Case& c : cases) EXPECT_EQ(FPAPI::isFPRecordsIdentical(c.a, c.b), c.want);
}

// Provides four empty output records. TearDown also runs when SetUp fails; out is then null, which
// the delete function accepts.
class FindDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(COSAPI_NewFPRecord(4, &out), VESK_RET_OK);
  }
  void TearDown() override { COSAPI_DeleteFPRecord(out, 4); }
  _COSAPI_FPRecord* out = nullptr;
};

// The records of a that are missing in b are 1, 3 and 4. On input count is the capacity and on
// output the full number of differences: with room for 2 the call stores 1 and 3, reports 3 and
// returns BUFFER_TOO_SMALL.
TEST_F(FindDiff, CopiesWhatFitsAndCountsTheRest) {
  const _COSAPI_FPRecord a[] = {IndexRec(1), IndexRec(2), IndexRec(3), IndexRec(4)};
  const _COSAPI_FPRecord b[] = {IndexRec(2)};
  size_t count = 2;
  EXPECT_EQ(FPAPI::findDiff(a, 4, b, 1, out, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[0].value.index, 1u);
  EXPECT_EQ(out[1].value.index, 3u);
  EXPECT_EQ(out[2].kind, COSAPI_FPRECORD_EMPTY) << "nothing beyond the capacity";

  count = 0;
  // A null output only asks for the number, so a capacity of 0 is no error here.
  EXPECT_EQ(FPAPI::findDiff(a, 4, b, 1, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);

  count = 4;
  EXPECT_EQ(FPAPI::findDiff(a, 4, b, 1, out, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[2].value.index, 4u);
}

TEST_F(FindDiff, EmptySidesAndDataRecords) {
  const _COSAPI_FPRecord a[] = {IndexRec(1), IndexRec(2)};
  size_t count = 4;
  // A null b is accepted because its length is 0.
  EXPECT_EQ(FPAPI::findDiff(a, 2, nullptr, 0, out, &count), VESK_RET_OK);
  EXPECT_EQ(count, 2u) << "nothing in b: every record differs";

  count = 4;
  EXPECT_EQ(FPAPI::findDiff(a, 0, a, 2, out, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);

  count = 4;
  EXPECT_EQ(FPAPI::findDiff(a, 2, a, 2, out, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u) << "a against itself";

  DataRec d1({1}), d2({2}), d2b({2});
  // These arrays hold shallow copies that share their bytes with d1, d2 and d2b. The DataRec
  // objects stay the owners, so the arrays must not be freed.
  const _COSAPI_FPRecord da[] = {d1.rec, d2.rec};
  const _COSAPI_FPRecord db[] = {d2b.rec};
  count = 4;
  EXPECT_EQ(FPAPI::findDiff(da, 2, db, 1, out, &count), VESK_RET_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(BytesOf(out[0]), std::vector<uint8_t>({1}));
  EXPECT_NE(out[0].value.data, d1.rec.value.data) << "copied, not shared";
}

TEST_F(FindDiff, RefusedArgumentsAndCopyFailure) {
  const _COSAPI_FPRecord a[] = {IndexRec(1)};
  size_t count = 1;
  EXPECT_EQ(FPAPI::findDiff(a, 1, a, 1, out, nullptr), VESK_RET_ARGUMENTBAD);
  // Unlike b, a null a is refused even with length 0.
  EXPECT_EQ(FPAPI::findDiff(nullptr, 0, a, 1, out, &count), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(FPAPI::findDiff(a, 1, nullptr, 1, out, &count), VESK_RET_ARGUMENTBAD);

  // An empty record in a differs from everything and cannot be copied.
  _COSAPI_FPRecord withEmpty[2];
  withEmpty[0] = IndexRec(9);
  COSAPI_InitFPRecord(&withEmpty[1]);
  count = 4;
  // Index 9 differs and can be copied, so the error comes from the second record. Whatever reached
  // out by then is released in TearDown.
  EXPECT_EQ(FPAPI::findDiff(withEmpty, 2, a, 1, out, &count), VESK_RET_ARGUMENTBAD);
}

}  // namespace
