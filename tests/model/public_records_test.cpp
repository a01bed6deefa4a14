// Exported record functions and the exported layer's conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/VESK_UtilRecords.h"

extern "C" int vesk_public_header_check_c(void);

namespace {

constexpr long kArgBad = 0x80000002L;
const std::string kName94(94, 'n');
const std::string kName95(95, 'n');
const uint8_t kSelf[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

TEST(PublicHeader, UsableFromC) { EXPECT_EQ(vesk_public_header_check_c(), 0); }

TEST(PublicFPRecord, NewChecksNameAndOutput) {
  VESK_FingerDev_FPRecord* rec = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFPRecord(12, kName94.c_str(), &rec), 0);
  EXPECT_EQ(rec->index, 12u);
  EXPECT_EQ(std::string(rec->name), kName94);
  EXPECT_EQ(rec->name[95], 0);
  VESK_FingerDev_DeleteFPRecord(rec);

  rec = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, kName95.c_str(), &rec), kArgBad);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, nullptr, &rec), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewFPRecord(1, "x", nullptr), kArgBad);
  VESK_FingerDev_DeleteFPRecord(nullptr);

  VESK_FingerDev_EnrollFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewEnrollFPMessage(56, "pubReg", &msg), 0);
  EXPECT_EQ(msg->index, 56u);
  EXPECT_STREQ(msg->name, "pubReg");
  VESK_FingerDev_DeleteEnrollFPMessage(msg);
  EXPECT_EQ(VESK_FingerDev_NewEnrollFPMessage(1, kName95.c_str(), &msg), kArgBad);
  VESK_FingerDev_DeleteEnrollFPMessage(nullptr);
}

TEST(PublicFPRecord, SetLeavesTheRestOfTheNameField) {
  VESK_FingerDev_FPRecord rec;
  std::memset(&rec, 'z', sizeof rec);
  ASSERT_EQ(VESK_FingerDev_SetFPRecord(3, "ab", &rec), 0);
  EXPECT_EQ(rec.index, 3u);
  EXPECT_STREQ(rec.name, "ab");
  EXPECT_EQ(rec.name[3], 'z');
  EXPECT_EQ(VESK_FingerDev_SetFPRecord(3, kName95.c_str(), &rec), kArgBad);
  EXPECT_EQ(VESK_FingerDev_SetFPRecord(3, "ab", nullptr), kArgBad);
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
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPResults(256, &results), 0);
  EXPECT_EQ(results[255].value, 0u);
  EXPECT_EQ(results[255].record.index, 0u);
  VESK_FingerDev_DeleteVerifyFPResults(results, 256);

  EXPECT_EQ(VESK_FingerDev_NewFPRecords(0, &recs), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(1, nullptr), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewFPRecords(std::numeric_limits<uint64_t>::max() / 64, &recs), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPResults(0, &results), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPResults(std::numeric_limits<uint64_t>::max(), &results),
            kArgBad);
  VESK_FingerDev_DeleteFPRecords(nullptr, 0);
  VESK_FingerDev_DeleteVerifyFPResults(nullptr, 0);
}

TEST(PublicVerifyMessage, Range) {
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 32, &msg), 0);
  EXPECT_EQ(msg->type, VESK_FINGERDEV_VERIFY_RANGE);
  EXPECT_EQ(msg->u.first.index, 10u);
  EXPECT_EQ(msg->u.first.name[0], 0);
  EXPECT_EQ(msg->rangeCount, 90u);
  EXPECT_EQ(std::memcmp(msg->selfData, kSelf, 32), 0);
  VESK_FingerDev_DeleteVerifyFPMessage(msg);

  msg = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 31, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 33, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, nullptr, 32, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 90, kSelf, 32, nullptr), kArgBad);
  EXPECT_EQ(msg, nullptr);
  VESK_FingerDev_DeleteVerifyFPMessage(nullptr);
}

TEST(PublicVerifyMessage, Sets) {
  const uint64_t indexes[] = {11, 12, 15};
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 3, kSelf, 32, &msg), 0);
  EXPECT_EQ(msg->type, VESK_FINGERDEV_VERIFY_SET);
  ASSERT_EQ(msg->u.set.count, 3u);
  EXPECT_EQ(msg->u.set.records[2].index, 15u);
  EXPECT_EQ(msg->u.set.records[2].name[0], 0);
  VESK_FingerDev_DeleteVerifyFPMessage(msg);  // array included (LeakSanitizer)

  VESK_FingerDev_FPRecord recs[2] = {};
  VESK_FingerDev_SetFPRecord(20, "left", &recs[0]);
  VESK_FingerDev_SetFPRecord(21, kName94.c_str(), &recs[1]);
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 2, kSelf, 32, &msg), 0);
  EXPECT_NE(msg->u.set.records, recs) << "the message owns a copy";
  EXPECT_EQ(msg->u.set.records[1].index, 21u);
  EXPECT_EQ(std::string(msg->u.set.records[1].name), kName94);
  EXPECT_STREQ(msg->u.set.records[0].name, "left");
  VESK_FingerDev_DeleteVerifyFPMessage(msg);

  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 0, kSelf, 32, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(nullptr, 3, kSelf, 32, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes, 3, kSelf, 31, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 0, kSelf, 32, &msg), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(nullptr, 2, kSelf, 32, &msg), kArgBad);
}

TEST(PublicVerifyMessage, RecordSetWithAnOverlongNameIsReleased) {
  VESK_FingerDev_FPRecord recs[3] = {};
  VESK_FingerDev_SetFPRecord(1, "a", &recs[0]);
  VESK_FingerDev_SetFPRecord(2, "b", &recs[1]);
  // A full field without a NUL: read no further than the field, refuse.
  std::memset(recs[2].name, 'x', sizeof recs[2].name);
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 3, kSelf, 32, &msg), kArgBad);
  EXPECT_EQ(msg, nullptr);
  recs[2].name[95] = 0;  // 95 characters: still one too many
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_RecordSet(recs, 3, kSelf, 32, &msg), kArgBad);
}

TEST(PublicBackup, EntriesOwnTheirTemplateBuffers) {
  VESK_FingerDev_FingerBackupRecord* backups = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFingerBackupRecords(3, &backups), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(backups[i].templateData, nullptr);
    EXPECT_EQ(backups[i].templateLen, 4096u);
    EXPECT_EQ(backups[i].name[0], 0);
    EXPECT_EQ(backups[i].hash[31], 0);
    EXPECT_EQ(backups[i].record.index, 0u);
    backups[i].templateData[4095] = static_cast<uint8_t>(i);  // the whole buffer is there
  }
  EXPECT_NE(backups[0].templateData, backups[1].templateData);

  VESK_FingerDev_DeleteFingerBackupRecords(backups, 0);  // releases nothing
  EXPECT_EQ(backups[2].templateData[4095], 2);
  VESK_FingerDev_DeleteFingerBackupRecords(backups, 3);
  VESK_FingerDev_DeleteFingerBackupRecords(nullptr, 3);

  EXPECT_EQ(VESK_FingerDev_NewFingerBackupRecords(0, &backups), kArgBad);
  EXPECT_EQ(VESK_FingerDev_NewFingerBackupRecords(1, nullptr), kArgBad);
}

// ---- conversions -----------------------------------------------------------

TEST(Conversions, FPRecordBothWays) {
  _COSAPI_FPRecord in;
  COSAPI_InitFPRecord_Index(&in, 33);
  VESK_FingerDev_FPRecord out;
  std::memset(&out, 'z', sizeof out);
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, "thumb", &out), VESK_RET_OK);
  EXPECT_EQ(out.index, 33u);
  EXPECT_STREQ(out.name, "thumb");
  EXPECT_EQ(out.name[95], 0) << "the name field is cleared";
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&in, kName94.c_str(), &out), VESK_RET_OK);
  // Names read back from a module: kept within the field, never a failure.
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, kName95.c_str(), &out), VESK_RET_OK);
  EXPECT_EQ(std::string(out.name), kName95);
  const std::string name96(96, 'm');
  ASSERT_EQ(VESK_Util_ConvertFPRecord(&in, name96.c_str(), &out), VESK_RET_OK);
  EXPECT_EQ(std::string(out.name), name96.substr(0, 95));
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&in, nullptr, &out), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_Util_ConvertFPRecord(nullptr, "a", &out), VESK_RET_ARGUMENTBAD);

  const uint8_t bytes[] = {1};
  _COSAPI_FPRecord data;
  COSAPI_InitFPRecord(&data);
  COSAPI_InitFPRecord_Data(&data, bytes, 1);
  EXPECT_EQ(VESK_Util_ConvertFPRecord(&data, "a", &out), VESK_RET_ARGUMENTBAD)
      << "template bytes are no index";
  COSAPI_FreeFPRecord(&data);

  _COSAPI_FPRecord back;
  ASSERT_EQ(VESK_Util_ReverseFPRecord(&out, &back), VESK_RET_OK);
  EXPECT_EQ(back.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(back.value.index, 33u);
  EXPECT_EQ(VESK_Util_ReverseFPRecord(nullptr, &back), VESK_RET_ARGUMENTBAD);
}

TEST(Conversions, EnrollMessage) {
  VESK_FingerDev_EnrollFPMessage pub = {};
  pub.index = 17;
  _COSAPI_EnrollFPMessage in;
  std::memset(&in, 0xFF, sizeof in);
  ASSERT_EQ(VESK_Util_ConvertEnrollMessage(&pub, &in), VESK_RET_OK);
  EXPECT_EQ(in.target.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(in.target.value.index, 17u);
  EXPECT_EQ(in.pressCount, 5u);
  EXPECT_EQ(in.option1 | in.option2 | in.option3, 0);
  EXPECT_EQ(VESK_Util_ConvertEnrollMessage(nullptr, &in), VESK_RET_ARGUMENTBAD);
}

TEST(Conversions, VerifyMessageByType) {
  VESK_FingerDev_VerifyFPMessage* pub = nullptr;
  _COSAPI_VerifyFPMessage in;
  ASSERT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(10, 46, kSelf, 32, &pub), 0);
  COSAPI_InitVerifyFPMessage(&in);
  ASSERT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_OK);
  EXPECT_EQ(in.mode, COSAPI_VERIFY_RANGE);
  EXPECT_EQ(in.u.range.first.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(in.u.range.first.value.index, 10u);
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
  COSAPI_DeleteFPRecord(in.u.set.records, in.u.set.count);

  pub->type = 3;
  EXPECT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_ARGUMENTBAD);
  pub->type = VESK_FINGERDEV_VERIFY_SET;
  const uint64_t realCount = pub->u.set.count;
  pub->u.set.count = 0;
  EXPECT_EQ(VESK_Util_ConvertVerifyMessage(pub, &in), VESK_RET_ARGUMENTBAD);
  pub->u.set.count = realCount;
  VESK_FingerDev_DeleteVerifyFPMessage(pub);
}

}  // namespace
