/* Public interface of libvesk_finger: the records that callers exchange
 * with the library and the VESK_FingerDev_* functions.
 *
 * Plain C so that C and C++ callers share one declaration. Layouts are part
 * of the interface (little-endian, 64-bit pointers) and are checked below.
 * Every record a VESK_FingerDev_New* function returns is released only by
 * the matching VESK_FingerDev_Delete* function.
 *
 * Functions returning long answer a device result code: 0 for success,
 * 0x80000002..0x80000060 for a failure, anything else folded to 0x80000001.
 */
#ifndef VESK_FINGERDEV_H
#define VESK_FINGERDEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_FINGERDEV_NAME_SIZE 96     /* name field, NUL included */
#define VESK_FINGERDEV_NAME_MAX 94      /* longest accepted name */
#define VESK_FINGERDEV_SELFDATA_SIZE 32
#define VESK_FINGERDEV_HASH_SIZE 32
#define VESK_FINGERDEV_TEMPLATE_SIZE 4096

/* Firmware transfer progress: the caller's pointer and 0..100. */
typedef void (*COSAPI_ProgressCallback)(void* user, unsigned long percent);

/* Connection handle; opaque to callers. */
typedef struct VESK_FingerDev_Handle VESK_FingerDev_Handle;

/* A template: its index on the module and its finger name. */
typedef struct VESK_FingerDev_FPRecord {
  uint64_t index;
  char name[VESK_FINGERDEV_NAME_SIZE];
} VESK_FingerDev_FPRecord;

/* Enrolment request: the index to enrol into and the new template's name. */
typedef struct VESK_FingerDev_EnrollFPMessage {
  uint64_t index;
  char name[VESK_FINGERDEV_NAME_SIZE];
} VESK_FingerDev_EnrollFPMessage;

#define VESK_FINGERDEV_VERIFY_RANGE 1
#define VESK_FINGERDEV_VERIFY_SET 2

/* Verification request over an index range (type 1) or a set of templates
 * (type 2, the array belongs to the message). */
typedef struct VESK_FingerDev_VerifyFPMessage {
  int32_t type;
  uint32_t reserved;
  union {
    VESK_FingerDev_FPRecord first; /* type 1: first index, empty name */
    struct {
      VESK_FingerDev_FPRecord* records;
      uint64_t count;
    } set; /* type 2 */
  } u;
  uint64_t rangeCount; /* type 1: number of consecutive indexes */
  uint8_t selfData[VESK_FINGERDEV_SELFDATA_SIZE];
} VESK_FingerDev_VerifyFPMessage;

/* One match: the template and the module's second number. */
typedef struct VESK_FingerDev_VerifyFPResult {
  VESK_FingerDev_FPRecord record;
  uint32_t value;
  uint32_t reserved;
} VESK_FingerDev_VerifyFPResult;

/* Template backup entry; the template buffer belongs to the entry. */
typedef struct VESK_FingerDev_FingerBackupRecord {
  uint8_t* templateData; /* VESK_FINGERDEV_TEMPLATE_SIZE bytes */
  uint64_t templateLen;
  char name[VESK_FINGERDEV_NAME_SIZE];
  uint8_t hash[VESK_FINGERDEV_HASH_SIZE];
  VESK_FingerDev_FPRecord record;
} VESK_FingerDev_FingerBackupRecord;

/* ---- records and messages ---------------------------------------------- */

long VESK_FingerDev_NewFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord** out);
long VESK_FingerDev_SetFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord* out);
void VESK_FingerDev_DeleteFPRecord(VESK_FingerDev_FPRecord* record);

/* count must be at least 1; DeleteFPRecords releases the whole array
 * (count is accepted for symmetry and not needed). */
long VESK_FingerDev_NewFPRecords(uint64_t count, VESK_FingerDev_FPRecord** out);
void VESK_FingerDev_DeleteFPRecords(VESK_FingerDev_FPRecord* records, uint64_t count);

long VESK_FingerDev_NewEnrollFPMessage(uint64_t index, const char* name,
                                       VESK_FingerDev_EnrollFPMessage** out);
void VESK_FingerDev_DeleteEnrollFPMessage(VESK_FingerDev_EnrollFPMessage* message);

/* Self data is exactly VESK_FINGERDEV_SELFDATA_SIZE bytes. */
long VESK_FingerDev_NewVerifyFPMessage_Range(uint64_t firstIndex, uint64_t count,
                                             const uint8_t* selfData, uint64_t selfDataLen,
                                             VESK_FingerDev_VerifyFPMessage** out);
long VESK_FingerDev_NewVerifyFPMessage_IndexSet(const uint64_t* indexes, uint64_t count,
                                                const uint8_t* selfData, uint64_t selfDataLen,
                                                VESK_FingerDev_VerifyFPMessage** out);
long VESK_FingerDev_NewVerifyFPMessage_RecordSet(const VESK_FingerDev_FPRecord* records,
                                                 uint64_t count, const uint8_t* selfData,
                                                 uint64_t selfDataLen,
                                                 VESK_FingerDev_VerifyFPMessage** out);
void VESK_FingerDev_DeleteVerifyFPMessage(VESK_FingerDev_VerifyFPMessage* message);

long VESK_FingerDev_NewVerifyFPResults(uint64_t count, VESK_FingerDev_VerifyFPResult** out);
void VESK_FingerDev_DeleteVerifyFPResults(VESK_FingerDev_VerifyFPResult* results, uint64_t count);

/* Each entry gets its own template buffer; count must be at least 1.
 * Delete needs the same count to release the entries' buffers. */
long VESK_FingerDev_NewFingerBackupRecords(uint64_t count, VESK_FingerDev_FingerBackupRecord** out);
void VESK_FingerDev_DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records,
                                              uint64_t count);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks, in whichever language includes this. */
#ifdef __cplusplus
#define VESK_FINGERDEV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VESK_FINGERDEV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
VESK_FINGERDEV_STATIC_ASSERT(sizeof(void*) == 8, "the public records assume 64-bit pointers");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_FPRecord) == 104, "FPRecord layout");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_EnrollFPMessage) == 104, "EnrollFPMessage layout");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_VerifyFPMessage) == 152, "VerifyFPMessage layout");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_VerifyFPMessage, u) == 8, "VerifyFPMessage union");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_VerifyFPMessage, u.set.count) == 16,
                             "VerifyFPMessage set count");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_VerifyFPMessage, rangeCount) == 112,
                             "VerifyFPMessage range count");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_VerifyFPMessage, selfData) == 120,
                             "VerifyFPMessage self data");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_VerifyFPResult) == 112, "VerifyFPResult layout");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_VerifyFPResult, value) == 104, "VerifyFPResult value");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_FingerBackupRecord) == 248, "FingerBackupRecord layout");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_FingerBackupRecord, templateLen) == 8, "backup length");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_FingerBackupRecord, name) == 16, "backup name");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_FingerBackupRecord, hash) == 112, "backup hash");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_FingerBackupRecord, record) == 144, "backup record");
#undef VESK_FINGERDEV_STATIC_ASSERT

#endif /* VESK_FINGERDEV_H */
