// Partition tables of every disk class: the read, the two-call rule, the
// Orlen form and the table write of the type-2 fingerprint disk.
#include <gtest/gtest.h>

#include <typeindex>

#include "COSAPI/cores/DiskCores.h"
#include "COSAPI/cores/TaxDiskCore.h"
#include "PartRig.h"
#include "support/DynamicType.h"

namespace {

using namespace parttest;
using partvec::Entry;
using partvec::OrlenEntry;
using partvec::Table;

// The second entry holds edge values: 0xFFFFFFFF and 0x80000000 must come back as -1 and INT32_MIN
// in the signed words, and 0x1122334455667788 would expose swapped bytes or halves in the 64-bit
// field.
const std::vector<Entry> kTwo = {{1, 2, 2048, 1048576}, {0xFFFFFFFF, 0x80000000, 0x1122334455667788, 0}};

// The classes that share the 24-byte little-endian entry form, each run through the same tests.
// The Orlen disk has its own form and is tested further down.
class Tables : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Classes, Tables,
                         ::testing::Values(kFPDisk1, kFPDisk2, kFPDisk3, kLumo, kTaxDisk, kSafeDisk19, kSafe2Disk));

// With null entries the call reports just the count. With too little room it fails, sets the count
// to the number needed and writes no entry, so the caller can allocate and call again. On success
// the count drops from the capacity given, 3, to the entries filled, 2. Each call reads the table
// afresh, hence three exchanges.
TEST_P(Tables, TwoCallRuleAndEntries) {
  PartRig rig(GetParam());
  rig.peer.partitionTable = Table(kTwo);
  DiskAPI* d = rig.disk();

  size_t count = 0;
  ASSERT_EQ(d->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 2u);

  _COSAPI_LunInfo entries[3] = {};
  count = 1;
  EXPECT_EQ(d->getPartitionInfo(rig.dev(), nullptr, entries, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  // Even the first entry, which would have fitted, stays untouched: the room is checked before
  // anything is copied.
  EXPECT_EQ(entries[0].fieldMask, 0u);

  count = 3;
  ASSERT_EQ(d->getPartitionInfo(rig.dev(), nullptr, entries, &count), VESK_RET_OK);
  EXPECT_EQ(count, 2u);
  // 31 sets five bits, one for each field filled: the two words, the two wide fields and the
  // sector size.
  EXPECT_EQ(entries[0].fieldMask, 31u);
  EXPECT_EQ(entries[0].word0, 1);
  EXPECT_EQ(entries[0].word1, 2);
  EXPECT_EQ(entries[0].wide0, 2048u);
  EXPECT_EQ(entries[0].wide1, 1048576u);
  EXPECT_EQ(entries[0].sectorSize, 512u);
  EXPECT_EQ(entries[1].word0, -1);
  EXPECT_EQ(entries[1].word1, INT32_MIN);
  EXPECT_EQ(entries[1].wide0, 0x1122334455667788u);
  EXPECT_EQ(entries[2].fieldMask, 0u);  // nothing past the table

  // Every exchange: the table CDB, 512 bytes asked.
  ASSERT_EQ(rig.peer.events().size(), 3u);
  for (const auto& e : rig.peer.events()) {
    EXPECT_EQ(e.cdb, partvec::kTableCdb);
    EXPECT_EQ(e.asked, 512u);
  }
}

// The count is both input and output, so a null pointer is refused even when a buffer is given.
TEST_P(Tables, RefusedBeforeSendingWithoutCount) {
  PartRig rig(GetParam());
  _COSAPI_LunInfo e{};
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, &e, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

// 21 entries fill the block exactly, since 8 + 21 x 24 = 512, while 22 would need 536. The count
// byte comes from the disk and has to be checked against the block before it sizes a loop or is
// reported to the caller.
TEST_P(Tables, TablesLargerThanTheirBlockOrTheReplyAreRefused) {
  PartRig rig(GetParam());
  std::vector<Entry> full(21, Entry{5, 6, 7, 8});
  rig.peer.partitionTable = Table(full);
  size_t count = 0;
  ASSERT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 21u);

  // A count byte past what one block holds.
  rig.peer.partitionTable = Table(full, {}, 22);
  count = 5;
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_RECEIVE_DATA_INVALID);
  // The failed query leaves the caller's 5 in place instead of passing on the bad count.
  EXPECT_EQ(count, 5u);
  rig.peer.partitionTable = Table(full, {}, 0xFF);
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_RECEIVE_DATA_INVALID);

  // A reply that stops inside the entries.
  rig.peer.partitionTable = Table(full);
  // The reply ends at byte 496, inside the last entry, which starts at 488. The first 20 entries
  // are complete, yet none may be handed over.
  rig.peer.faults.shortPartReadBy = 16;
  _COSAPI_LunInfo entries[21] = {};
  count = 21;
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, entries, &count), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(count, 21u);
  EXPECT_EQ(entries[0].fieldMask, 0u);
}

// Uses literal bytes instead of the Entry helper, so a byte-order mistake shared by helper and
// reader would still show. For instance 00 08 00 00 00 00 00 00 is 0x800, or 2048, and 00 00 10 00
// 00 00 00 00 is 0x100000, or 1048576.
TEST(TableBytes, TheSpelledOutEntry) {
  PartRig rig(kFPDisk1);
  Bytes table(7, 0);
  table.push_back(1);
  table.insert(table.end(), partvec::kEntryOne.begin(), partvec::kEntryOne.end());
  table.resize(512, 0);
  rig.peer.partitionTable = table;
  _COSAPI_LunInfo e{};
  size_t count = 1;
  ASSERT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, &e, &count), VESK_RET_OK);
  EXPECT_EQ(e.word0, 1);
  EXPECT_EQ(e.word1, 2);
  EXPECT_EQ(e.wide0, 2048u);
  EXPECT_EQ(e.wide1, 1048576u);
}

// --- Orlen form ---------------------------------------------------------------

TEST(OrlenTable, SlotEntriesFromTheWords) {
  // Each 28-byte Orlen entry is turned into the common record: the first big-endian word becomes
  // wide0, the second wide1, and the low four bits of the third become word1 if exactly one of
  // them is set. So 0x12 gives 2, 0xFFFFFFF8 gives 8 and 3 gives 0.
  PartRig rig(kOrlen13);
  rig.peer.orlenTable = partvec::OrlenTable({{0x00000800, 0x00100000, 0x00000012, 1},
                                             {7, 9, 0x00000003, 2},
                                             {1, 1, 0xFFFFFFF8, 3}});
  _COSAPI_LunInfo e[4] = {};
  // A marker to show that the conversion leaves word0 alone, so callers must go by the field mask
  // before reading it.
  e[0].word0 = 1234;
  size_t count = 4;
  ASSERT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, e, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  // 30 is 31 without the lowest bit, the one that stands for word0.
  EXPECT_EQ(e[0].fieldMask, 30u);
  EXPECT_EQ(e[0].word0, 1234);  // not written
  EXPECT_EQ(e[0].word1, 2);
  EXPECT_EQ(e[0].wide0, 2048u);
  EXPECT_EQ(e[0].wide1, 1048576u);
  EXPECT_EQ(e[0].sectorSize, 512u);
  EXPECT_EQ(e[1].word1, 0);  // nibble 3 is not a single bit
  EXPECT_EQ(e[2].word1, 8);
  ASSERT_EQ(rig.peer.events().size(), 1u);
  EXPECT_EQ(rig.peer.events()[0].cdb, partvec::kOrlenTableCdb);

  count = 2;
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, e, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
}

// The size query reports all five entries, but filling goes through a record that holds four, so
// it fails although the caller offers room for eight. The count is left at 8 in that case, whereas
// a caller's buffer that is too small gets the needed number. A retry with a larger buffer
// therefore cannot help.
TEST(OrlenTable, FiveEntriesOnlyAsASizeQuery) {
  PartRig rig(kOrlen13);
  rig.peer.orlenTable = partvec::OrlenTable({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 4, 3}, {4, 4, 8, 4}, {5, 5, 1, 5}});
  size_t count = 0;
  ASSERT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 5u);
  _COSAPI_LunInfo e[8] = {};
  count = 8;
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, e, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 8u);  // the four-entry record was too small, not the caller's
  EXPECT_EQ(e[0].fieldMask, 0u);
}

// The Orlen class also hands out its entries unconverted: three words in host order and the 16
// trailing bytes as they came. The common interface pointer has to be cast to reach these calls.
TEST(OrlenTable, OwnFormAndAllRecord) {
  PartRig rig(kOrlen13);
  rig.peer.orlenTable = partvec::OrlenTable({{0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 9}, {1, 2, 3, 10}});
  auto* orlen = dynamic_cast<DiskAPI_OrlenDisk*>(rig.disk());
  ASSERT_NE(orlen, nullptr);
  _OrlenUSBDevLunInfo e[2] = {};
  size_t count = 1;
  EXPECT_EQ(orlen->getPartitionInfo(rig.dev(), nullptr, e, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  // Reuses the count of 2 that the failed call stored, which is the intended way to retry.
  ASSERT_EQ(orlen->getPartitionInfo(rig.dev(), nullptr, e, &count), VESK_RET_OK);
  EXPECT_EQ(e[0].word0, 0xA1A2A3A4u);
  EXPECT_EQ(e[0].word1, 0xB1B2B3B4u);
  EXPECT_EQ(e[0].word2, 0xC1C2C3C4u);
  EXPECT_EQ(Bytes(e[0].tail, e[0].tail + 16), diskvec::Pattern(16, 9));
  EXPECT_EQ(e[1].word2, 3u);

  _OrlenUSBDevLunInfoAll all{};
  // Preset to a wrong value so that the check for 2 proves the call wrote it.
  all.count = 99;
  ASSERT_EQ(orlen->getAllPartitionInfo(rig.dev(), nullptr, &all), VESK_RET_OK);
  EXPECT_EQ(all.count, 2u);
  EXPECT_EQ(all.entries[1].word0, 1u);
  EXPECT_EQ(orlen->getAllPartitionInfo(rig.dev(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(orlen->getPartitionInfo(rig.dev(), nullptr, e, nullptr), VESK_RET_ARGUMENTBAD);
  // Two table reads and one read of the whole record; the two calls with null pointers sent
  // nothing.
  EXPECT_EQ(rig.peer.events().size(), 3u);
}

// An entry takes 28 bytes, so 18 fill the block exactly (8 + 18 x 28 = 512) and 19 would need 540.
// Even a plain size query must refuse such a count and leave the caller's 3 as it was.
TEST(OrlenTable, MoreEntriesThanTheBlockHoldsAreRefused) {
  PartRig rig(kOrlen13);
  Bytes t = partvec::OrlenTable({});
  t[7] = 19;  // 8 + 19 x 28 > 512
  rig.peer.orlenTable = t;
  size_t count = 3;
  EXPECT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, nullptr, &count), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(count, 3u);
}

// --- table write --------------------------------------------------------------

std::vector<_COSAPI_LunInfo> Infos(size_t n) {
  // Every field varies with the index so that swapped entries or fields show. From index 1 on,
  // word1 is negative and wide0 needs more than 32 bits; entry 1, for example, is 1, -1,
  // 0x100000007, 512. The sector size of 4096 is unlike the 512 that a read reports.
  std::vector<_COSAPI_LunInfo> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = {31, static_cast<int32_t>(i), -static_cast<int32_t>(i), 0x100000000ull * i + 7, i * 512, 4096};
  }
  return v;
}

// A written table holds one entry fewer than a read one. Twenty entries end at byte 488, zeros run
// to 508 and the guard word closes the block; a twenty-first would end at 512 and leave the guard
// no room.
TEST(TableWrite, TwentyEntriesFillTheBlockAndReadBack) {
  PartRig rig(kFPDisk2);
  const auto infos = Infos(20);
  ASSERT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, infos.data(), infos.size()), VESK_RET_OK);
  ASSERT_EQ(rig.peer.events().size(), 1u);
  const auto& w = rig.peer.events()[0];
  EXPECT_EQ(w.cdb, partvec::kTableWriteCdb);
  std::vector<Entry> expected;
  for (const auto& i : infos) {
    // The cast keeps the bit pattern of negative words, so -1 goes out as 0xFFFFFFFF.
    expected.push_back({static_cast<uint32_t>(i.word0), static_cast<uint32_t>(i.word1), i.wide0, i.wide1});
  }
  const Bytes block = Table(expected, Guard());
  EXPECT_EQ(w.plain, block);
  // Like a lock block, the table is encrypted under the link key as one full 512-byte block, but
  // no pause follows it.
  EXPECT_EQ(w.wire, diskvec::Aes256Ecb(rig.peer.linkKey(), block, true));
  EXPECT_TRUE(Pauses().empty());

  // The disk keeps it; reading it back gives the same fields (the sector
  // size is the disk's, not the caller's).
  std::vector<_COSAPI_LunInfo> back(20);
  size_t count = back.size();
  ASSERT_EQ(rig.disk()->getPartitionInfo(rig.dev(), nullptr, back.data(), &count), VESK_RET_OK);
  ASSERT_EQ(count, 20u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(back[i].word0, infos[i].word0);
    EXPECT_EQ(back[i].word1, infos[i].word1);
    EXPECT_EQ(back[i].wide0, infos[i].wide0);
    EXPECT_EQ(back[i].wide1, infos[i].wide1);
    EXPECT_EQ(back[i].sectorSize, 512u);
  }
}

// A count of 256 would become 0 in the table's one-byte count field, so the limit has to be tested
// on the full value. The array holds just 21 records, so this refusal must also come before any of
// them is read.
TEST(TableWrite, RefusalsSendNothing) {
  PartRig rig(kFPDisk2);
  const auto infos = Infos(21);
  EXPECT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, infos.data(), 21), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, infos.data(), 256), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, infos.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, nullptr, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

// The input is valid, so the refusal comes from the disk class alone, and nothing is sent.
TEST(TableWrite, OnlyTheTypeTwoDiskWritesTables) {
  const auto infos = Infos(1);
  for (int cos : {kFPDisk1, kFPDisk3, kLumo, kTaxDisk, kOrlen13, kSafeDisk19, kSafe2Disk}) {
    PartRig rig(cos);
    EXPECT_EQ(rig.disk()->setPartitionInfo(rig.dev(), nullptr, infos.data(), 1), VESK_RET_NOT_SUPPORTED) << cos;
    EXPECT_TRUE(rig.peer.events().empty());
  }
}

// --- descriptors --------------------------------------------------------------

TEST(PartitionObjects, EveryDiskFamilyCarriesItsObjectOverTheOneChannel) {
  // Pairs a disk type number with the class expected of its disk object. std::type_index is used
  // because std::type_info itself cannot be copied into an array.
  struct Case {
    int cos;
    std::type_index disk;
  };
  const Case cases[] = {
      {kFPDisk1, typeid(DiskAPI_FPDiskType1)}, {kFPDisk2, typeid(DiskAPI_FPDiskType2)},
      {kFPDisk3, typeid(DiskAPI_FPDiskType3)}, {kLumo, typeid(DiskAPI_FPDiskLumo)},
      {kTaxDisk, typeid(DiskAPI_FPDiskLumo)},  {kOrlen13, typeid(DiskAPI_OrlenDisk)},
      {14, typeid(DiskAPI_OrlenDisk)},         {15, typeid(DiskAPI_OrlenDisk)},
      {kSafeDisk19, typeid(DiskAPI_SafeDisk)}, {kSafeDisk50, typeid(DiskAPI_SafeDisk)},
      {kSafe2Disk, typeid(DiskAPI_Safe2Disk)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cos);
    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &holder), VESK_RET_OK);
    ASSERT_NE(holder->diskAPI(), nullptr);
    EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->diskAPI())), c.disk);
    // The channel can be reached only through the typed base, so both channel types are tried and
    // the matching cast fills the pointer. If neither matched it would stay null and the
    // comparison with the holder's channel would fail.
    const BaseAPIEx* under = nullptr;
    if (auto* o = dynamic_cast<DiskPartBody<BaseAPIEx_Orlen>*>(holder->diskAPI())) under = o->channel();
    if (auto* s = dynamic_cast<DiskPartBody<BaseAPIEx_SafeDisk>*>(holder->diskAPI())) under = s->channel();
    EXPECT_EQ(under, holder->channel());
    // Besides its disk object, only the tax disk carries a tax object; for the other types the
    // pointer must be null.
    EXPECT_EQ(holder->taxAPI() != nullptr, c.cos == kTaxDisk);
    COSFactory::releaseCOSInstance(holder);
  }
}

TEST(PartitionObjects, TheTaxDiskIsALumoDiskWithTheTaxObject) {
  // The core comes back as a raw pointer that the caller owns, so it is put into a unique_ptr at
  // once. The instance further down is given back through releaseCOSInstance instead.
  CommonCore* core = nullptr;
  ASSERT_EQ(COSFactory::getCommonCore(kTaxDisk, &core), VESK_RET_OK);
  std::unique_ptr<CommonCore> owned(core);
  EXPECT_EQ(std::type_index(typeid(*core)), std::type_index(typeid(TaxDiskCore)));
  EXPECT_EQ(core->cosType(), kTaxDisk);

  COSInstance* holder = nullptr;
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kTaxDisk, &holder), VESK_RET_OK);
  // Channel, device, fingerprint and authentication objects are the ones of the Lumo family; the
  // core and the tax object are specific to this disk.
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->channel())), std::type_index(typeid(BaseAPIEx_OrlenMV)));
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->devAPI())), std::type_index(typeid(DevAPI_FPDiskLumo)));
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->fpAPI())), std::type_index(typeid(FPAPI_FPDiskLumo)));
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->authAPI())), std::type_index(typeid(AuthAPI_FPDiskLumo)));
  ASSERT_NE(holder->taxAPI(), nullptr);
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->taxAPI())), std::type_index(typeid(TaxAPI_TaxDisk)));
  // Compares addresses, not types: the tax and device objects must share the holder's one channel
  // and not open their own.
  EXPECT_EQ(static_cast<TaxAPI_TaxDisk*>(holder->taxAPI())->channel(), holder->channel());
  EXPECT_EQ(static_cast<FPDiskDevice*>(holder->devAPI())->channel(), holder->channel());
  COSFactory::releaseCOSInstance(holder);
}

}  // namespace
