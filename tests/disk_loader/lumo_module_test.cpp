// The Lumo disk's fingerprint module: the authorised switch to its loader
// and the record-by-record firmware update with progress, against the disk
// peer; images are checked whole before the first record goes out.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/disk/DevAPI_FPDisk.h"
#include "COSAPI/disk/FPDiskModuleImage.h"
#include "LoaderVectors.h"
#include "disks/DiskRig.h"

namespace {

using disktest::DiskRig;
using disktest::OpenDisk;
using loadervec::Bytes;
using loadervec::Join;
using loadervec::ModuleRecord;

struct Progress {
  std::vector<unsigned long> seen;
  // Static so that it can serve as a plain callback. The user pointer must be the Progress that
  // collects the values.
  static void Record(void* user, unsigned long percent) { static_cast<Progress*>(user)->seen.push_back(percent); }
};

class LumoModule : public ::testing::Test {
 protected:
  LumoModule() : rig(disktest::kLumo), lumo(dynamic_cast<DevAPI_FPDiskLumo*>(rig.devApi())) {}
  void SetUp() override {
    ASSERT_NE(lumo, nullptr);
    rig.peer.faults.busyBeforeReply = 1;  // every answer after one busy read
  }
  // Without a Progress both the callback and its user pointer are null, which covers updates that
  // report nothing.
  VeskRet Update(const Bytes& image, Progress* progress, int kind = 1) {
    return lumo->updateCOS(rig.dev(), nullptr, image.data(), image.size(), progress ? &Progress::Record : nullptr,
                           progress, kind);
  }
  VeskRet ToLoader() { return lumo->toLoader(rig.dev(), nullptr, 0, 0, 1); }

  DiskRig rig;
  DevAPI_FPDiskLumo* lumo;
};

TEST_F(LumoModule, ToLoaderSendsTheAuthorisationBlockUnderTheLink) {
  // Kind 1 is what the helper passes. The neighbouring values 0 and 2 are refused before any
  // traffic.
  EXPECT_EQ(lumo->toLoader(rig.dev(), nullptr, 0, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(lumo->toLoader(rig.dev(), nullptr, 0, 0, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());

  ASSERT_EQ(ToLoader(), VESK_RET_OK);
  EXPECT_TRUE(rig.peer.moduleInLoader);
  const auto writes = rig.peer.framedWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].cdb, diskvec::kWriteCdb);
  // The authorisation block is compared in its decrypted form, so the encryption of the frame
  // needs its own check.
  EXPECT_TRUE(writes[0].encrypted);
  EXPECT_EQ(writes[0].plain, disktest::Block(0x7A, disktest::B(vesk_disk_constants::lumo_module_loader_auth)));
}

TEST_F(LumoModule, ACorruptAnswerToTheSwitchIsAnError) {
  rig.peer.faults.badReplyCrc = true;
  EXPECT_EQ(ToLoader(), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(LumoModule, UpdateSendsEveryRecordAsOneStreamBlockWithProgress) {
  ASSERT_EQ(ToLoader(), VESK_RET_OK);
  // Drops the switch from the log, so the frames counted below are the module records alone.
  rig.peer.ClearEvents();
  // A record is 8 header bytes plus its data, so these are 504, 8 and 208 bytes, 720 in all. 496
  // data bytes is the largest size accepted, and the empty record shows that a bare header still
  // gets a block.
  const std::vector<Bytes> records = {ModuleRecord(0x01, 496, 1), ModuleRecord(0x02, 0, 2), ModuleRecord(0x03, 200, 3)};
  const Bytes image = Join(records);
  Progress progress;
  ASSERT_EQ(Update(image, &progress), VESK_RET_OK);
  EXPECT_EQ(rig.peer.moduleRecords, records);
  const auto writes = rig.peer.framedWrites();
  ASSERT_EQ(writes.size(), 3u);
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(writes[i].encrypted);
    EXPECT_EQ(writes[i].plain, diskvec::StreamBlock(records[i], disktest::B(vesk_disk_constants::guard_word)));
  }
  const size_t total = image.size();
  const size_t second = records[0].size(), third = second + records[1].size();
  // Zero is reported before the first record, then the share of bytes sent after each one, cut to
  // a whole number. Here that is 0, 504/720 as 70, 512/720 as 71, and 100.
  EXPECT_EQ(progress.seen, (std::vector<unsigned long>{0, static_cast<unsigned long>(second * 100.0 / total),
                                                       static_cast<unsigned long>(third * 100.0 / total), 100}));
}

TEST_F(LumoModule, ProgressSteps) {
  ASSERT_EQ(ToLoader(), VESK_RET_OK);
  const struct {
    const char* what;
    Bytes image;
    std::vector<unsigned long> seen;
  } cases[] = {
      {"two records of equal size", Join({ModuleRecord(1, 100), ModuleRecord(2, 100)}), {0, 50, 100}},
      {"one record", ModuleRecord(1, 10), {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Progress progress;
    ASSERT_EQ(Update(c.image, &progress), VESK_RET_OK);
    EXPECT_EQ(progress.seen, c.seen);
  }
  // The peer keeps the records of the earlier cases, so the update without a callback is measured
  // by the difference.
  const size_t before = rig.peer.moduleRecords.size();
  ASSERT_EQ(Update(ModuleRecord(1, 10), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.moduleRecords.size(), before + 1);
}

TEST_F(LumoModule, MalformedImagesAreRefusedBeforeTheFirstRecord) {
  ASSERT_EQ(ToLoader(), VESK_RET_OK);
  rig.peer.ClearEvents();
  Bytes cut = ModuleRecord(1, 50);
  // The header still announces 50 data bytes, but only 49 follow.
  cut.pop_back();
  // Several cases begin with a good record, so a check made record by record while sending would
  // let that one out. A data length of 497 is one over the limit, and three trailing bytes are too
  // few for another header.
  const struct {
    const char* what;
    Bytes image;
    VeskRet expected;
  } cases[] = {
      {"a record longer than a block carries", Join({ModuleRecord(1, 10), ModuleRecord(2, 497)}),
       VESK_RET_DATA_LEN_ERROR},
      {"a header cut short", Bytes{1, 2, 3, 4, 5}, VESK_RET_IN_DATA_INVALID},
      {"a record past the end", Join({ModuleRecord(1, 10), cut}), VESK_RET_IN_DATA_INVALID},
      {"bytes after the last record", Join({ModuleRecord(1, 10), Bytes{0, 0, 0}}), VESK_RET_IN_DATA_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Progress progress;
    EXPECT_EQ(Update(c.image, &progress), c.expected);
    // Not even the initial 0 is reported, so a first callback tells the caller that the image
    // passed the check.
    EXPECT_TRUE(progress.seen.empty());
  }
  const uint8_t one = 0;
  // A zero length and a null image share one code, which differs from the one for a wrong kind
  // below.
  EXPECT_EQ(lumo->updateCOS(rig.dev(), nullptr, &one, 0, nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lumo->updateCOS(rig.dev(), nullptr, nullptr, 8, nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(Update(ModuleRecord(1, 10), nullptr, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
  EXPECT_TRUE(rig.peer.moduleRecords.empty());
}

TEST_F(LumoModule, ARefusedRecordEndsTheUpdateWithoutHundred) {
  // Without the switch the module takes no record.
  Progress first;
  EXPECT_NE(Update(ModuleRecord(1, 10), &first), VESK_RET_OK);
  // The image itself is valid, so the initial 0 is reported before the module refuses the record.
  EXPECT_EQ(first.seen, std::vector<unsigned long>{0});

  ASSERT_EQ(ToLoader(), VESK_RET_OK);
  // Zero-based, so the first record is taken and the second refused. Progress stops at 108 of 324
  // bytes, which is 33, and the third record is not sent.
  rig.peer.faults.failModuleRecordAt = 1;
  Progress progress;
  EXPECT_EQ(Update(Join({ModuleRecord(1, 100), ModuleRecord(2, 100), ModuleRecord(3, 100)}), &progress),
            RecvParser_Mirova::receiveData2COSRet(0, 0x0B));
  EXPECT_EQ(progress.seen, (std::vector<unsigned long>{0, 33}));
  EXPECT_EQ(rig.peer.moduleRecords.size(), 1u);
  // The refused record, the switch, the two records of the second try.
  EXPECT_EQ(rig.peer.framedWrites().size(), 1u + 1u + 2u);
}

TEST(LumoModuleImage, WalkerCountsRecords) {
  uint64_t count = 0;
  const Bytes image = Join({ModuleRecord(1, 0), ModuleRecord(2, 496), ModuleRecord(3, 1)});
  ASSERT_EQ(FPDiskModuleImage_Check(image.data(), image.size(), &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  // A null image of length zero counts as valid with no records, and the count is reset from 3 to
  // 0. Null with a length is refused.
  EXPECT_EQ(FPDiskModuleImage_Check(nullptr, 0, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(FPDiskModuleImage_Check(nullptr, 8, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(LumoModuleConnected, AUserUpdatesTheModuleThroughTheInternalApi) {
  OpenDisk disk(disktest::kLumo);
  ASSERT_EQ(disk.result, VESK_RET_OK);
  ASSERT_EQ(COSAPI_FPModule_ToLoader(disk.ctx, nullptr, 0, 0), VESK_RET_OK);
  const std::vector<Bytes> records = {ModuleRecord(1, 300), ModuleRecord(2, 300)};
  Progress progress;
  const Bytes image = Join(records);
  ASSERT_EQ(COSAPI_FPModule_UpdateCOS(disk.ctx, nullptr, image.data(), image.size(), &Progress::Record, &progress),
            VESK_RET_OK);
  // Both records are 308 bytes, so the first ends at exactly half of 616.
  EXPECT_EQ(progress.seen, (std::vector<unsigned long>{0, 50, 100}));
  EXPECT_EQ(disk.peer.moduleRecords, records);
  // The update does not switch by itself: the one switch counted is the explicit call above, which
  // has to come first.
  EXPECT_EQ(disk.peer.moduleLoaderSwitches, 1);
  EXPECT_EQ(disk.Close(), VESK_RET_OK);
}

}  // namespace
