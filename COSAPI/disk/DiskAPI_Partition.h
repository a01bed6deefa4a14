// Partition, lock and block objects of the fingerprint, tax and security
// disks. Every exchange is one raw vendor transfer: a 16-byte CDB and a
// plain 512-byte block (or count x 512 bytes for block transfers).
//
//   3C 04 05 .. sel .. 01 .. 4F   lock state read (link cipher)
//                                 0: AA 55 locked | 55 AA unlocked
//   3B 09 03 .. 01 .. 4F          lock block write (link cipher)
//                                 0: FE | 1: operation | zeros | 508: guard word or zeros
//   3C 04 02                      partition table read (link cipher)
//                                 7: n | 8: n x 24 (u32, u32, u64, u64, little-endian)
//   3C 04 02 .. 01 .. 4F          Orlen table read (link cipher)
//                                 7: n | 8: n x 28 (u32, u32, u32 big-endian, 16 bytes)
//   3B 08                         partition table write (link cipher), 508: guard word
//   3C 02 05 first(4) count(4)    block read, clear
//   3B 05 05 first(4) count(4)    block write, clear
//
// The disks decide what the lock selectors and operation bytes and the
// partition fields mean; the host moves the bytes. A reply shorter than
// what is read from it, or a table with more entries than its block
// holds, is RECEIVE_DATA_INVALID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/disk/DiskExchange.h"
#include "COSAPI/interfaces/DiskAPI.h"

// One partition entry as the disk interface reports it.
struct _COSAPI_LunInfo {
  uint32_t fieldMask;  // which of the following fields are filled (bit 0 first)
  int32_t word0;
  int32_t word1;
  uint64_t wide0;
  uint64_t wide1;
  uint64_t sectorSize;
};

// One entry of the Orlen disk's own table form.
struct _OrlenUSBDevLunInfo {
  uint32_t word0;
  uint32_t word1;
  uint32_t word2;
  uint8_t tail[16];
};

constexpr size_t ORLEN_LUN_CAPACITY = 4;
struct _OrlenUSBDevLunInfoAll {
  uint64_t count;  // capacity on entry, number of entries on return
  _OrlenUSBDevLunInfo entries[ORLEN_LUN_CAPACITY];
};

constexpr uint32_t DISK_LUN_FIELDS_ALL = 31;
constexpr uint32_t DISK_LUN_FIELDS_ORLEN = 30;  // word0 not filled
constexpr size_t DISK_LUN_COUNT_AT = 7;
constexpr size_t DISK_LUN_ENTRIES_AT = 8;
constexpr size_t DISK_LUN_ENTRY_LEN = 24;
constexpr size_t ORLEN_LUN_ENTRY_LEN = 28;
// What one 512-byte read can carry, and what a written table can (it ends
// at the guard word).
constexpr size_t DISK_LUN_READ_MAX = (DISK_SECTOR_LEN - DISK_LUN_ENTRIES_AT) / DISK_LUN_ENTRY_LEN;    // 21
constexpr size_t ORLEN_LUN_READ_MAX = (DISK_SECTOR_LEN - DISK_LUN_ENTRIES_AT) / ORLEN_LUN_ENTRY_LEN;  // 18
constexpr size_t DISK_LUN_WRITE_MAX = (DISK_BLOCK_GUARD_AT - DISK_LUN_ENTRIES_AT) / DISK_LUN_ENTRY_LEN;  // 20

// The first block of the SafeDisk's hidden area.
constexpr uint64_t SAFEDISK_HIDDEN_BASE = 0x80000;
// The pause after a lock or unlock write of the fingerprint disks.
constexpr int32_t DISK_LOCK_PAUSE_MS = 512;

enum : uint8_t {
  DISK_LOCK_BLOCK_MARK = 0xFE,
  DISK_LOCK_OP_LOCK = 0x02,
  DISK_LOCK_OP_UNLOCK = 0x01,
  DISK_LOCK_OP_UNLOCK_FIRST = 0x00,
};

// Lock-state patterns in bytes 0-1 of the state read.
enum class DiskLockPattern { Locked, Unlocked, Other };

// The pure readers (within `n` received bytes; outputs written only on success).
VeskRet DiskPart_LockPattern(const uint8_t* r, size_t n, DiskLockPattern* pattern);
// The 24-byte table by the two-call rule (needed count always reported).
VeskRet DiskPart_ReadTable(const uint8_t* r, size_t n, _COSAPI_LunInfo* entries, size_t* count);
// The Orlen table form by the two-call rule.
VeskRet DiskPart_ReadOrlenTable(const uint8_t* r, size_t n, _OrlenUSBDevLunInfo* entries, size_t* count);
// The Orlen record as interface entries (word0 left alone).
void DiskPart_FromOrlen(const _OrlenUSBDevLunInfo& in, _COSAPI_LunInfo* out);
// The 512-byte table block: more than 20 entries is IN_DATA_INVALID.
VeskRet DiskPart_BuildTable(const _COSAPI_LunInfo* entries, size_t count, uint8_t* block);

// Waits between a lock write and the return; tests record the requests.
using DiskPauseFn = void (*)(int32_t ms);
void DiskPart_Sleep(int32_t ms);

// What the partition classes share over a channel type.
template <class Channel>
class DiskPartBody : public DiskAPI {
 public:
  ~DiskPartBody() override = default;

  // One stub body for the slots a class does not implement.
  VeskRet readBlockData(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, uint8_t*, size_t) override {
    return VESK_RET_NOT_SUPPORTED;
  }
  VeskRet writeBlockData(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, const uint8_t*, size_t) override {
    return VESK_RET_NOT_SUPPORTED;
  }
  VeskRet getSectorSize(DeviceIo_Handle*, _cosDeviceContext*, size_t*) override { return VESK_RET_NOT_SUPPORTED; }
  VeskRet lockDisk(DeviceIo_Handle*, _cosDeviceContext*, uint64_t) override { return VESK_RET_NOT_SUPPORTED; }
  VeskRet unlockDisk(DeviceIo_Handle*, _cosDeviceContext*, uint64_t) override { return VESK_RET_NOT_SUPPORTED; }

  Channel* channel() const { return m_channel; }
  void setPause(DiskPauseFn pause) { m_pause = pause != nullptr ? pause : &DiskPart_Sleep; }

 protected:
  explicit DiskPartBody(Channel* channel) : m_channel(channel), m_marker(DiskMarker_Make()) {}

  // Channel (BASEAPI_INVALID), then marker (PARSER_INVALID).
  VeskRet guards() const;

  // One lock or unlock: state reads with the selectors in turn, then the
  // lock block. `proceedOnUnlocked`: go on as soon as one selector reads
  // unlocked, refuse when none does; otherwise refuse when the (single)
  // selector reads `refused`.
  struct LockStep {
    uint8_t selectors[2];
    size_t selectorCount;
    bool proceedOnUnlocked;
    DiskLockPattern refused;
    VeskRet refusal;
    uint8_t operation;
    bool guardWord;
    bool pause;
  };
  VeskRet lockSequence(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const LockStep& step);
  VeskRet readLockState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector, DiskLockPattern* pattern);
  // *status 0 for the unlocked pattern, else 1; written only on success.
  VeskRet lockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector, uint8_t* status);
  // The 24-byte table read.
  VeskRet readTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries, size_t* count);
  // 512 when `size` is given; nothing is sent.
  static VeskRet sectorSize(size_t* size);

  Channel* m_channel;  // borrowed: the connection holder owns it
  DiskMarker m_marker;
  DiskPauseFn m_pause = &DiskPart_Sleep;
};

extern template class DiskPartBody<BaseAPIEx_Orlen>;
extern template class DiskPartBody<BaseAPIEx_SafeDisk>;

// Fingerprint disks: lock, unlock (target 1), status (target 1), table.
class DiskAPI_FPDiskBase : public DiskPartBody<BaseAPIEx_Orlen> {
 public:
  explicit DiskAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel) : DiskPartBody(channel) {}

  VeskRet getSectorSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, size_t* size) override;
  VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                           size_t* count) override;
  VeskRet getLockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target, uint8_t* status) override;
};

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

// Writes the partition table as well.
class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
  VeskRet setPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_LunInfo* entries,
                           size_t count) override;
};

// Two unlock variants: target 1 (selector 2, operation 00), target 2
// (selector 3, operation 01).
class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
  VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
};

// Lumo and tax disks: two lock selectors.
class DiskAPI_FPDiskLumo : public DiskPartBody<BaseAPIEx_Orlen> {
 public:
  explicit DiskAPI_FPDiskLumo(BaseAPIEx_Orlen* channel) : DiskPartBody(channel) {}

  VeskRet getSectorSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, size_t* size) override;
  VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                           size_t* count) override;
  VeskRet getLockStatus(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target, uint8_t* status) override;
};

// Orlen disks: lock blocks without guard word or pause, their own table form.
class DiskAPI_OrlenDisk : public DiskPartBody<BaseAPIEx_Orlen> {
 public:
  explicit DiskAPI_OrlenDisk(BaseAPIEx_Orlen* channel) : DiskPartBody(channel) {}

  VeskRet lockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  VeskRet unlockDisk(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t target) override;
  // Null entries: a size query of the Orlen form. Otherwise at most four
  // entries (more: BUFFER_TOO_SMALL with *count unchanged).
  VeskRet getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                           size_t* count) override;

  VeskRet getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _OrlenUSBDevLunInfo* entries,
                           size_t* count);
  VeskRet getAllPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _OrlenUSBDevLunInfoAll* all);
};

// Security disks: 512-byte block transfers in clear from `base`, and the table.
class DiskSecurityBlocks : public DiskPartBody<BaseAPIEx_SafeDisk> {
 public:
  // count blocks from `block` (+ base); the last block stays below 2^32
  // and the transfer within the channel's buffer (else DATA_LEN_ERROR).
  // A short read is RECEIVE_DATA_INVALID; a null buffer discards the data.
  VeskRet readBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block, uint8_t* buffer,
                        size_t count) override;
  VeskRet writeBlockData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t block, const uint8_t* data,
                         size_t count) override;
  VeskRet getPartitionInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_LunInfo* entries,
                           size_t* count) override;

  uint64_t hiddenBase() const { return m_base; }
  uint64_t sectorBytes() const { return m_sectorSize; }

 protected:
  DiskSecurityBlocks(BaseAPIEx_SafeDisk* channel, uint64_t base) : DiskPartBody(channel), m_base(base) {}

 private:
  VeskRet span(uint64_t block, size_t count, DiskCdb* cdb) const;

  uint64_t m_base;
  uint64_t m_sectorSize = DISK_SECTOR_LEN;
};

class DiskAPI_Safe2Disk : public DiskSecurityBlocks {
 public:
  explicit DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk* channel) : DiskSecurityBlocks(channel, 0) {}
};

// Counts its blocks from the hidden-area start.
class DiskAPI_SafeDisk : public DiskSecurityBlocks {
 public:
  explicit DiskAPI_SafeDisk(BaseAPIEx_SafeDisk* channel) : DiskSecurityBlocks(channel, SAFEDISK_HIDDEN_BASE) {}
};
