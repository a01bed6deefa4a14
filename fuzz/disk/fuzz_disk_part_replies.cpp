// Partition-table, lock-state and tax-disk replies through their readers.
// Input: one selector byte, one capacity byte, then the reply data as the
// channel delivered it. Every reader must stay within the data and its
// output, report the needed count or length, and an accepted table must
// survive a write and a read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/disk/DiskAPI_Partition.h"
#include "COSAPI/disk/TaxAPI_Disk.h"

namespace {

bool Same(const _COSAPI_LunInfo& a, const _COSAPI_LunInfo& b) {
  return a.fieldMask == b.fieldMask && a.word0 == b.word0 && a.word1 == b.word1 && a.wide0 == b.wide0 &&
         a.wide1 == b.wide1 && a.sectorSize == b.sectorSize;
}

void Table(const uint8_t* r, size_t n, size_t capacity, bool sizeOnly) {
  std::vector<_COSAPI_LunInfo> entries(capacity + 1);
  size_t count = capacity;
  const VeskRet ret = DiskPart_ReadTable(r, n, sizeOnly ? nullptr : entries.data(), &count);
  if (ret == VESK_RET_RECEIVE_DATA_INVALID) {
    if (count != capacity) abort();  // nothing reported from a refused reply
    return;
  }
  if (count > DISK_LUN_READ_MAX || n < DISK_LUN_ENTRIES_AT + count * DISK_LUN_ENTRY_LEN) abort();
  if (ret != VESK_RET_OK || sizeOnly) return;
  if (count > capacity) abort();
  if (count == 0 || count > DISK_LUN_WRITE_MAX) return;
  uint8_t block[DISK_SECTOR_LEN];
  if (DiskPart_BuildTable(entries.data(), count, block) != VESK_RET_OK) abort();
  std::vector<_COSAPI_LunInfo> back(count);
  size_t again = count;
  if (DiskPart_ReadTable(block, sizeof block, back.data(), &again) != VESK_RET_OK || again != count) abort();
  for (size_t i = 0; i < count; ++i) {
    if (!Same(back[i], entries[i])) abort();
  }
}

void OrlenTable(const uint8_t* r, size_t n, size_t capacity, bool sizeOnly) {
  std::vector<_OrlenUSBDevLunInfo> entries(capacity + 1);
  size_t count = capacity;
  const VeskRet ret = DiskPart_ReadOrlenTable(r, n, sizeOnly ? nullptr : entries.data(), &count);
  if (ret == VESK_RET_OK && !sizeOnly) {
    if (count > capacity || count > ORLEN_LUN_READ_MAX) abort();
    for (size_t i = 0; i < count; ++i) {
      _COSAPI_LunInfo info{};
      DiskPart_FromOrlen(entries[i], &info);
      if (info.word1 != 0 && info.word1 != 1 && info.word1 != 2 && info.word1 != 4 && info.word1 != 8) abort();
    }
  }
}

void TaxData(const uint8_t* r, size_t n, size_t capacity) {
  // Exactly `capacity` bytes, so a write past it is caught.
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
  size_t len = capacity;
  const VeskRet ret = TaxReply_Data(r, n, out.get(), &len);
  if (len != n && ret != VESK_RET_ARGUMENTBAD) abort();
  if (ret == VESK_RET_OK && n > capacity) abort();
  if (ret == VESK_RET_BUFFER_TOO_SMALL && n <= capacity) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0];
  const size_t capacity = data[1];
  std::vector<uint8_t> reply(data + 2, data + size);
  const uint8_t* r = reply.empty() ? nullptr : reply.data();
  const size_t n = reply.size();
  const bool sizeOnly = (which & 0x80) != 0;

  switch (which % 6) {
    case 0:
      Table(r, n, capacity, sizeOnly);
      break;
    case 1:
      OrlenTable(r, n, capacity, sizeOnly);
      break;
    case 2: {
      DiskLockPattern pattern = DiskLockPattern::Other;
      (void)DiskPart_LockPattern(r, n, &pattern);
      break;
    }
    case 3:
      TaxData(r, n, capacity);
      break;
    case 4: {
      std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
      (void)TaxReply_Leading(r, n, out.get(), capacity);
      break;
    }
    default: {
      uint8_t b = 0;
      (void)TaxReply_Byte(r, n, capacity % 4, &b);
      break;
    }
  }
  return 0;
}
