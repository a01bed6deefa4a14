// Readers of the reply data of the disk API operations. Each reads only
// within the `n` bytes received and writes its output only on success
// (except where a field is said to be cleared first).
//
//   serial-number read (3C 03)     0: length L (< 32) | 1: L bytes
//   version record (3C 05 01)      0: COS version (4) | 4: 24 UTF-16LE characters
//   description (framed 0x7F)      a text, ending at its first NUL or at the end
//   second id (framed 0x7E)        at most 32 bytes
//   Orlen version (framed 0x7F)    a text holding "-v<d>.<d><d>"
//   challenge (3C 06 01)           32 bytes not used | the challenge
//   finger list, matching fingers  one index byte per finger
//   name slot (framed 0x56)        0: name length L (<= 32) | 1: L bytes, zeros
//   PIN state (framed 0x52)        0: initialised flag (0 = set) | 1: tries left
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"

constexpr size_t DISK_SERIAL_FIELD_LEN = 32;
constexpr size_t DISK_VERSION_LEN = 4;
constexpr size_t DISK_NAME_CHARS = 24;
constexpr size_t DISK_VERSION_RECORD_LEN = DISK_VERSION_LEN + 2 * DISK_NAME_CHARS;  // 52
constexpr size_t DISK_TEXT_FIELD_LEN = 128;
constexpr size_t DISK_SECOND_ID_MAX = 32;
constexpr size_t DISK_CHALLENGE_SKIP = 32;
constexpr size_t DISK_NAME_MAX = 32;
constexpr size_t DISK_NAME_SLOT_LEN = 1 + DISK_NAME_MAX;  // 33

// Bit 0x8: `field` (32 bytes) is zeroed, then gets the serial number and a
// NUL. A length of 32 or more: BUFFER_TOO_SMALL; one past the data:
// RECEIVE_DATA_INVALID.
VeskRet DiskReply_Serial(const uint8_t* r, size_t n, uint8_t* field);
// Bits 0x10 / 0x80000 of one version record; either output may be null.
// `name` (24 bytes) receives the low byte of each character.
VeskRet DiskReply_VersionRecord(const uint8_t* r, size_t n, uint8_t* version, uint8_t* name);
// Bit 0x8000: the text and its NUL into the 128-byte field; a text of 128
// characters or more: RECEIVE_DATA_INVALID.
VeskRet DiskReply_Description(const uint8_t* r, size_t n, char* field);
// Bit 0x10000 (and the Orlen serial number): more than 32 bytes:
// BUFFER_TOO_SMALL; else `field` (fieldLen bytes) is zeroed and receives them.
VeskRet DiskReply_SecondId(const uint8_t* r, size_t n, uint8_t* field, size_t fieldLen);
// The four COS-version bytes from the first "-v" of the text: digit two,
// 0, digits four and five places on. No "-v", or a text that ends before
// the fifth place: RECEIVE_DATA_INVALID.
VeskRet DiskReply_OrlenVersion(const uint8_t* r, size_t n, uint8_t* version);
// `want` challenge bytes from offset 32; fewer received: RECEIVE_DATA_INVALID.
VeskRet DiskReply_Challenge(const uint8_t* r, size_t n, uint8_t* out, size_t want);
// Index bytes to kind-1 records by the two-call rule (the needed count is
// always reported).
VeskRet DiskReply_IndexList(const uint8_t* r, size_t n, _COSAPI_FPRecord* records, size_t* count);
VeskRet DiskReply_IndexResults(const uint8_t* r, size_t n, _COSAPI_VerifyFPResult* results, size_t* count);
// A name slot (missing bytes read as zero): the name and a terminating
// zero. A stored length past the slot: RECEIVE_DATA_INVALID; a buffer
// under length + 1: BUFFER_TOO_SMALL with *length unchanged.
VeskRet DiskReply_NameSlot(const uint8_t* r, size_t n, char* name, size_t* length);
// The PIN state record; either output may be null. Too short for what is
// asked: DATA_LEN_ERROR.
VeskRet DiskReply_PinState(const uint8_t* r, size_t n, uint8_t* initialised, size_t* retries);
