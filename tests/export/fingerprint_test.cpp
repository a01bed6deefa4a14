// Enrolment, listing, verification by range and by index set, renaming,
// template backup and restore, deletion and cancelling, through the
// exported functions; and the refusals that must send nothing.
#include <cstring>

#include "ExportFixture.h"
#include "support/usbdouble/UsbDouble.h"

namespace exporttest {
namespace {

constexpr uint32_t kThumb = 0x1234;
constexpr uint32_t kOther = 0x5678;

using FingerprintApi = ExportTest;

VESK_FingerDev_VerifyFPMessage* RangeMessage(uint64_t first, uint64_t count) {
  const Bytes self = SelfData();
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_Range(first, count, self.data(), self.size(), &msg), VESK_FINGERDEV_RET_OK);
  return msg;
}

VESK_FingerDev_VerifyFPMessage* SetMessage(std::vector<uint64_t> indexes) {
  const Bytes self = SelfData();
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  EXPECT_EQ(VESK_FingerDev_NewVerifyFPMessage_IndexSet(indexes.data(), indexes.size(), self.data(), self.size(),
                                                       &msg),
            VESK_FINGERDEV_RET_OK);
  return msg;
}

TEST_P(FingerprintApi, EnrolVerifyRenameBackupDeleteRestore) {
  Open();
  int good = 0;
  VESK_FingerDev_FPRecord made{};
  ASSERT_EQ(Enroll(12, "left thumb", kThumb, &good, &made), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(good, 4);  // the fifth press completes the template
  EXPECT_EQ(made.index, 12u);
  EXPECT_STREQ(made.name, "left thumb");
  ASSERT_EQ(Enroll(13, "right index", kOther), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(List(), (std::vector<std::pair<uint64_t, std::string>>{{12, "left thumb"}, {13, "right index"}}));

  // Range: the module gets the self data first, then the range.
  VESK_FingerDev_VerifyFPMessage* range = RangeMessage(10, 22);
  VESK_FingerDev_VerifyFPResult hit{};
  ASSERT_EQ(Verify(range, kThumb, &hit), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(hit.record.index, 12u);
  EXPECT_STREQ(hit.record.name, "left thumb");
  EXPECT_EQ(hit.value, 100u);
  EXPECT_EQ(sim_->SelfData(), SelfData());
  EXPECT_EQ(Verify(range, fpsim::kWrongFinger, nullptr), VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR);

  // Index set: only the listed templates are candidates.
  VESK_FingerDev_VerifyFPMessage* set = SetMessage({13});
  ASSERT_EQ(Verify(set, kOther, &hit), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(hit.record.index, 13u);
  EXPECT_STREQ(hit.record.name, "right index");
  EXPECT_EQ(Verify(set, kThumb, nullptr), VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR);
  VESK_FingerDev_DeleteVerifyFPMessage(set);

  // Rename.
  VESK_FingerDev_FPRecord* rec = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFPRecord(12, "thumb", &rec), VESK_FINGERDEV_RET_OK);
  ASSERT_EQ(VESK_FingerDev_SetFingerName(handle_, nullptr, rec), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(List().front(), std::make_pair(uint64_t{12}, std::string("thumb")));

  // Backup of the template, then deletion, restore and a match again.
  VESK_FingerDev_FingerBackupRecord* backup = nullptr;
  ASSERT_EQ(VESK_FingerDev_ExportFingerBackupData(handle_, nullptr, rec, 1, &backup), VESK_FINGERDEV_RET_OK);
  ASSERT_NE(backup, nullptr);
  const fpsim::Template stored = sim_->Templates().front();
  EXPECT_EQ(Bytes(backup[0].templateData, backup[0].templateData + backup[0].templateLen), stored.data);
  EXPECT_STREQ(backup[0].name, "thumb");
  EXPECT_EQ(Bytes(backup[0].hash, backup[0].hash + 32), Bytes(stored.hash.begin(), stored.hash.end()));
  EXPECT_EQ(backup[0].record.index, 12u);

  ASSERT_EQ(VESK_FingerDev_DeleteFP(handle_, nullptr, rec, 1), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(List(), (std::vector<std::pair<uint64_t, std::string>>{{13, "right index"}}));
  EXPECT_EQ(Verify(range, kThumb, nullptr), VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR);

  ASSERT_EQ(VESK_FingerDev_ImportFingerBackupData(handle_, nullptr, backup, 1), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(List(), (std::vector<std::pair<uint64_t, std::string>>{{12, "thumb"}, {13, "right index"}}));
  ASSERT_EQ(Verify(range, kThumb, &hit), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(hit.record.index, 12u);

  // A null list deletes every template.
  ASSERT_EQ(VESK_FingerDev_DeleteFP(handle_, nullptr, nullptr, 0), VESK_FINGERDEV_RET_OK);
  EXPECT_TRUE(List().empty());

  VESK_FingerDev_DeleteFingerBackupRecords(backup, 1);
  VESK_FingerDev_DeleteFPRecord(rec);
  VESK_FingerDev_DeleteVerifyFPMessage(range);
}

TEST_P(FingerprintApi, ProgressCodesLeaveTheNameUnwritten) {
  Open();
  VESK_FingerDev_EnrollFPMessage* msg = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewEnrollFPMessage(20, "pending", &msg), VESK_FINGERDEV_RET_OK);
  ASSERT_EQ(VESK_FingerDev_EnrollFP(handle_, nullptr, msg), VESK_FINGERDEV_RET_OK);
  VESK_FingerDev_DeleteEnrollFPMessage(msg);
  VESK_FingerDev_FPRecord out{};
  out.index = 99;
  EXPECT_EQ(VESK_FingerDev_GetEnrollFPState(handle_, nullptr, &out), VESK_FINGERDEV_RET_DEV_WAITING);
  sim_->Touch(kThumb);
  EXPECT_EQ(VESK_FingerDev_GetEnrollFPState(handle_, nullptr, &out), VESK_FINGERDEV_RET_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(out.index, 99u);
  for (int c : Commands(*sim_)) EXPECT_NE(c, 0x55);  // no name written yet
  EXPECT_EQ(VESK_FingerDev_AbortFP(handle_, nullptr), VESK_FINGERDEV_RET_OK);
}

TEST_P(FingerprintApi, CancelARunningVerification) {
  Open();
  sim_->StoreTemplate(11, kThumb);
  VESK_FingerDev_VerifyFPMessage* range = RangeMessage(10, 5);
  ASSERT_EQ(VESK_FingerDev_VerifyFP(handle_, nullptr, range), VESK_FINGERDEV_RET_OK);
  VESK_FingerDev_VerifyFPResult result{};
  uint64_t count = 1;
  EXPECT_EQ(VESK_FingerDev_GetVerifyFPState(handle_, nullptr, &result, &count), VESK_FINGERDEV_RET_DEV_WAITING);
  ASSERT_EQ(VESK_FingerDev_AbortFP(handle_, nullptr), VESK_FINGERDEV_RET_OK);
  sim_->Touch(kThumb);
  EXPECT_EQ(VESK_FingerDev_GetVerifyFPState(handle_, nullptr, &result, &count), VESK_FINGERDEV_RET_DEV_OP_CANCEL);
  VESK_FingerDev_DeleteVerifyFPMessage(range);
}

TEST_P(FingerprintApi, RefusedRequestsSendNothing) {
  Open();
  sim_->StoreTemplate(11, kThumb);
  sim_->SetTemplateName(11, "kept");
  const size_t before = sim_->CommandLog().size();

  // An index beyond the module's one-byte template field.
  VESK_FingerDev_EnrollFPMessage* enrol = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewEnrollFPMessage(256 + 11, "wraps", &enrol), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(VESK_FingerDev_EnrollFP(handle_, nullptr, enrol), VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteEnrollFPMessage(enrol);

  // Verification messages whose fields do not fit: not even the self data
  // goes out.
  VESK_FingerDev_VerifyFPMessage* set = SetMessage({11, 256 + 11});
  EXPECT_EQ(VESK_FingerDev_VerifyFP(handle_, nullptr, set), VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteVerifyFPMessage(set);
  for (auto r : {std::make_pair(uint64_t{0x10000}, uint64_t{1}), std::make_pair(uint64_t{10}, uint64_t{0x10000})}) {
    VESK_FingerDev_VerifyFPMessage* range = RangeMessage(r.first, r.second);
    EXPECT_EQ(VESK_FingerDev_VerifyFP(handle_, nullptr, range), VESK_FINGERDEV_RET_ARGUMENTBAD);
    VESK_FingerDev_DeleteVerifyFPMessage(range);
  }
  VESK_FingerDev_VerifyFPMessage bad{};
  bad.type = 3;
  EXPECT_EQ(VESK_FingerDev_VerifyFP(handle_, nullptr, &bad), VESK_FINGERDEV_RET_ARGUMENTBAD);

  // Deletion: an empty list deletes nothing; an index out of range nothing either.
  VESK_FingerDev_FPRecord* recs = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFPRecords(2, &recs), VESK_FINGERDEV_RET_OK);
  recs[0].index = 11;
  recs[1].index = 0x10000 + 11;
  EXPECT_EQ(VESK_FingerDev_DeleteFP(handle_, nullptr, recs, 0), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(VESK_FingerDev_DeleteFP(handle_, nullptr, recs, 2), VESK_FINGERDEV_RET_ARGUMENTBAD);

  // A result list needs room for one result.
  VESK_FingerDev_VerifyFPResult result{};
  uint64_t zero = 0;
  EXPECT_EQ(VESK_FingerDev_GetVerifyFPState(handle_, nullptr, &result, &zero), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_GetVerifyFPState(handle_, nullptr, &result, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);

  // A name filling its whole field, and a rename beyond the index field.
  std::memset(recs[0].name, 'n', sizeof recs[0].name);
  EXPECT_EQ(VESK_FingerDev_SetFingerName(handle_, nullptr, &recs[0]), VESK_FINGERDEV_RET_ARGUMENTBAD);
  ASSERT_EQ(VESK_FingerDev_SetFPRecord(256 + 11, "wraps", &recs[0]), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(VESK_FingerDev_SetFingerName(handle_, nullptr, &recs[0]), VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteFPRecords(recs, 2);

  // Imports checked whole: a bad second entry keeps the first one out too.
  VESK_FingerDev_FingerBackupRecord* backup = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewFingerBackupRecords(2, &backup), VESK_FINGERDEV_RET_OK);
  for (int i = 0; i < 2; ++i) {
    backup[i].templateLen = 256;
    backup[i].record.index = 30 + i;
    std::strcpy(backup[i].record.name, "restored");
  }
  struct Case {
    const char* what;
    void (*spoil)(VESK_FingerDev_FingerBackupRecord&);
  };
  const Case cases[] = {
      {"length beyond the buffer", [](VESK_FingerDev_FingerBackupRecord& e) { e.templateLen = 4097; }},
      {"empty template", [](VESK_FingerDev_FingerBackupRecord& e) { e.templateLen = 0; }},
      {"index beyond the field", [](VESK_FingerDev_FingerBackupRecord& e) { e.record.index = 256 + 30; }},
      {"unterminated name", [](VESK_FingerDev_FingerBackupRecord& e) { std::memset(e.record.name, 'x', 96); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VESK_FingerDev_FingerBackupRecord spoilt = backup[1];
    c.spoil(backup[1]);
    EXPECT_EQ(VESK_FingerDev_ImportFingerBackupData(handle_, nullptr, backup, 2), VESK_FINGERDEV_RET_ARGUMENTBAD);
    backup[1] = spoilt;
  }
  EXPECT_EQ(VESK_FingerDev_ImportFingerBackupData(handle_, nullptr, backup, 0), VESK_FINGERDEV_RET_ARGUMENTBAD);
  VESK_FingerDev_DeleteFingerBackupRecords(backup, 2);

  EXPECT_EQ(sim_->CommandLog().size(), before);
  ASSERT_EQ(sim_->Templates().size(), 1u);
  EXPECT_EQ(sim_->Templates()[0].name, "kept");
}

// A name the module holds but the exported layer would not accept never
// fails a list or a match: it comes back within the record's field (cut or
// empty when the module's name has no end within its own field). A backup
// still refuses a name it could not restore.
TEST_P(FingerprintApi, NamesFromTheModuleNeverFailAListOrAMatch) {
  Open();
  sim_->StoreTemplate(11, kThumb);
  struct Case {
    size_t moduleLen;
    size_t listedLen;
  };
  for (const Case c : {Case{94, 94}, Case{95, 95}, Case{96, 0}, Case{150, 0}}) {
    SCOPED_TRACE(c.moduleLen);
    sim_->SetTemplateName(11, std::string(c.moduleLen, 'b'));
    EXPECT_EQ(List(), (std::vector<std::pair<uint64_t, std::string>>{{11, std::string(c.listedLen, 'b')}}));
    VESK_FingerDev_VerifyFPMessage* range = RangeMessage(0, 32);
    VESK_FingerDev_VerifyFPResult hit{};
    ASSERT_EQ(Verify(range, kThumb, &hit), VESK_FINGERDEV_RET_OK);
    VESK_FingerDev_DeleteVerifyFPMessage(range);
    EXPECT_EQ(hit.record.index, 11u);
    EXPECT_EQ(std::string(hit.record.name), std::string(c.listedLen, 'b'));

    VESK_FingerDev_FPRecord rec{};
    rec.index = 11;
    VESK_FingerDev_FingerBackupRecord* backup = nullptr;
    const long ret = VESK_FingerDev_ExportFingerBackupData(handle_, nullptr, &rec, 1, &backup);
    if (c.moduleLen > 95) {
      EXPECT_NE(ret, VESK_FINGERDEV_RET_OK);
      EXPECT_EQ(backup, nullptr);
    }
    VESK_FingerDev_DeleteFingerBackupRecords(backup, 1);
  }
  // A list that is too short reports the count.
  sim_->StoreTemplate(12, kOther);
  uint64_t count = 1;
  VESK_FingerDev_FPRecord rec{};
  EXPECT_EQ(VESK_FingerDev_GetFPList(handle_, nullptr, &rec, &count), VESK_FINGERDEV_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
}

// The index list reads the module's list once and no name; a name is read
// for one template at a time. Both keep the two-call and index rules.
TEST_P(FingerprintApi, IndexListWithoutNamesAndOneNameRead) {
  Open();
  uint64_t count = 9;
  ASSERT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, nullptr, &count), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(count, 0u);
  sim_->StoreTemplate(11, kThumb);
  sim_->SetTemplateName(11, "thumb");
  sim_->StoreTemplate(12, kOther);
  sim_->SetTemplateName(12, "other");
  sim_->StoreTemplate(56, kOther);
  sim_->SetTemplateName(56, "pubReg56");

  size_t before = sim_->CommandLog().size();
  ASSERT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, nullptr, &count), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(count, 3u);
  uint64_t indexes[4] = {};
  count = 2;
  EXPECT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, indexes, &count), VESK_FINGERDEV_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  count = 4;
  ASSERT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, indexes, &count), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(std::vector<uint64_t>(indexes, indexes + count), (std::vector<uint64_t>{11, 12, 56}));
  // One list read per call, and no name read.
  const std::vector<int> sent = Commands(*sim_, before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent, std::vector<int>(3, sent.front()));
  EXPECT_NE(sent.front(), 0x56);
  EXPECT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, indexes, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_GetFPIndexList(nullptr, nullptr, indexes, &count), VESK_FINGERDEV_RET_ARGUMENTBAD);

  VESK_FingerDev_FPRecord rec{};
  rec.index = 12;
  before = sim_->CommandLog().size();
  ASSERT_EQ(VESK_FingerDev_GetFingerName(handle_, nullptr, &rec), VESK_FINGERDEV_RET_OK);
  EXPECT_STREQ(rec.name, "other");
  const auto log = sim_->CommandLog();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().command, 0x56);
  EXPECT_EQ(log.back().data, Bytes{12});

  // Refused before anything is sent.
  before = sim_->CommandLog().size();
  EXPECT_EQ(VESK_FingerDev_GetFingerName(handle_, nullptr, nullptr), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(VESK_FingerDev_GetFingerName(nullptr, nullptr, &rec), VESK_FINGERDEV_RET_ARGUMENTBAD);
  rec.index = 256 + 12;
  EXPECT_EQ(VESK_FingerDev_GetFingerName(handle_, nullptr, &rec), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_EQ(sim_->CommandLog().size(), before);
  EXPECT_STREQ(rec.name, "other");

  // What the module holds: a name that fills the field whole; one without
  // an end within it, and an empty slot, fail and leave the name as it was.
  struct Case {
    uint64_t index;
    std::string moduleName;
    long ret;
    std::string name;
  };
  const Case cases[] = {
      {11, std::string(95, 'b'), VESK_FINGERDEV_RET_OK, std::string(95, 'b')},
      {11, std::string(96, 'b'), VESK_FINGERDEV_RET_RECEIVE_DATA_INVALID, "kept"},
      {20, "", VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleName.size());
    if (c.index == 11) sim_->SetTemplateName(11, c.moduleName);
    ASSERT_EQ(VESK_FingerDev_SetFPRecord(c.index, "kept", &rec), VESK_FINGERDEV_RET_OK);
    EXPECT_EQ(VESK_FingerDev_GetFingerName(handle_, nullptr, &rec), c.ret);
    EXPECT_EQ(rec.index, c.index);
    EXPECT_EQ(std::string(rec.name), c.name);
  }
}

// A module listing a template above the one-byte index of the name command
// gets that entry with an empty name; the rest of the list is whole. (The
// HID list reads a fixed 32-byte bitmap, so only WBF can list one.)
using WbfListApi = ExportTest;
TEST_P(WbfListApi, ATemplateAboveIndex255IsListedWithoutAName) {
  Open();
  sim_->SetListBitmapLength(64);
  sim_->StoreTemplate(11, kThumb);
  sim_->SetTemplateName(11, "thumb");
  sim_->StoreTemplate(300, kOther);
  EXPECT_EQ(List(), (std::vector<std::pair<uint64_t, std::string>>{{11, "thumb"}, {300, ""}}));
  uint64_t indexes[2] = {};
  uint64_t count = 2;
  ASSERT_EQ(VESK_FingerDev_GetFPIndexList(handle_, nullptr, indexes, &count), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(std::vector<uint64_t>(indexes, indexes + count), (std::vector<uint64_t>{11, 300}));
}

// A backup holds the template's whole 32-byte hash; a shorter hash reply
// would restore a different one later.
TEST_P(FingerprintApi, AShortHashFailsTheBackup) {
  Open();
  sim_->StoreTemplate(11, kThumb);
  sim_->SetTemplateName(11, "thumb");
  VESK_FingerDev_FPRecord rec{};
  rec.index = 11;
  for (size_t len : {0, 1, 31}) {
    SCOPED_TRACE(len);
    sim_->SetHashReplyLength(len);
    VESK_FingerDev_FingerBackupRecord* backup = nullptr;
    EXPECT_NE(VESK_FingerDev_ExportFingerBackupData(handle_, nullptr, &rec, 1, &backup), VESK_FINGERDEV_RET_OK);
    EXPECT_EQ(backup, nullptr);
    VESK_FingerDev_DeleteFingerBackupRecords(backup, 1);
  }
  sim_->SetHashReplyLength(32);
  VESK_FingerDev_FingerBackupRecord* backup = nullptr;
  ASSERT_EQ(VESK_FingerDev_ExportFingerBackupData(handle_, nullptr, &rec, 1, &backup), VESK_FINGERDEV_RET_OK);
  VESK_FingerDev_DeleteFingerBackupRecords(backup, 1);
}

// With no context of the caller's, every transfer of a module command still
// waits a bounded time, never the transports' 120 s no-limit value.
TEST_P(FingerprintApi, EveryModuleCommandWaitsABoundedTime) {
  Open();
  sim_->StoreTemplate(11, kThumb);
  sim_->SetTemplateName(11, "thumb");
  usbdouble::ClearTrace();
  VESK_FingerDev_DevInfo info{};
  EXPECT_EQ(VESK_FingerDev_GetDeviceInfo(handle_, nullptr, &info), VESK_FINGERDEV_RET_OK);
  uint8_t flag = 0;
  EXPECT_EQ(VESK_FingerDev_GetMultiFingerFlag(handle_, nullptr, &flag), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(List().size(), 1u);
  VESK_FingerDev_EnrollFPMessage* enrol = nullptr;
  ASSERT_EQ(VESK_FingerDev_NewEnrollFPMessage(12, "new", &enrol), VESK_FINGERDEV_RET_OK);
  EXPECT_EQ(VESK_FingerDev_EnrollFP(handle_, nullptr, enrol), VESK_FINGERDEV_RET_OK);
  VESK_FingerDev_DeleteEnrollFPMessage(enrol);
  VESK_FingerDev_FPRecord made{};
  EXPECT_EQ(VESK_FingerDev_GetEnrollFPState(handle_, nullptr, &made), VESK_FINGERDEV_RET_DEV_WAITING);
  EXPECT_EQ(VESK_FingerDev_AbortFP(handle_, nullptr), VESK_FINGERDEV_RET_OK);
  size_t transfers = 0;
  for (const usbdouble::TraceEntry& e : usbdouble::Trace()) {
    if (e.call.find("transfer") == std::string::npos) continue;
    ++transfers;
    SCOPED_TRACE(e.call);
    EXPECT_GT(e.timeoutMs, 0u);
    EXPECT_LE(e.timeoutMs, 10000u);
  }
  EXPECT_GT(transfers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modules, FingerprintApi, ::testing::Values(kWbf, kHid), FamilyName);
INSTANTIATE_TEST_SUITE_P(Modules, WbfListApi, ::testing::Values(kWbf), FamilyName);

}  // namespace
}  // namespace exporttest
