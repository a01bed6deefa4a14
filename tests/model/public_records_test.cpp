// Exported record functions and the exported layer's conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/VESK_UtilRecords.h"

// Checks the exported C functions that create, fill and release records and messages, and the
// conversions between these and the library's internal types. An object from a New function
// belongs to the caller until it goes to the matching Delete function, and arrays go back together
// with their count. Most tests follow that path: create, look at the fields, release, then try the
// arguments that must be refused. The last test compares the public result codes with the internal
// ones in a table. ASSERT is used where later lines would otherwise follow a pointer that was
// never set.
extern "C" int vesk_public_header_check_c(void);

namespace {

// The longest name the exported New and Set functions accept, and below it the shortest one they
// refuse. The pair fixes the limit from both sides.
const std::string kName94(94, 'n');
const std::string kName95(95, 'n');
// 32 bytes, the one length accepted for self data. All values differ, so a shifted or partial copy
// cannot compare equal.
const uint8_t kSelf[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The C function returns 0 only if all its checks passed; -1 or a count of failures makes this
// test fail.
TEST(PublicHeader, UsableFromC) { EXPECT_EQ(vesk_public_header_check_c(), 0); }

TEST(PublicFPRecord, NewChecksNameAndOutput) {
  VESK_FingerDev_FPRecord* rec = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFPRecord(12, kName94.c_str(), &rec), 0);
  EXPECT_EQ(rec->index, 12u);
  EXPECT_EQ(std::string(rec->name), kName94);
  // The 94 characters fill positions 0 to 93 and the terminator sits at 94, so position 95 is past
  // the string and must still be zero.
  EXPECT_EQ(rec->name[95], 0);
  VESK_FingerDev_DeleteFPRecord(rec);

  // Reset first, because rec still holds the address of the released record and the check for null
  // below would mean nothing.
  rec = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, kName95.c_str(), &rec), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, nullptr, &rec), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, "x", nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
  // Deleting null has to be harmless, so that callers can clean up without testing the pointer.
  VESK_FingerDev_DeleteFPRecord(nullptr);

  VESK_FingerDev_EnrollFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewEnrollFPMessage(56, "pubReg", &msg), 0);
  EXPECT_EQ(msg->index, 56u);
  EXPECT_STREQ(msg->name, "pubReg");
  VESK_FingerDev_DeleteEnrollFPMessage(msg);
  // Enrol messages follow the same name limit as records: 94 characters pass and 95 are refused.
  EXPECT_EQ(VESK_FingerDev_NewEnrollFPMessage(1, kName95.c_str(), &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteEnrollFPMessage(nullptr);
}

TEST(PublicFPRecord, SetLeavesTheRestOfTheNameField) {
  VESK_FingerDev_FPRecord rec;
  // Filling the record with a visible byte shows afterwards which bytes the call has written.
  std::memset(&rec, 'z', sizeof rec);
  ASSERT_EQ(VESK_FingerDev_SetFPRecord(3, "ab", &rec), 0);
  EXPECT_EQ(rec.index, 3u);
  EXPECT_STREQ(rec.name, "ab");
  // The text ab takes positions 0 and 1 and its terminator position 2, so position 3 is the first
  // byte the call must leave alone. Callers who need a clean field have to clear the record
  // themselves before SetFPRecord.
  EXPECT_EQ(rec.name[3], 'z');
  EXPECT_EQ(VESK_FingerDev_SetFPRecord(3, kName95.c_str(), &rec), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_SetFPRecord(3, "ab", nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
}

TEST(PublicArrays, NewZeroedAndRefusedCounts) {
  VESK_FingerDev_FPRecord* recs = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFPRecords(3, &recs), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recs[i].index, 0u);
    EXPECT_EQ(recs[i].name[0], 0);
  }
  VESK_FingerDev_DeleteFPRecords(recs, 3);

  VESK_FingerDev_VerifyFPResult* results = nullptr;
  // Looking at the last entry, 255, shows that the whole array is there and zeroed, not just its
  // beginning.
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPResults(256, &results), 0);
  EXPECT_EQ(results[255].value, 0u);
  EXPECT_EQ(results[255].record.index, 0u);
  VESK_FingerDev_DeleteVerifyFPResults(results, 256);

  // A count of 0 is an error, not an empty array.
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(0, &recs), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(1, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
  // The name field alone has at least 96 bytes, so this count asks for about 1.5 times 2 to the
  // power of 64 bytes. A product that wrapped around would allocate a far smaller block than the
  // caller expects; the count must be refused instead.
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(std::numeric_limits<uint64_t>::max() / 64, &recs), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPResults(0, &results), VESK_FINGERDEV_RET_ARGUMENTBAD);
  // The largest count there is, for the other array type: any entry larger than one byte makes the
  // size overflow.
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPResults(std::numeric_limits<uint64_t>::max(), &results),
            VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteFPRecords(nullptr, 0);
  VESK_FingerDev_DeleteVerifyFPResults(nullptr, 0);
}

// A range is stored as its first index and a count, not as first and last index. The count may
// therefore be smaller than the index, as in the C check with 10 and 5.
TEST(PublicVerifyMessage, Range) {
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 32, &msg), 0);
  EXPECT_EQ(msg->type, VESK_FINGERDEV_VERIFY_RANGE);
  EXPECT_EQ(msg->u.first.index, 10u);
  // A range is given by number alone, so the record in it carries an empty name.
  EXPECT_EQ(msg->u.first.name[0], 0);
  EXPECT_EQ(msg->rangeCount, 90u);
  EXPECT_EQ(std::memcmp(msg->selfData, kSelf, 32), 0);
  VESK_FingerDev_DeleteVerifyFPMessage(msg);

  msg = nullptr;
  // 31 and 33 bytes are both refused: the length must be exactly 32, and longer data is not cut to
  // fit.
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 31, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 33, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, nullptr, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 32, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
  // None of the four refused calls may have stored a pointer, or a caller could go on to use or
  // release it.
  EXPECT_EQ(msg, nullptr);
  VESK_FingerDev_DeleteVerifyFPMessage(nullptr);
}

// Both ways to build a set end in the same form, an array of records with a count. From bare
// indexes the names are empty; from records the names are copied too.
TEST(PublicVerifyMessage, Sets) {
  const uint64_t indexes[] = {11, 12, 15};
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 3, kSelf, 32, &msg), 0);
  // The type tells which part of u was filled: u.set here, u.first for a range. Readers must look
  // at it before they touch u.
  EXPECT_EQ(msg->type, VESK_FINGERDEV_VERIFY_SET);
  ASSERT_EQ(msg->u.set.count, 3u);
  EXPECT_EQ(msg->u.set.records[2].index, 15u);
  EXPECT_EQ(msg->u.set.records[2].name[0], 0);
  VESK_FingerDev_DeleteVerifyFPMessage(msg);  // array included (LeakSanitizer)

  VESK_FingerDev_FPRecord recs[2] = {};
  VESK_FingerDev_SetFPRecord(20, "left", &recs[0]);
  VESK_FingerDev_SetFPRecord(21, kName94.c_str(), &recs[1]);
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 2, kSelf, 32, &msg), 0);
  // Because the message has its own array, the caller may change or drop recs after the call, and
  // deleting the message does not touch recs.
  EXPECT_NE(msg->u.set.records, recs) << "the message owns a copy";
  EXPECT_EQ(msg->u.set.records[1].index, 21u);
  EXPECT_EQ(std::string(msg->u.set.records[1].name), kName94);
  EXPECT_STREQ(msg->u.set.records[0].name, "left");
  VESK_FingerDev_DeleteVerifyFPMessage(msg);

  // An empty set, a missing array and self data of the wrong length are each refused, with the
  // other arguments kept valid so that only one cause is tested at a time.
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 0, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(nullptr, 3, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 3, kSelf, 31, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 0, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(nullptr, 2, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
}

TEST(PublicVerifyMessage, RecordSetWithAnOverlongNameIsReleased) {
  // The bad record comes last, behind two good ones, so the refusal happens when part of the set
  // may already be copied. What was built by then must be released inside the call, since the
  // caller gets no pointer to it.
  VESK_FingerDev_FPRecord recs[3] = {};
  VESK_FingerDev_SetFPRecord(1, "a", &recs[0]);
  VESK_FingerDev_SetFPRecord(2, "b", &recs[1]);
  // A full field without a NUL: read no further than the field, refuse.
  std::memset(recs[2].name, 'x', sizeof recs[2].name);
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 3, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(msg, nullptr);
  // Now the field is a proper string of 95 characters, so this refusal comes from the length limit
  // of 94 and not from a missing terminator.
  recs[2].name[95] = 0;  // 95 characters: still one too many
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 3, kSelf, 32, &msg), VESK_FINGERDEV_RET_ARGUMENTBAD);
}

// Each entry has a template buffer of its own beside the array, so releasing takes two steps, the
// buffers and then the array. The count given to the delete function says how many entries are
// covered and should be the one used for creation.
TEST(PublicBackup, EntriesOwnTheirTemplateBuffers) {
  VESK_FingerDev_FingerBackupRecord* backups = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFingerBackupRecords(3, &backups), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(backups[i].templateData, nullptr);
    EXPECT_EQ(backups[i].templateLen, 4096u);
    EXPECT_EQ(backups[i].name[0], 0);
    EXPECT_EQ(backups[i].hash[31], 0);
    EXPECT_EQ(backups[i].record.index, 0u);
    // Each buffer gets a different last byte. This proves that 4096 bytes can be written and
    // leaves a value to look for later.
    backups[i].templateData[4095] = static_cast<uint8_t>(i);  // the whole buffer is there
  }
  EXPECT_NE(backups[0].templateData, backups[1].templateData);

  VESK_FingerDev_DeleteFingerBackupRecords(backups, 0);  // releases nothing
  // The value 2 was written in the loop for entry 2. Finding it again shows that the call with
  // count 0 left both array and buffers alone, so the real release below is not a second one.
  EXPECT_EQ(backups[2].templateData[4095], 2);
  VESK_FingerDev_DeleteFingerBackupRecords(backups, 3);
  VESK_FingerDev_DeleteFingerBackupRecords(nullptr, 3);

  EXPECT_EQ(VESK_FingerDev_NewFingerBackupRecords(0, &backups), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_NewFingerBackupRecords(1, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
}

// ---- conversions -----------------------------------------------------------

TEST(Conversions, FPRecordBothWays) {
  // The internal record here holds an index and no name, which is why the conversion takes the
  // name as a separate argument.
  _COSAPI_FPRecord in;
  COSAPI_InitFPRecord_Index(&in, 33);
  VESK_FingerDev_FPRecord out;
  std::memset(&out, 'z', sizeof out);
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, "thumb", &out), VESK_RET_OK);
  EXPECT_EQ(out.index, 33u);
  EXPECT_STREQ(out.name, "thumb");
  // The record was filled with z before the call, so the zero at position 95 was written by the
  // conversion. This differs from SetFPRecord, which leaves the rest of the field as it was.
  EXPECT_EQ(out.name[95], 0) << "the name field is cleared";
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&in, kName94.c_str(), &out), VESK_RET_OK);
  // Names read back from a module: kept within the field, never a failure.
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, kName95.c_str(), &out), VESK_RET_OK);
  EXPECT_EQ(std::string(out.name), kName95);
  const std::string name96(96, 'm');
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, name96.c_str(), &out), VESK_RET_OK);
  // 96 characters are cut to the first 95, which leaves the last byte for the terminator. The
  // exported New and Set functions would refuse the same name.
  EXPECT_EQ(std::string(out.name), name96.substr(0, 95));
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&in, nullptr, &out), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_Util_ConvertFPRecord(nullptr, "a", &out), VESK_RET_ARGUMENTBAD);

  const uint8_t bytes[] = {1};
  _COSAPI_FPRecord data;
  COSAPI_InitFPRecord(&data);
  COSAPI_InitFPRecord_Data(&data, bytes, 1);
  // The public record has only an index to offer, so an internal record of the data kind cannot be
  // expressed in it and is refused.
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&data, "a", &out), VESK_RET_ARGUMENTBAD)
      << "template bytes are no index";
  COSAPI_FreeFPRecord(&data);

  _COSAPI_FPRecord back;
  ASSERT_EQ(VESK_Util_ReverseFPRecord(&out, &back), VESK_RET_OK);
  EXPECT_EQ(back.kind, COSAPI_FPRECORD_INDEX);
  // The index is still 33 although three conversions into out were refused above, so a refused
  // call must not disturb the index already there. The way back carries the index only.
  EXPECT_EQ(back.value.index, 33u);
  EXPECT_EQ(VESK_Util_ReverseFPRecord(nullptr, &back), VESK_RET_ARGUMENTBAD);
}

TEST(Conversions, EnrollMessage) {
  VESK_FingerDev_EnrollFPMessage pub = {};
  pub.index = 17;
  _COSAPI_EnrollFPMessage in;
  // All bytes are set to 0xFF first, so every zero checked below must have been written by the
  // conversion.
  std::memset(&in, 0xFF, sizeof in);
  ASSERT_EQ(VESK_Util_ConvertEnrollMessage(&pub, &in), VESK_RET_OK);
  EXPECT_EQ(in.target.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(in.target.value.index, 17u);
  // The public message was given no press count; the conversion supplies 5 itself.
  EXPECT_EQ(in.pressCount, 5u);
  // The three options are joined with a bitwise or, so the result is 0 only if each of them is 0.
  EXPECT_EQ(in.option1 | in.option2 | in.option3, 0);
  EXPECT_EQ(VESK_Util_ConvertEnrollMessage(nullptr, &in), VESK_RET_ARGUMENTBAD);
}

TEST(Conversions, VerifyMessageByType) {
  VESK_FingerDev_VerifyFPMessage* pub = nullptr;
  _COSAPI_VerifyFPMessage in;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 46, kSelf, 32, &pub), 0);
  // The internal message is initialised before each of the two successful conversions and its
  // contents are released after them, separately from the public message.
  COSAPI_InitVerifyFPMessage(&in);
  ASSERT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_OK);
  EXPECT_EQ(in.mode, COSAPI_VERIFY_RANGE);
  EXPECT_EQ(in.u.range.first.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(in.u.range.first.value.index, 10u);
  // The count goes over unchanged: 46 stays 46 and is not turned into a last index such as 55.
  EXPECT_EQ(in.u.range.count, 46u);
  COSAPI_FreeVerifyFPMessage(&in);
  VESK_FingerDev_DeleteVerifyFPMessage(pub);

  VESK_FingerDev_FPRecord recs[2] = {};
  VESK_FingerDev_SetFPRecord(4, "four", &recs[0]);
  VESK_FingerDev_SetFPRecord(9, "nine", &recs[1]);
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 2, kSelf, 32, &pub), 0);
  COSAPI_InitVerifyFPMessage(&in);
  ASSERT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_OK);
  EXPECT_EQ(in.mode, COSAPI_VERIFY_SET);
  ASSERT_EQ(in.u.set.count, 2u);
  EXPECT_EQ(in.u.set.records[1].kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(in.u.set.records[1].value.index, 9u);
  // The converted set has its own array, so it is released here with its own count, while pub
  // keeps its records for the checks below.
  COSAPI_DeleteFPRecord(in.u.set.records, in.u.set.count);

  // 3 is neither the range nor the set type. The conversion must refuse it and not fall back to
  // one of the two.
  pub->type = 3;
  EXPECT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_ARGUMENTBAD);
  pub->type = VESK_FINGERDEV_VERIFY_SET;
  // The count is kept aside because the next check overwrites it. It has to be back in place
  // before the message is deleted, so that the delete function sees the set as it was built.
  const uint64_t realCount = pub->u.set.count;
  pub->u.set.count = 0;
  EXPECT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_ARGUMENTBAD);
  pub->u.set.count = realCount;
  VESK_FingerDev_DeleteVerifyFPMessage(pub);
}

// ---- public result codes ---------------------------------------------------

// Every code of the public header is the library's own, and the codes with a
// name text carry it (the others answer "unknown error type").
TEST(PublicCodes, MatchTheLibrarysCodesAndNames) {
  // One line of the table: the same result under its public and its internal name, with the text
  // expected for it.
  struct Row {
    long publicCode;
    VeskRet internal;
    const char* name;  // as the library names it
  };
  // The texts must match the library's letter for letter, including its spelling UNKOWN. A new
  // public code needs a line here, since the loop checks only what the table lists.
  const Row rows[] = {
      {VESK_FINGERDEV_RET_OK, VESK_RET_OK, "OK"},
      {VESK_FINGERDEV_RET_UNKOWN, VESK_RET_UNKOWN, "UNKOWN"},
      {VESK_FINGERDEV_RET_ARGUMENTBAD, VESK_RET_ARGUMENTBAD, "ARGUMENTBAD"},
      {VESK_FINGERDEV_RET_COMMUNICATE_FAIL, VESK_RET_COMMUNICATE_FAIL, "COMMUNICATE_FAIL"},
      {VESK_FINGERDEV_RET_PERMISSION_INVALID, VESK_RET_PERMISSION_INVALID, "PERMISSION_INVALID"},
      {VESK_FINGERDEV_RET_FILE_NOT_FOUND, VESK_RET_FILE_NOT_FOUND, "FILE_NOT_FOUND"},
      {VESK_FINGERDEV_RET_3RD_LIB_LOAD_FAIL, VESK_RET_3RD_LIB_LOAD_FAIL, "3RD_LIB_LOAD_FAIL"},
      {VESK_FINGERDEV_RET_3RD_LIB_INIT_FAIL, VESK_RET_3RD_LIB_INIT_FAIL, "3RD_LIB_INIT_FAIL"},
      {VESK_FINGERDEV_RET_BUFFER_TOO_SMALL, VESK_RET_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
      {VESK_FINGERDEV_RET_HOST_MEMORY, VESK_RET_HOST_MEMORY, "HOST_MEMORY"},
      {VESK_FINGERDEV_RET_CONNECT_FAIL, VESK_RET_CONNECT_FAIL, "CONNECT_FAIL"},
      {VESK_FINGERDEV_RET_MUTEX_ERROR, VESK_RET_MUTEX_ERROR, "MUTEX_ERROR"},
      {VESK_FINGERDEV_RET_NOT_SUPPORTED, VESK_RET_NOT_SUPPORTED, "NOT_SUPPORTED"},
      {VESK_FINGERDEV_RET_COMMAND_INVALID, VESK_RET_COMMAND_INVALID, "COMMAND_INVALID"},
      {VESK_FINGERDEV_RET_IN_DATA_INVALID, VESK_RET_IN_DATA_INVALID, "IN_DATA_INVALID"},
      {VESK_FINGERDEV_RET_RECEIVE_DATA_INVALID, VESK_RET_RECEIVE_DATA_INVALID, "RECEIVE_DATA_INVALID"},
      {VESK_FINGERDEV_RET_REGISTER_FAIL, VESK_RET_REGISTER_FAIL, "REGISTER_FAIL"},
      {VESK_FINGERDEV_RET_ENUM_FAIL, VESK_RET_ENUM_FAIL, "ENUM_FAIL"},
      {VESK_FINGERDEV_RET_DEVNAME_TOO_LONG, VESK_RET_DEVNAME_TOO_LONG, "DEVNAME_TOO_LONG"},
      {VESK_FINGERDEV_RET_DEVNAME_PARSE_FAIL, VESK_RET_DEVNAME_PARSE_FAIL, "DEVNAME_PARSE_FAIL"},
      {VESK_FINGERDEV_RET_DEVTYPE_INVALID, VESK_RET_DEVTYPE_INVALID, "DEVTYPE_INVALID"},
      {VESK_FINGERDEV_RET_DEVDATA_BUFFER_TOO_SMALL, VESK_RET_DEVDATA_BUFFER_TOO_SMALL, "DEVDATA_BUFFER_TOO_SMALL"},
      {VESK_FINGERDEV_RET_COSTYPE_UNSUPPORT, VESK_RET_COSTYPE_UNSUPPORT, "COSTYPE_UNSUPPORT"},
      {VESK_FINGERDEV_RET_DISK_FORMAT_FAIL, VESK_RET_DISK_FORMAT_FAIL, "DISK_FORMAT_FAIL"},
      {VESK_FINGERDEV_RET_FUNC_NOT_IMPLEMENT, VESK_RET_FUNC_NOT_IMPLEMENT, "FUNC_NOT_IMPLEMENT"},
      {VESK_FINGERDEV_RET_CRYPTO_FAIL, VESK_RET_CRYPTO_FAIL, "CRYPTO_FAIL"},
      {VESK_FINGERDEV_RET_DEV_TIMEOUT, VESK_RET_DEV_TIMEOUT, "DEV_TIMEOUT"},
      {VESK_FINGERDEV_RET_DEV_WAITING, VESK_RET_DEV_WAITING, "DEV_WAITING"},
      {VESK_FINGERDEV_RET_DEV_BUSY, VESK_RET_DEV_BUSY, "DEV_BUSY"},
      {VESK_FINGERDEV_RET_DEV_FUNC_INVALID, VESK_RET_DEV_FUNC_INVALID, "DEV_FUNC_INVALID"},
      {VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR, VESK_RET_DEV_FP_COMMON_ERROR, "DEV_FP_COMMON_ERROR"},
      {VESK_FINGERDEV_RET_DEV_FP_NO_FINGER, VESK_RET_DEV_FP_NO_FINGER, "DEV_FP_NO_FINGER"},
      {VESK_FINGERDEV_RET_DEV_FP_NOT_FULL_FINGER, VESK_RET_DEV_FP_NOT_FULL_FINGER, "DEV_FP_NOT_FULL_FINGER"},
      {VESK_FINGERDEV_RET_DEV_FP_NO_FINGER_FEATURE, VESK_RET_DEV_FP_NO_FINGER_FEATURE, "DEV_FP_NO_FINGER_FEATURE"},
      {VESK_FINGERDEV_RET_DEV_FP_BAD_IMAGE, VESK_RET_DEV_FP_BAD_IMAGE, "DEV_FP_BAD_IMAGE"},
      {VESK_FINGERDEV_RET_DEV_FP_REDUNDANT, VESK_RET_DEV_FP_REDUNDANT, "DEV_FP_REDUNDANT"},
      {VESK_FINGERDEV_RET_DEV_FP_GOOD_FINGER, VESK_RET_DEV_FP_GOOD_FINGER, "DEV_FP_GOOD_FINGER"},
      {VESK_FINGERDEV_RET_DEV_STORAGE_FULL, VESK_RET_DEV_STORAGE_FULL, "DEV_STORAGE_FULL"},
      {VESK_FINGERDEV_RET_DEV_SENSOR_ERROR, VESK_RET_DEV_SENSOR_ERROR, "DEV_SENSOR_ERROR"},
      {VESK_FINGERDEV_RET_DEV_STORAGE_ERROR, VESK_RET_DEV_STORAGE_ERROR, "DEV_STORAGE_ERROR"},
      {VESK_FINGERDEV_RET_DEV_PIN_VERIFY_FAIL, VESK_RET_DEV_PIN_VERIFY_FAIL, "DEV_PIN_VERIFY_FAIL"},
      {VESK_FINGERDEV_RET_DEV_OP_CANCEL, VESK_RET_DEV_OP_CANCEL, "DEV_OP_CANCEL"},
      {VESK_FINGERDEV_RET_DEV_NEED_PIN, VESK_RET_DEV_NEED_PIN, "DEV_NEED_PIN"},
      {VESK_FINGERDEV_RET_DEV_PIN_LOCKED, VESK_RET_DEV_PIN_LOCKED, "DEV_PIN_LOCKED"},
      {VESK_FINGERDEV_RET_DEV_STATE_INVALID, VESK_RET_DEV_STATE_INVALID, "DEV_STATE_INVALID"},
      {VESK_FINGERDEV_RET_DEV_RUN_COMMAND_FAIL, VESK_RET_DEV_RUN_COMMAND_FAIL, "DEV_RUN_COMMAND_FAIL"},
      {VESK_FINGERDEV_RET_DEV_AUTH_FAIL, VESK_RET_DEV_AUTH_FAIL, "DEV_AUTH_FAIL"},
      {VESK_FINGERDEV_RET_DEV_PIN_CONFIRM_FAIL, VESK_RET_DEV_PIN_CONFIRM_FAIL, "DEV_PIN_CONFIRM_FAIL"},
      {VESK_FINGERDEV_RET_DEV_CHECKDATA_FAIL, VESK_RET_DEV_CHECKDATA_FAIL, "DEV_CHECKDATA_FAIL"},
      {VESK_FINGERDEV_RET_DEV_DEV_OPERATING, VESK_RET_DEV_DEV_OPERATING, "DEV_DEV_OPERATING"},
      {VESK_FINGERDEV_RET_DEV_PIN_UNINIT, VESK_RET_DEV_PIN_UNINIT, "DEV_PIN_UNINIT"},
      {VESK_FINGERDEV_RET_DEV_ALREADY_AVAILABLE, VESK_RET_DEV_ALREADY_AVAILABLE, "DEV_ALREADY_AVAILABLE"},
      {VESK_FINGERDEV_RET_DEV_DATA_NOT_FOUND, VESK_RET_DEV_DATA_NOT_FOUND, "DEV_DATA_NOT_FOUND"},
      {VESK_FINGERDEV_RET_DATA_LEN_ERROR, VESK_RET_DATA_LEN_ERROR, "DATA_LEN_ERROR"},
      {VESK_FINGERDEV_RET_BASEAPI_INVALID, VESK_RET_BASEAPI_INVALID, "BASEAPI_INVALID"},
      {VESK_FINGERDEV_RET_DEV_TYPE_UNSUPPORT, VESK_RET_DEV_TYPE_UNSUPPORT, "DEV_TYPE_UNSUPPORT"},
      {VESK_FINGERDEV_RET_CMD_COMPOSER_INVALID, VESK_RET_CMD_COMPOSER_INVALID, "CMD_COMPOSER_INVALID"},
      {VESK_FINGERDEV_RET_DEV_STRUCT_INVALID, VESK_RET_DEV_STRUCT_INVALID, "DEV_STRUCT_INVALID"},
      {VESK_FINGERDEV_RET_DEV_P1P2_INVALID, VESK_RET_DEV_P1P2_INVALID, "DEV_P1P2_INVALID"},
      {VESK_FINGERDEV_RET_DEV_LE_INVALID, VESK_RET_DEV_LE_INVALID, "DEV_LE_INVALID"},
      {VESK_FINGERDEV_RET_DEV_FP_WAIT_FINGEROFF, VESK_RET_DEV_FP_WAIT_FINGEROFF, "DEV_FP_WAIT_FINGEROFF"},
      {VESK_FINGERDEV_RET_DEV_FP_NOT_FULL_FINGER_ACCEPT, VESK_RET_DEV_FP_NOT_FULL_FINGER_ACCEPT, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
      {VESK_FINGERDEV_RET_DEV_FP_SIMILAR, VESK_RET_DEV_FP_SIMILAR, "DEV_FP_SIMILAR"},
      {VESK_FINGERDEV_RET_DEV_FP_MULTI_FINGER, VESK_RET_DEV_FP_MULTI_FINGER, "DEV_FP_MULTI_FINGER"},
      {VESK_FINGERDEV_RET_APDU_CASE_INVALID, VESK_RET_APDU_CASE_INVALID, "unknown error type"},
      {VESK_FINGERDEV_RET_CMDSET_UNSUPPORTED, VESK_RET_CMDSET_UNSUPPORTED, "unknown error type"},
      {VESK_FINGERDEV_RET_DEV_NOT_READY, VESK_RET_DEV_NOT_READY, "unknown error type"},
      {VESK_FINGERDEV_RET_PARSER_INVALID, VESK_RET_PARSER_INVALID, "unknown error type"},
      {VESK_FINGERDEV_RET_DISK_LOCK_FAIL, VESK_RET_DISK_LOCK_FAIL, "unknown error type"},
      {VESK_FINGERDEV_RET_DISK_UNLOCK_FAIL, VESK_RET_DISK_UNLOCK_FAIL, "unknown error type"},
      {VESK_FINGERDEV_RET_DEV_STATUS_FAIL, VESK_RET_DEV_STATUS_FAIL, "unknown error type"},
  };
  for (const Row& r : rows) {
    // Adds the public code to a failure message; without it a failure in the loop would not show
    // which row it belongs to.
    SCOPED_TRACE(r.publicCode);
    // Going through uint32_t keeps a code with the top bit set from turning negative when it is
    // widened. Where long has 64 bits, the pattern 0x80000001 becomes 2147483649 and not
    // -2147483647.
    EXPECT_EQ(r.publicCode, static_cast<long>(static_cast<uint32_t>(r.internal)));
    EXPECT_STREQ(COSCommon_GetCOSReturnString(r.internal), r.name);
  }
}

}  // namespace
