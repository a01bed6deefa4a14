// Lock, unlock and lock status of the fingerprint, Lumo, tax and Orlen
// disks: the state reads, the lock block, the pause, and the refusals that
// write nothing.
#include <gtest/gtest.h>

#include "PartRig.h"

namespace {

using namespace parttest;
using partvec::kLocked;
using partvec::kUnlocked;
using partvec::LockBlock;
using partvec::LockStateCdb;

// Selects whether the test body calls lockDisk or unlockDisk.
enum class Op { Lock, Unlock };

// One lock or unlock call with the selector states the peer reports beforehand, the exchanges
// expected in order, and the return code.
struct LockCase {
  const char* name;
  int cos;
  Op op;
  // Passed on unchanged to either call. For a lock it has no effect on the sequence, as the case
  // with target 7 shows; for an unlock it picks the selector and the operation byte, except on the
  // Orlen disk.
  uint64_t target;
  std::vector<std::pair<uint8_t, Bytes>> states;  // scripted selector states
  std::vector<uint8_t> reads;                     // selectors read, in order
  int writeOp;                                    // operation byte written, -1: no write
  VeskRet result;
};

// gtest needs a unique name of letters, digits and underscores for each parameter, so every case
// name must keep to that form.
std::string Name(const ::testing::TestParamInfo<LockCase>& i) { return i.param.name; }

class LockSequences : public ::testing::TestWithParam<LockCase> {};

// Matches neither the locked nor the unlocked pattern. The base fingerprint disks still lock on
// it, while Lumo refuses because it wants to see the unlocked pattern.
const Bytes kZero = {0x00, 0x00};

// Base fingerprint disks lock after reading selector 1 unless it shows locked, and unlock target t
// through selector t + 1. Lumo and tax disks lock once selector 1 or 2 shows unlocked, reading 2
// only if 1 does not; Lumo unlocks target t through selector t with operation t - 1. Operation
// bytes differ by class: unlocking target 1 writes 0x01 on type 1 but 0x00 on type 3. Orlen reads
// selector 1 whatever the target. Out-of-range targets are refused before any read.
INSTANTIATE_TEST_SUITE_P(
    Classes, LockSequences,
    ::testing::Values(
        LockCase{"BaseLockFromZero", kFPDisk1, Op::Lock, 0, {{1, kZero}}, {1}, 0x02, VESK_RET_OK},
        LockCase{"BaseLockAlreadyLocked", kFPDisk1, Op::Lock, 0, {{1, kLocked}}, {1}, -1, VESK_RET_DISK_LOCK_FAIL},
        LockCase{"Type2LockIgnoresTarget", kFPDisk2, Op::Lock, 7, {{1, kUnlocked}}, {1}, 0x02, VESK_RET_OK},
        LockCase{"Type3LockAsBase", kFPDisk3, Op::Lock, 0, {{1, kLocked}}, {1}, -1, VESK_RET_DISK_LOCK_FAIL},
        LockCase{"Type1UnlockTarget1", kFPDisk1, Op::Unlock, 1, {{2, kLocked}}, {2}, 0x01, VESK_RET_OK},
        LockCase{"Type1UnlockTarget2Refused", kFPDisk1, Op::Unlock, 2, {}, {}, -1, VESK_RET_ARGUMENTBAD},
        LockCase{"Type2UnlockAlreadyUnlocked", kFPDisk2, Op::Unlock, 1, {{2, kUnlocked}}, {2}, -1,
                 VESK_RET_DISK_UNLOCK_FAIL},
        LockCase{"Type3UnlockTarget1", kFPDisk3, Op::Unlock, 1, {{2, kLocked}}, {2}, 0x00, VESK_RET_OK},
        LockCase{"Type3UnlockTarget2", kFPDisk3, Op::Unlock, 2, {{3, kLocked}}, {3}, 0x01, VESK_RET_OK},
        LockCase{"Type3UnlockTarget3Refused", kFPDisk3, Op::Unlock, 3, {}, {}, -1, VESK_RET_ARGUMENTBAD},
        LockCase{"Type3UnlockTarget2AlreadyUnlocked", kFPDisk3, Op::Unlock, 2, {{3, kUnlocked}}, {3}, -1,
                 VESK_RET_DISK_UNLOCK_FAIL},
        LockCase{"LumoLockSecondSelectorUnlocked", kLumo, Op::Lock, 0, {{1, kLocked}, {2, kUnlocked}}, {1, 2}, 0x02,
                 VESK_RET_OK},
        LockCase{"LumoLockFirstSelectorUnlocked", kLumo, Op::Lock, 0, {{1, kUnlocked}, {2, kLocked}}, {1}, 0x02,
                 VESK_RET_OK},
        LockCase{"LumoLockNeitherUnlocked", kLumo, Op::Lock, 0, {{1, kLocked}, {2, kLocked}}, {1, 2}, -1,
                 VESK_RET_DISK_LOCK_FAIL},
        LockCase{"LumoLockNeitherShowsPattern", kLumo, Op::Lock, 0, {{1, kZero}, {2, kZero}}, {1, 2}, -1,
                 VESK_RET_DISK_LOCK_FAIL},
        LockCase{"LumoUnlockTarget1", kLumo, Op::Unlock, 1, {{1, kLocked}}, {1}, 0x00, VESK_RET_OK},
        LockCase{"LumoUnlockTarget2", kLumo, Op::Unlock, 2, {{2, kLocked}}, {2}, 0x01, VESK_RET_OK},
        LockCase{"LumoUnlockTarget0Refused", kLumo, Op::Unlock, 0, {}, {}, -1, VESK_RET_ARGUMENTBAD},
        LockCase{"TaxDiskLocksLikeLumo", kTaxDisk, Op::Lock, 0, {{1, kLocked}, {2, kUnlocked}}, {1, 2}, 0x02,
                 VESK_RET_OK},
        LockCase{"OrlenLock", kOrlen13, Op::Lock, 0, {{1, kUnlocked}}, {1}, 0x02, VESK_RET_OK},
        LockCase{"OrlenLockAlreadyLocked", kOrlen13, Op::Lock, 0, {{1, kLocked}}, {1}, -1, VESK_RET_DISK_LOCK_FAIL},
        LockCase{"OrlenUnlockAnyTarget", kOrlen13, Op::Unlock, 9, {{1, kLocked}}, {1}, 0x01, VESK_RET_OK},
        LockCase{"OrlenUnlockAlreadyUnlocked", kOrlen13, Op::Unlock, 1, {{1, kUnlocked}}, {1}, -1,
                 VESK_RET_DISK_UNLOCK_FAIL}),
    Name);

// Scripts the peer's states, makes the one call, then checks the recorded exchanges: the state
// reads in order, followed by the write if there is one.
TEST_P(LockSequences, ReadsWritesAndPauses) {
  const LockCase& c = GetParam();
  PartRig rig(c.cos);
  ASSERT_NE(rig.disk(), nullptr);
  for (const auto& s : c.states) rig.peer.lockStates[s.first] = s.second;
  const VeskRet ret = c.op == Op::Lock ? rig.disk()->lockDisk(rig.dev(), nullptr, c.target)
                                       : rig.disk()->unlockDisk(rig.dev(), nullptr, c.target);
  EXPECT_EQ(ret, c.result);

  const auto& events = rig.peer.events();
  const size_t writes = c.writeOp >= 0 ? 1 : 0;
  // An ASSERT, because the loop and events.back() below index into the list and rely on this size.
  ASSERT_EQ(events.size(), c.reads.size() + writes);
  for (size_t i = 0; i < c.reads.size(); ++i) {
    EXPECT_FALSE(events[i].write);
    EXPECT_EQ(events[i].cdb, LockStateCdb(c.reads[i])) << i;
    EXPECT_EQ(events[i].asked, 512u);
  }
  // The Orlen disk differs in two ways: its lock block ends in four zero bytes instead of the
  // guard word, and no pause follows the write.
  const bool orlen = c.cos == kOrlen13;
  if (writes != 0) {
    const auto& w = events.back();
    ASSERT_TRUE(w.write);
    EXPECT_EQ(w.cdb, partvec::kLockWriteCdb);
    const Bytes block = LockBlock(static_cast<uint8_t>(c.writeOp), orlen ? Bytes{} : Guard());
    EXPECT_EQ(w.plain, block);
    // The block travels under the link key.
    EXPECT_EQ(w.wire, diskvec::Aes256Ecb(rig.peer.linkKey(), block, true));
  }
  // The fingerprint disks pause once after a write; the Orlen disk never.
  const std::vector<int32_t> pauses = writes != 0 && !orlen ? std::vector<int32_t>{512} : std::vector<int32_t>{};
  EXPECT_EQ(Pauses(), pauses);
}

// The fault stays set for both calls, so each one stops at its first state read. Without a known
// state neither lock nor unlock may go on to write.
TEST(LockFailures, AFailedStateReadWritesNothing) {
  for (int cos : {kFPDisk1, kLumo, kOrlen13}) {
    SCOPED_TRACE(cos);
    PartRig rig(cos);
    rig.peer.faults.failLockRead = true;
    EXPECT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(rig.disk()->unlockDisk(rig.dev(), nullptr, 1), VESK_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(rig.peer.events().size(), 2u);  // one read each, no write
    EXPECT_TRUE(rig.peer.lockBlocks.empty());
    EXPECT_TRUE(Pauses().empty());
  }
}

// The reply is short by all 512 bytes asked for, leaving no state bytes to compare. That must give
// an error rather than count as locked or unlocked, and the status marker 7 must survive.
TEST(LockFailures, AShortStateReadIsRefusedAndWritesNothing) {
  PartRig rig(kFPDisk1);
  rig.peer.faults.shortPartReadBy = 512;
  EXPECT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_RECEIVE_DATA_INVALID);
  uint8_t status = 7;
  EXPECT_EQ(rig.disk()->getLockStatus(rig.dev(), nullptr, 1, &status), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(rig.peer.events().size(), 2u);
  EXPECT_TRUE(Pauses().empty());
}

// The two events are the state read and the write that failed. The pause belongs to a successful
// write, so none is recorded here.
TEST(LockFailures, AFailedWriteIsReturnedWithoutPause) {
  PartRig rig(kFPDisk2);
  rig.peer.faults.failLockWrite = true;
  EXPECT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_COMMUNICATE_FAIL);
  EXPECT_EQ(rig.peer.events().size(), 2u);
  EXPECT_TRUE(Pauses().empty());
}

// The device handle is null as well, so the channel check has to come before anything else is
// used. Orlen is left out of the status calls because it answers those with VESK_RET_NOT_SUPPORTED
// even when it has a channel.
TEST(LockFailures, NoChannelSendsNothing) {
  DiskAPI_FPDiskBase base(nullptr);
  DiskAPI_FPDiskLumo lumo(nullptr);
  DiskAPI_OrlenDisk orlen(nullptr);
  uint8_t status = 0;
  for (DiskAPI* d : std::initializer_list<DiskAPI*>{&base, &lumo, &orlen}) {
    EXPECT_EQ(d->lockDisk(nullptr, nullptr, 0), VESK_RET_BASEAPI_INVALID);
    EXPECT_EQ(d->unlockDisk(nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
  }
  EXPECT_EQ(base.getLockStatus(nullptr, nullptr, 1, &status), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lumo.getLockStatus(nullptr, nullptr, 1, &status), VESK_RET_BASEAPI_INVALID);
}

// The peer changes its states with each lock block, so every call sees the result of the one
// before. The first lock writes 0x02 and the second finds selector 1 locked. Unlocking target 2
// then finds selector 3 locked and writes 0x01, which also leaves selector 2 unlocked, so
// unlocking target 1 fails. The last lock succeeds again. Three of the five calls write, giving
// three blocks and three pauses.
TEST(LockSequence, LockThenUnlockThenLockAgainOnOneDisk) {
  PartRig rig(kFPDisk3);
  rig.peer.lockStates[1] = kUnlocked;
  ASSERT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_DISK_LOCK_FAIL);
  ASSERT_EQ(rig.disk()->unlockDisk(rig.dev(), nullptr, 2), VESK_RET_OK);
  EXPECT_EQ(rig.disk()->unlockDisk(rig.dev(), nullptr, 1), VESK_RET_DISK_UNLOCK_FAIL);
  ASSERT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(rig.peer.lockBlocks.size(), 3u);
  // Byte 0 of a lock block is FE; byte 1 is the operation.
  EXPECT_EQ(rig.peer.lockBlocks[0][1], 0x02);
  EXPECT_EQ(rig.peer.lockBlocks[1][1], 0x01);
  EXPECT_EQ(rig.peer.lockBlocks[2][1], 0x02);
  EXPECT_EQ(Pauses(), (std::vector<int32_t>{512, 512, 512}));
}

// A status query and the selector it should read. Base fingerprint disks map target 1 to selector
// 2, whereas Lumo and tax disks use the target number itself.
struct StatusCase {
  int cos;
  uint64_t target;
  uint8_t selector;  // 0: refused before sending
};

// Status is 0 only for the exact unlocked pattern 55 AA. Anything else, be it the locked pattern,
// zeros or AA AA, reports 1, so an unclear state counts as locked.
TEST(LockStatus, SelectorsAndPatterns) {
  const StatusCase cases[] = {
      {kFPDisk1, 1, 2}, {kFPDisk2, 1, 2}, {kFPDisk3, 1, 2}, {kFPDisk1, 2, 0}, {kFPDisk3, 0, 0},
      {kLumo, 1, 1},    {kLumo, 2, 2},    {kLumo, 3, 0},    {kTaxDisk, 2, 2}, {kLumo, 0, 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cos << " target " << c.target);
    for (const auto& pattern : {std::make_pair(kUnlocked, 0), std::make_pair(kLocked, 1),
                                std::make_pair(Bytes{0, 0}, 1), std::make_pair(Bytes{0xAA, 0xAA}, 1)}) {
      PartRig rig(c.cos);
      // All three selectors hold the same state, so the status alone cannot show which one was
      // read; the CDB comparison at the end does that.
      for (uint8_t s = 1; s <= 3; ++s) rig.peer.lockStates[s] = pattern.first;
      uint8_t status = 9;
      const VeskRet ret = rig.disk()->getLockStatus(rig.dev(), nullptr, c.target, &status);
      // A bad target is refused before sending, and the marker 9 shows the status was not written.
      if (c.selector == 0) {
        EXPECT_EQ(ret, VESK_RET_ARGUMENTBAD);
        EXPECT_EQ(status, 9);
        EXPECT_TRUE(rig.peer.events().empty());
        continue;
      }
      ASSERT_EQ(ret, VESK_RET_OK);
      EXPECT_EQ(status, pattern.second);
      ASSERT_EQ(rig.peer.events().size(), 1u);
      EXPECT_EQ(rig.peer.events()[0].cdb, LockStateCdb(c.selector));
    }
  }
}

// The null pointer is refused before any exchange, so the first check sees no events. The fault
// set afterwards makes the second call fail at its read, which must not touch the status.
TEST(LockStatus, NullStatusAndFailedReadLeaveTheOutputAlone) {
  PartRig rig(kLumo);
  EXPECT_EQ(rig.disk()->getLockStatus(rig.dev(), nullptr, 1, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
  rig.peer.faults.failLockRead = true;
  uint8_t status = 9;
  EXPECT_EQ(rig.disk()->getLockStatus(rig.dev(), nullptr, 1, &status), VESK_RET_COMMUNICATE_FAIL);
  EXPECT_EQ(status, 9);
}

// Orlen can be locked and unlocked but has no status query, so its lock calls are skipped here.
// The security disks refuse all three calls without sending.
TEST(LockStatus, SecurityDisksAndOrlenHaveNoLockStatusAndSafeDisksNoLock) {
  for (int cos : {kOrlen13, kSafeDisk19, kSafe2Disk}) {
    PartRig rig(cos);
    uint8_t status = 9;
    EXPECT_EQ(rig.disk()->getLockStatus(rig.dev(), nullptr, 1, &status), VESK_RET_NOT_SUPPORTED) << cos;
    if (cos != kOrlen13) {
      EXPECT_EQ(rig.disk()->lockDisk(rig.dev(), nullptr, 1), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(rig.disk()->unlockDisk(rig.dev(), nullptr, 1), VESK_RET_NOT_SUPPORTED);
    }
    EXPECT_TRUE(rig.peer.events().empty());
    EXPECT_EQ(status, 9);
  }
}

}  // namespace
