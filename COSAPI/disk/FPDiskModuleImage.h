// Firmware image of a Lumo disk's fingerprint module: a sequence of
// records, each
//   0: header (6, not read here) | 6: L (2, big-endian) | 8: data (L)
// sent one record per stream block (CmdProtocal_Disk.h), so a record holds
// at most 504 bytes.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/protocol/CmdProtocal_Disk.h"

constexpr uint64_t FPDISK_MODULE_RECORD_HEADER = 8;
constexpr uint64_t FPDISK_MODULE_RECORD_LENGTH_AT = 6;
constexpr uint64_t FPDISK_MODULE_RECORD_MAX = DISK_BLOCK_MAX_STREAM;                                   // 504
constexpr uint64_t FPDISK_MODULE_RECORD_MAX_DATA = FPDISK_MODULE_RECORD_MAX - FPDISK_MODULE_RECORD_HEADER;  // 496

// The byte count of the record at `record` (header included); at least 8
// bytes must be readable there.
inline uint64_t FPDiskModuleImage_RecordLength(const uint8_t* record) {
  return FPDISK_MODULE_RECORD_HEADER + ((static_cast<uint64_t>(record[FPDISK_MODULE_RECORD_LENGTH_AT]) << 8) |
                                        record[FPDISK_MODULE_RECORD_LENGTH_AT + 1]);
}

// Walks the whole image: every header and record inside it, the records
// ending exactly at its end (else IN_DATA_INVALID), no record longer than
// a block carries (DATA_LEN_ERROR). `count` (optional) gets the records.
VeskRet FPDiskModuleImage_Check(const uint8_t* image, uint64_t length, uint64_t* count);
