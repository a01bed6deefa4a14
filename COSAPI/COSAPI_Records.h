// Internal records that carry templates, enrolment and verification
// requests, results and device information between the internal API and
// the device families. Plain structures; only the functions below create,
// fill, copy and release them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/VESK_FingerDev.h"

// COS type (0..175) and device type (5..107); the numbers carry no names.
using _COSAPI_COSTYPE = int;
using _DEV_DEVTYPE = int;

enum : int32_t {
  COSAPI_FPRECORD_EMPTY = 0,
  COSAPI_FPRECORD_INDEX = 1,
  COSAPI_FPRECORD_DATA = 2,
};

// A template reference: an index (kind 1) or owned template bytes (kind 2).
struct _COSAPI_FPRecord {
  int32_t kind;
  union {
    uint64_t index;  // kind 1
    uint8_t* data;   // kind 2, owned
  } value;
  uint64_t size;     // kind 2
};

struct _COSAPI_EnrollFPMessage {
  _COSAPI_FPRecord target;  // kind 1
  uint64_t pressCount;
  uint8_t option1;
  uint8_t option2;
  uint8_t option3;
};

enum : uint32_t {
  COSAPI_VERIFY_EMPTY = 0,
  COSAPI_VERIFY_RANGE = 1,
  COSAPI_VERIFY_SET = 2,
};

struct _COSAPI_VerifyFPMessage {
  uint32_t mode;
  union {
    struct {
      _COSAPI_FPRecord first;  // kind 1, owned by the message
      uint64_t count;
    } range;
    struct {
      _COSAPI_FPRecord* records;  // not owned: its creator releases it
      uint64_t count;
    } set;
  } u;
};

struct _COSAPI_VerifyFPResult {
  _COSAPI_FPRecord record;  // kind 1
  uint32_t value;
};

// Optional extra parameter of the state queries; always passed null.
struct _COSAPI_GetFPStatusParam {
  uint32_t reserved;
};

struct _COSAPI_FPSensorParam {
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
};

// One internal device-list entry.
struct _COSAPI_DevRecord {
  int32_t cosType;
  char name[512];
};

// Request-mask bits of _COSAPI_DevInfo.
enum : uint32_t {
  COSAPI_DEVINFO_COSTYPE = 0x2,
  COSAPI_DEVINFO_IDBLOCK = 0x8,
  COSAPI_DEVINFO_COSVERSION = 0x10,
  COSAPI_DEVINFO_CAPACITY = 0x800,
  COSAPI_DEVINFO_MODULEINFO = 0x1000,
  COSAPI_DEVINFO_DESCRIPTION = 0x8000,
  COSAPI_DEVINFO_SECONDID = 0x10000,
  COSAPI_DEVINFO_COUNTS = 0x20000,
  COSAPI_DEVINFO_CUSTOMER = 0x40000,
  COSAPI_DEVINFO_NAME = 0x80000,
  COSAPI_DEVINFO_COUNTS2 = 0x100000,
};

// Device information; packed because the fields after the description
// text are not naturally aligned. Reserved fields stay zero.
#pragma pack(push, 1)
struct _COSAPI_DevInfo {
  uint8_t reserved0[2];
  uint8_t cosType;
  uint8_t reserved1;
  uint8_t idBlock[32];
  uint8_t cosVersion[4];
  uint8_t reserved2[28];
  uint32_t templateCapacity;
  uint32_t moduleInfo;
  uint32_t count1;
  uint32_t count2;
  uint8_t reserved3[2];
  char description[128];
  uint8_t secondId[64];
  uint32_t customer;
  uint8_t name[24];
  uint8_t reserved4[12];
};
#pragma pack(pop)

static_assert(sizeof(_COSAPI_FPRecord) == 24, "FPRecord layout");
static_assert(offsetof(_COSAPI_FPRecord, value) == 8 && offsetof(_COSAPI_FPRecord, size) == 16,
              "FPRecord fields");
static_assert(sizeof(_COSAPI_EnrollFPMessage) == 40, "EnrollFPMessage layout");
static_assert(offsetof(_COSAPI_EnrollFPMessage, pressCount) == 24 &&
                  offsetof(_COSAPI_EnrollFPMessage, option3) == 34,
              "EnrollFPMessage fields");
static_assert(sizeof(_COSAPI_VerifyFPMessage) == 40, "VerifyFPMessage layout");
static_assert(offsetof(_COSAPI_VerifyFPMessage, u) == 8, "VerifyFPMessage union");
static_assert(sizeof(_COSAPI_VerifyFPResult) == 32 && offsetof(_COSAPI_VerifyFPResult, value) == 24,
              "VerifyFPResult layout");
static_assert(sizeof(_COSAPI_FPSensorParam) == 12, "FPSensorParam layout");
static_assert(sizeof(_COSAPI_DevRecord) == 516, "DevRecord layout");
static_assert(offsetof(_COSAPI_DevInfo, cosType) == 2, "DevInfo cos type");
static_assert(offsetof(_COSAPI_DevInfo, idBlock) == 4, "DevInfo id block");
static_assert(offsetof(_COSAPI_DevInfo, cosVersion) == 36, "DevInfo version");
static_assert(offsetof(_COSAPI_DevInfo, templateCapacity) == 68, "DevInfo capacity");
static_assert(offsetof(_COSAPI_DevInfo, count2) == 80, "DevInfo counts");
static_assert(offsetof(_COSAPI_DevInfo, description) == 86, "DevInfo description");
static_assert(offsetof(_COSAPI_DevInfo, secondId) == 214, "DevInfo second id");
static_assert(offsetof(_COSAPI_DevInfo, customer) == 278, "DevInfo customer");
static_assert(offsetof(_COSAPI_DevInfo, name) == 282, "DevInfo name");
static_assert(sizeof(_COSAPI_DevInfo) == 318, "DevInfo layout");

// ---- template records ------------------------------------------------------
// Init functions take a fresh record and release nothing; Free releases what
// the record owns and empties it. A null record is VESK_RET_ARGUMENTBAD.
VeskRet COSAPI_InitFPRecord(_COSAPI_FPRecord* rec);
VeskRet COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* rec, uint64_t index);
// Replaces the record's content with a fresh copy of size bytes (or with a
// zeroed buffer); the bytes it owned before are released afterwards, so data
// may point into them. On failure the record is unchanged.
VeskRet COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* rec, const uint8_t* data, uint64_t size);
VeskRet COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* rec, uint64_t size);
VeskRet COSAPI_FreeFPRecord(_COSAPI_FPRecord* rec);
// Empties dst, then copies src (kind 1 or 2; any other kind is
// VESK_RET_ARGUMENTBAD). Copying a record onto itself changes nothing.
VeskRet COSAPI_CopyFPRecord(_COSAPI_FPRecord* dst, const _COSAPI_FPRecord* src);
// Blocks of count records (malloc'd; count 0 gives a valid empty block).
VeskRet COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** out);
VeskRet COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count);

VeskRet COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* msg);
VeskRet COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* msg);
VeskRet COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** out);
VeskRet COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count);

// Free releases the range's embedded record only; a set's array stays with
// whoever made it.
VeskRet COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* msg);
VeskRet COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* msg);
VeskRet COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** out);
VeskRet COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count);

VeskRet COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* res);
VeskRet COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* res);
VeskRet COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** out);
VeskRet COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count);
