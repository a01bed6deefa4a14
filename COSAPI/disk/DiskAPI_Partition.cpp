/*
 * Reads and writes partition tables, lock states and raw blocks by building vendor CDBs and
 * parsing the replies. The DiskPart_ table functions only convert between bytes and structures,
 * while DiskPartBody adds the transfers shared by the disk classes. Each class contributes its
 * differences: which targets it accepts, which selector it queries and which LockStep it hands to
 * lockSequence. guards() has to pass before a transfer, because the helpers below it use m_channel
 * unchecked. Lock and table transfers take their cipher from DiskLink; the block transfers of
 * DiskSecurityBlocks pass none.
 */
#include "COSAPI/disk/DiskAPI_Partition.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "vesk_disk_constants.h"

// These limits bound the loops that walk a table. A table of 21 entries can be read but not
// written back whole, since a written block stops at 20.
static_assert(DISK_LUN_READ_MAX == 21 && ORLEN_LUN_READ_MAX == 18 && DISK_LUN_WRITE_MAX == 20,
              "table capacities of one block");

namespace {

// The meaning of a value depends on its position in the CDB: 02 in the second byte selects a block
// read, while 02 in the third byte, after 04, selects the table.
enum : uint8_t {
  CDB_READ = 0x3C,
  CDB_WRITE = 0x3B,
  READ_STATE = 0x04,     // 04 02 table, 04 05 lock state
  READ_TABLE = 0x02,
  READ_LOCK = 0x05,
  WRITE_LOCK = 0x09,     // 09 03
  WRITE_LOCK_SUB = 0x03,
  WRITE_TABLE = 0x08,
  READ_BLOCKS = 0x02,    // 02 05
  WRITE_BLOCKS = 0x05,   // 05 05
  BLOCKS_SUB = 0x05,
};
constexpr size_t CDB_SELECTOR_AT = 6;
constexpr size_t CDB_FORM_AT = 8;   // 01: the vendor form of the read or write
constexpr size_t CDB_LENGTH_AT = 14;
constexpr uint8_t CDB_FORM = 0x01;
constexpr uint8_t CDB_LENGTH = 0x4F;
// Both fields are 32 bits wide, so a block CDB uses bytes 3-6 and 7-10. That covers the selector
// and form positions, and the two layouts cannot be combined in one CDB.
constexpr size_t CDB_FIRST_AT = 3;
constexpr size_t CDB_COUNT_AT = 7;

// For selector 2 this gives 3C 04 05, with 02 in byte 6, 01 in byte 8 and 4F in byte 14.
DiskCdb LockStateCdb(uint8_t selector) {
  return DiskCdb::make({CDB_READ, READ_STATE, READ_LOCK})
      .set(CDB_SELECTOR_AT, selector)
      .set(CDB_FORM_AT, CDB_FORM)
      .set(CDB_LENGTH_AT, CDB_LENGTH);
}
DiskCdb LockWriteCdb() {
  return DiskCdb::make({CDB_WRITE, WRITE_LOCK, WRITE_LOCK_SUB})
      .set(CDB_FORM_AT, CDB_FORM)
      .set(CDB_LENGTH_AT, CDB_LENGTH);
}
DiskCdb TableCdb() { return DiskCdb::make({CDB_READ, READ_STATE, READ_TABLE}); }
// The same command as TableCdb plus the form bytes; the entries that come back have another layout
// and need DiskPart_ReadOrlenTable.
DiskCdb OrlenTableCdb() { return TableCdb().set(CDB_FORM_AT, CDB_FORM).set(CDB_LENGTH_AT, CDB_LENGTH); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
// Only Orlen table entries are big-endian: bytes 00 00 08 00 mean 2048 here, where Le32 would give
// 524288.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}
// Shifts by value, so the result does not depend on the host's byte order: 0x12345678 is stored as
// 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The entry count of a table reply and a check that the reply holds all
// the entries (and the block could carry them).
VeskRet TableCount(const uint8_t* r, size_t n, size_t entryLen, size_t blockMax, size_t* entries) {
  if (r == nullptr || n <= DISK_LUN_COUNT_AT) return VESK_RET_RECEIVE_DATA_INVALID;
  const size_t count = r[DISK_LUN_COUNT_AT];
  // The count byte comes from the disk, so it is bounded before it drives a loop over the reply. A
  // count of 0 passes and yields an empty table; surplus bytes after the last entry are ignored.
  if (count > blockMax || n < DISK_LUN_ENTRIES_AT + count * entryLen) return VESK_RET_RECEIVE_DATA_INVALID;
  *entries = count;
  return VESK_RET_OK;
}

// The two-call rule with the needed count always reported.
VeskRet Capacity(const void* entries, size_t* count, size_t needed, bool* proceed) {
  // The check works on a 64-bit count, so the value passes through a local and is written back
  // whether or not the caller may proceed.
  uint64_t capacity = *count;
  const VeskRet ret = COS_CheckCapacity(entries, &capacity, needed, ShortBuffer::ReportNeeded, proceed);
  *count = static_cast<size_t>(capacity);
  return ret;
}

// The second 32-bit field of an Orlen entry: its third word's low nibble
// when that is a single bit.
int32_t OrlenKind(uint32_t word2) {
  // A word ending in 4 gives 4; one ending in 3 has two bits set and gives 0, the same as an empty
  // nibble. The higher bits are ignored.
  const uint32_t nibble = word2 & 0x0F;
  return nibble == 1 || nibble == 2 || nibble == 4 || nibble == 8 ? static_cast<int32_t>(nibble) : 0;
}

}  // namespace

void DiskPart_Sleep(int32_t ms) { (void)CommUtil_Sleep(ms); }

VeskRet DiskPart_LockPattern(const uint8_t* r, size_t n, DiskLockPattern* pattern) {
  if (r == nullptr || n < 2) return VESK_RET_RECEIVE_DATA_INVALID;
  // Only the first two bytes count. Anything but the two known patterns is Other and still returns
  // OK, so the callers decide what it means: lockStatus reports it as locked, lockSequence depends
  // on its step.
  if (r[0] == 0xAA && r[1] == 0x55) *pattern = DiskLockPattern::Locked;
  else if (r[0] == 0x55 && r[1] == 0xAA) *pattern = DiskLockPattern::Unlocked;
  else *pattern = DiskLockPattern::Other;
  return VESK_RET_OK;
}

// On entry *count is the capacity of entries, on success the number filled. The reply is validated
// before the capacity is looked at, so a malformed table is reported even to a caller that only
// asks for the size.
VeskRet DiskPart_ReadTable(const uint8_t* r, size_t n, _COSAPI_LunInfo* entries, size_t* count) {
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  size_t have = 0;
  VeskRet ret = TableCount(r, n, DISK_LUN_ENTRY_LEN, DISK_LUN_READ_MAX, &have);
  if (ret != VESK_RET_OK) return ret;
  bool proceed = false;
  ret = Capacity(entries, count, have, &proceed);
  // Both a size query with null entries and a buffer that is too short end here, with *count
  // already set to the needed number.
  if (!proceed) return ret;
  for (size_t i = 0; i < have; ++i) {
    const uint8_t* e = r + DISK_LUN_ENTRIES_AT + i * DISK_LUN_ENTRY_LEN;
    entries[i].fieldMask = DISK_LUN_FIELDS_ALL;
    entries[i].word0 = static_cast<int32_t>(Le32(e));
    entries[i].word1 = static_cast<int32_t>(Le32(e + 4));
    entries[i].wide0 = Le64(e + 8);
    entries[i].wide1 = Le64(e + 16);
    // The disk does not send a sector size in the entry; the fixed value is filled in for the
    // caller.
    entries[i].sectorSize = DISK_SECTOR_LEN;
  }
  *count = have;
  return VESK_RET_OK;
}

// Follows the same steps as DiskPart_ReadTable with the Orlen entry length and limit. The three
// words are converted from big-endian, while the tail is copied byte for byte.
VeskRet DiskPart_ReadOrlenTable(const uint8_t* r, size_t n, _OrlenUSBDevLunInfo* entries, size_t* count) {
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  size_t have = 0;
  VeskRet ret = TableCount(r, n, ORLEN_LUN_ENTRY_LEN, ORLEN_LUN_READ_MAX, &have);
  if (ret != VESK_RET_OK) return ret;
  bool proceed = false;
  ret = Capacity(entries, count, have, &proceed);
  if (!proceed) return ret;
  for (size_t i = 0; i < have; ++i) {
    const uint8_t* e = r + DISK_LUN_ENTRIES_AT + i * ORLEN_LUN_ENTRY_LEN;
    entries[i].word0 = Be32(e);
    entries[i].word1 = Be32(e + 4);
    entries[i].word2 = Be32(e + 8);
    std::memcpy(entries[i].tail, e + 12, sizeof entries[i].tail);
  }
  *count = have;
  return VESK_RET_OK;
}

// out->word0 is not written, so it keeps whatever the caller had there. The two 32-bit words widen
// into the 64-bit fields without sign extension.
void DiskPart_FromOrlen(const _OrlenUSBDevLunInfo& in, _COSAPI_LunInfo* out) {
  out->fieldMask = DISK_LUN_FIELDS_ORLEN;
  out->word1 = OrlenKind(in.word2);
  out->wide0 = in.word0;
  out->wide1 = in.word1;
  out->sectorSize = DISK_SECTOR_LEN;
}

VeskRet DiskPart_BuildTable(const _COSAPI_LunInfo* entries, size_t count, uint8_t* block) {
  if (entries == nullptr || count == 0 || block == nullptr) return VESK_RET_ARGUMENTBAD;
  if (count > DISK_LUN_WRITE_MAX) return VESK_RET_IN_DATA_INVALID;
  // The whole block goes to the disk and setPartitionInfo passes it in uninitialized, so this
  // clearing is what gives the gaps and unused entries a defined content.
  std::memset(block, 0, DISK_SECTOR_LEN);
  block[DISK_LUN_COUNT_AT] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = block + DISK_LUN_ENTRIES_AT + i * DISK_LUN_ENTRY_LEN;
    // Only the four value fields travel. fieldMask and sectorSize of the caller's entries are not
    // looked at, so changing them has no effect on the disk.
    PutLe32(e, static_cast<uint32_t>(entries[i].word0));
    PutLe32(e + 4, static_cast<uint32_t>(entries[i].word1));
    PutLe64(e + 8, entries[i].wide0);
    PutLe64(e + 16, entries[i].wide1);
  }
  std::memcpy(block + DISK_BLOCK_GUARD_AT, vesk_disk_constants::guard_word, sizeof vesk_disk_constants::guard_word);
  return VESK_RET_OK;
}

// --- shared body -----------------------------------------------------------

template <class Channel>
VeskRet DiskPartBody<Channel>::guards() const {
  // The two failures have distinct codes: no channel at all, or a channel present with m_marker
  // unset.
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_marker) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// Expects guards() to have passed. A reply shorter than two bytes is an error, not an unknown
// pattern.
template <class Channel>
VeskRet DiskPartBody<Channel>::readLockState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector,
                                             DiskLockPattern* pattern) {
  DiskReply reply;
  const VeskRet ret =
      DiskRawRead(m_channel, dev, ctx, LockStateCdb(selector), DISK_DEFAULT_REPLY_LEN, DiskLink(m_channel), &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskPart_LockPattern(reply.data(), reply.size(), pattern);
}

// Queries the selectors, then writes one lock block. With proceedOnUnlocked set, at least one
// selector must read Unlocked; without it, a selector that reads step.refused stops the sequence.
// A refusal returns before anything is written. For selectors 1 and 2 with proceedOnUnlocked,
// Locked then Unlocked goes on to the write, while Locked twice returns step.refusal.
template <class Channel>
VeskRet DiskPartBody<Channel>::lockSequence(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const LockStep& step) {
  // Without proceedOnUnlocked the write is allowed unless a selector objects, so the flag starts
  // out true.
  bool proceed = !step.proceedOnUnlocked;
  for (size_t i = 0; i < step.selectorCount; ++i) {
    DiskLockPattern pattern = DiskLockPattern::Other;
    const VeskRet ret = readLockState(dev, ctx, step.selectors[i], &pattern);
    if (ret != VESK_RET_OK) return ret;
    if (step.proceedOnUnlocked && pattern == DiskLockPattern::Unlocked) {
      proceed = true;
      // One unlocked selector is enough, so the remaining ones are not queried.
      break;
    }
    if (!step.proceedOnUnlocked && pattern == step.refused) return step.refusal;
  }
  if (!proceed) return step.refusal;

  // Starts zeroed because the full block is transferred although only the mark, the operation and,
  // for some disks, the guard word carry data.
  uint8_t block[DISK_SECTOR_LEN] = {};
  block[0] = DISK_LOCK_BLOCK_MARK;
  block[1] = step.operation;
  if (step.guardWord) {
    std::memcpy(block + DISK_BLOCK_GUARD_AT, vesk_disk_constants::guard_word,
                sizeof vesk_disk_constants::guard_word);
  }
  const VeskRet ret =
      DiskRawWrite(m_channel, dev, ctx, LockWriteCdb(), block, sizeof block, sizeof block, DiskLink(m_channel));
  if (ret != VESK_RET_OK) return ret;
  // Reached only after the disk has accepted the write, so a failed command returns without the
  // delay.
  if (step.pause) m_pause(DISK_LOCK_PAUSE_MS);
  return VESK_RET_OK;
}

template <class Channel>
VeskRet DiskPartBody<Channel>::lockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector,
                                          uint8_t* status) {
  DiskLockPattern pattern = DiskLockPattern::Other;
  const VeskRet ret = readLockState(dev, ctx, selector, &pattern);
  // Only a clear Unlocked pattern gives 0. Both Locked and an unknown pattern give 1, so a disk in
  // a doubtful state is reported as locked.
  if (ret != VESK_RET_OK) return ret;
  *status = pattern == DiskLockPattern::Unlocked ? 0 : 1;
  return VESK_RET_OK;
}

template <class Channel>
VeskRet DiskPartBody<Channel>::readTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                                         size_t* count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // DiskPart_ReadTable tests this as well; doing it here spares an exchange with the disk.
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskRawRead(m_channel, dev, ctx, TableCdb(), DISK_DEFAULT_REPLY_LEN, DiskLink(m_channel), &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskPart_ReadTable(reply.data(), reply.size(), entries, count);
}

template <class Channel>
VeskRet DiskPartBody<Channel>::sectorSize(size_t* size) {
  if (size == nullptr) return VESK_RET_ARGUMENTBAD;
  *size = DISK_SECTOR_LEN;
  return VESK_RET_OK;
}

// The member templates are defined in this source, so other translation units can link only
// against the instantiations listed here. A further channel type needs its own line.
template class DiskPartBody<BaseAPIEx_Orlen>;
template class DiskPartBody<BaseAPIEx_SafeDisk>;

// --- fingerprint disks ------------------------------------------------------

VeskRet DiskAPI_FPDiskBase::getSectorSize(DeviceIo_Handle*, _cosDeviceContext*, size_t* size) {
  return sectorSize(size);
}

// The target is ignored. Locking is not idempotent: if selector 1 already reads Locked, the call
// returns DISK_LOCK_FAIL and writes nothing.
VeskRet DiskAPI_FPDiskBase::lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  const LockStep step{{1, 0}, 1, false, DiskLockPattern::Locked, VESK_RET_DISK_LOCK_FAIL,
                      DISK_LOCK_OP_LOCK, true, true};
  return lockSequence(dev, ctx, step);
}

// Only target 1 exists on this disk. Its state is read through selector 2, not through selector 1
// as in lockDisk, and a disk that is already unlocked gives DISK_UNLOCK_FAIL.
VeskRet DiskAPI_FPDiskBase::unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (target != 1) return VESK_RET_ARGUMENTBAD;
  const LockStep step{{2, 0}, 1, false, DiskLockPattern::Unlocked, VESK_RET_DISK_UNLOCK_FAIL,
                      DISK_LOCK_OP_UNLOCK, true, true};
  return lockSequence(dev, ctx, step);
}

VeskRet DiskAPI_FPDiskBase::getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                                             size_t* count) {
  return readTable(dev, ctx, entries, count);
}

// Uses selector 2, the one unlockDisk checks, so a status of 0 means that unlockDisk would refuse.
VeskRet DiskAPI_FPDiskBase::getLockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target,
                                          uint8_t* status) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (status == nullptr || target != 1) return VESK_RET_ARGUMENTBAD;
  return lockStatus(dev, ctx, 2, status);
}

VeskRet DiskAPI_FPDiskType2::setPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                              const _COSAPI_LunInfo* entries, size_t count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  uint8_t block[DISK_SECTOR_LEN];
  // Rejects an empty, null or oversized table before anything is sent, so a bad call leaves the
  // table on the disk as it was.
  ret = DiskPart_BuildTable(entries, count, block);
  if (ret != VESK_RET_OK) return ret;
  return DiskRawWrite(m_channel, dev, ctx, DiskCdb::make({CDB_WRITE, WRITE_TABLE}), block, sizeof block,
                      sizeof block, DiskLink(m_channel));
}

VeskRet DiskAPI_FPDiskType3::lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) {
  return DiskAPI_FPDiskBase::lockDisk(dev, ctx, target);
}

// Target 1 maps to selector 2 with the UNLOCK_FIRST operation, target 2 to selector 3 with UNLOCK.
// Target 1 therefore sends another operation than the base class does for the same number.
VeskRet DiskAPI_FPDiskType3::unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (target != 1 && target != 2) return VESK_RET_ARGUMENTBAD;
  const bool first = target == 1;
  const LockStep step{{static_cast<uint8_t>(first ? 2 : 3), 0}, 1, false, DiskLockPattern::Unlocked,
                      VESK_RET_DISK_UNLOCK_FAIL, first ? DISK_LOCK_OP_UNLOCK_FIRST : DISK_LOCK_OP_UNLOCK, true, true};
  return lockSequence(dev, ctx, step);
}

// --- Lumo and tax disks -----------------------------------------------------

VeskRet DiskAPI_FPDiskLumo::getSectorSize(DeviceIo_Handle*, _cosDeviceContext*, size_t* size) {
  return sectorSize(size);
}

VeskRet DiskAPI_FPDiskLumo::lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // Two areas can be unlocked separately, so locking goes ahead if either selector 1 or 2 reads
  // Unlocked. It fails with DISK_LOCK_FAIL only when neither does.
  const LockStep step{{1, 2}, 2, true, DiskLockPattern::Other, VESK_RET_DISK_LOCK_FAIL,
                      DISK_LOCK_OP_LOCK, true, true};
  return lockSequence(dev, ctx, step);
}

VeskRet DiskAPI_FPDiskLumo::unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (target != 1 && target != 2) return VESK_RET_ARGUMENTBAD;
  const bool first = target == 1;
  // Here the selector equals the target, 1 or 2, unlike the type 3 disk, where it is one higher.
  const LockStep step{{static_cast<uint8_t>(first ? 1 : 2), 0}, 1, false, DiskLockPattern::Unlocked,
                      VESK_RET_DISK_UNLOCK_FAIL, first ? DISK_LOCK_OP_UNLOCK_FIRST : DISK_LOCK_OP_UNLOCK, true, true};
  return lockSequence(dev, ctx, step);
}

VeskRet DiskAPI_FPDiskLumo::getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                                             size_t* count) {
  return readTable(dev, ctx, entries, count);
}

VeskRet DiskAPI_FPDiskLumo::getLockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target,
                                          uint8_t* status) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (status == nullptr || (target != 1 && target != 2)) return VESK_RET_ARGUMENTBAD;
  // The cast loses nothing, because the check above leaves only 1 and 2.
  return lockStatus(dev, ctx, static_cast<uint8_t>(target), status);
}

// --- Orlen disks ------------------------------------------------------------

VeskRet DiskAPI_OrlenDisk::lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // The two closing flags are false: Orlen disks get the lock block without the guard word, and
  // the call returns without a pause.
  const LockStep step{{1, 0}, 1, false, DiskLockPattern::Locked, VESK_RET_DISK_LOCK_FAIL,
                      DISK_LOCK_OP_LOCK, false, false};
  return lockSequence(dev, ctx, step);
}

VeskRet DiskAPI_OrlenDisk::unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // Checks the same selector 1 as lockDisk, so one state decides both calls: Locked refuses a lock
  // and Unlocked refuses an unlock.
  const LockStep step{{1, 0}, 1, false, DiskLockPattern::Unlocked, VESK_RET_DISK_UNLOCK_FAIL,
                      DISK_LOCK_OP_UNLOCK, false, false};
  return lockSequence(dev, ctx, step);
}

VeskRet DiskAPI_OrlenDisk::getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                            _OrlenUSBDevLunInfo* entries, size_t* count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskRawRead(m_channel, dev, ctx, OrlenTableCdb(), DISK_DEFAULT_REPLY_LEN, DiskLink(m_channel), &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskPart_ReadOrlenTable(reply.data(), reply.size(), entries, count);
}

VeskRet DiskAPI_OrlenDisk::getAllPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               _OrlenUSBDevLunInfoAll* all) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (all == nullptr) return VESK_RET_ARGUMENTBAD;
  all->count = ORLEN_LUN_CAPACITY;
  size_t count = ORLEN_LUN_CAPACITY;
  const VeskRet read = getPartitionInfo(dev, ctx, all->entries, &count);
  // Copied on failure too. It then holds the needed count if the array was too small, or still
  // ORLEN_LUN_CAPACITY if the transfer failed, so check the return code before using it.
  all->count = count;
  return read;
}

VeskRet DiskAPI_OrlenDisk::getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                                            size_t* count) {
  // A size query goes straight to the native overload, so it can report more entries than the
  // fixed array below holds. The cast selects that overload; a bare nullptr would be ambiguous
  // between the two.
  if (entries == nullptr) return getPartitionInfo(dev, ctx, static_cast<_OrlenUSBDevLunInfo*>(nullptr), count);
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  _OrlenUSBDevLunInfoAll all{};
  ret = getAllPartitionInfo(dev, ctx, &all);
  if (ret != VESK_RET_OK) return ret;  // more than four entries lands here, *count untouched
  const size_t n = static_cast<size_t>(all.count);
  // With room for 2 entries and 3 on the disk, *count becomes 3 and no entry is written.
  if (*count < n) {
    *count = n;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < n; ++i) DiskPart_FromOrlen(all.entries[i], &entries[i]);
  *count = n;
  return VESK_RET_OK;
}

// --- security disks ---------------------------------------------------------

VeskRet DiskSecurityBlocks::span(uint64_t block, size_t count, DiskCdb* cdb) const {
  // The disk block and the count travel in 32 bits: refuse what would wrap
  // into another part of the disk, and what the channel cannot carry.
  if (count > DISK_MAX_TRANSFER / m_sectorSize) return VESK_RET_DATA_LEN_ERROR;
  // Written as subtractions because block + m_base + count could wrap. Each difference is taken
  // only after the test before it has ruled out a negative result. With m_base 100 and block at
  // DISK_MAX_SECTOR - 100 nothing is left, so a count of 1 is refused.
  if (block > DISK_MAX_SECTOR || DISK_MAX_SECTOR - block < m_base ||
      DISK_MAX_SECTOR - block - m_base < count) {
    return VESK_RET_DATA_LEN_ERROR;
  }
  // Callers number blocks from 0 within the area and m_base shifts them to the disk position:
  // block 5 with base 100 puts 69 00 00 00 in bytes 3-6, and a count of 2 puts 02 00 00 00 in
  // bytes 7-10.
  cdb->setLe32(CDB_FIRST_AT, static_cast<uint32_t>(block + m_base))
      .setLe32(CDB_COUNT_AT, static_cast<uint32_t>(count));
  return VESK_RET_OK;
}

VeskRet DiskSecurityBlocks::readBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block,
                                          uint8_t* buffer, size_t count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  DiskCdb cdb = DiskCdb::make({CDB_READ, READ_BLOCKS, BLOCKS_SUB});
  ret = span(block, count, &cdb);
  if (ret != VESK_RET_OK) return ret;
  // Cannot overflow, since span() has limited count to what fits in DISK_MAX_TRANSFER. Keep this
  // product after that call.
  const uint64_t bytes = count * m_sectorSize;
  DiskReply reply;
  ret = DiskRawRead(m_channel, dev, ctx, cdb, bytes, nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (reply.size() < bytes) return VESK_RET_RECEIVE_DATA_INVALID;
  // With a null buffer the blocks are still read and their length checked, but nothing is copied
  // and the result is OK.
  if (buffer != nullptr && bytes != 0) std::memcpy(buffer, reply.data(), static_cast<size_t>(bytes));
  return VESK_RET_OK;
}

VeskRet DiskSecurityBlocks::writeBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block,
                                           const uint8_t* data, size_t count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // Data and count must be both present or both absent. A null pointer with count 0 passes and
  // goes on as a write of zero bytes.
  if ((data != nullptr) != (count != 0)) return VESK_RET_ARGUMENTBAD;
  DiskCdb cdb = DiskCdb::make({CDB_WRITE, WRITE_BLOCKS, BLOCKS_SUB});
  ret = span(block, count, &cdb);
  if (ret != VESK_RET_OK) return ret;
  const size_t bytes = static_cast<size_t>(count * m_sectorSize);
  return DiskRawWrite(m_channel, dev, ctx, cdb, data, bytes, bytes, nullptr);
}

// The table read goes through the shared helper and so uses the link cipher, unlike the block
// transfers of this class. Neither m_base nor m_sectorSize affects the entries returned.
VeskRet DiskSecurityBlocks::getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                                             size_t* count) {
  return readTable(dev, ctx, entries, count);
}
