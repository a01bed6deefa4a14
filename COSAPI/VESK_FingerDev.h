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

/* Public device types. */
typedef enum VESK_FingerDev_DevType {
  VESK_FINGERDEV_DEVTYPE_NONE = 0,
  VESK_FINGERDEV_DEVTYPE_WBF_MOC = 1,    /* vendor-class match-on-chip module */
  VESK_FINGERDEV_DEVTYPE_HID_LOADER = 2, /* HID module in its boot loader */
  VESK_FINGERDEV_DEVTYPE_HID_MOC = 3,    /* HID match-on-chip module */
  VESK_FINGERDEV_DEVTYPE_WBF_MOH = 4,    /* vendor-class match-on-host module (connect only) */
  VESK_FINGERDEV_DEVTYPE_HID_MOC2 = 5,   /* same as 3 (connect only) */
  VESK_FINGERDEV_DEVTYPE_WBF_MOC2 = 6    /* match-on-chip module, second USB identity */
} VESK_FingerDev_DevType;

#define VESK_FINGERDEV_DEVNAME_SIZE 512

/* One device-list entry: public type and the transport's device path. */
typedef struct VESK_FingerDev_DevRecord {
  int32_t type;
  char name[VESK_FINGERDEV_DEVNAME_SIZE];
} VESK_FingerDev_DevRecord;

/* Device information. */
typedef struct VESK_FingerDev_DevInfo {
  uint8_t idBlock[32];
  uint8_t cosVersion[4];
  uint32_t templateCapacity; /* number of template slots: the highest index to use */
  uint32_t moduleInfo;
  uint32_t count1;
  uint32_t count2;
  char description[128];
} VESK_FingerDev_DevInfo;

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

/* ---- devices and connections ------------------------------------------ */
/* The device context arguments (void*) are optional per-call transfer
 * settings; pass null for the defaults. */

/* A null list asks for the number of devices; with a list, *count is its
 * capacity on entry and the number written on return. */
long VESK_FingerDev_EnumDevice(void* reserved, VESK_FingerDev_DevRecord* list, uint64_t* count);
long VESK_FingerDev_Connect(const VESK_FingerDev_DevRecord* device, void* deviceContext,
                            VESK_FingerDev_Handle** handle);
/* Closes the connection and frees the handle; 0 even when the device does
 * not answer. */
long VESK_FingerDev_DisConnect(VESK_FingerDev_Handle* handle, void* deviceContext);
long VESK_FingerDev_GetDeviceInfo(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  VESK_FingerDev_DevInfo* info);
/* Asks the competing fingerprint services over D-Bus to close the device;
 * bounded in time, always 0. */
long VESK_FingerDev_StopSystemService(void);

/* ---- fingerprints ------------------------------------------------------ */

/* The name is remembered in the handle and given to the new template when
 * GetEnrollFPState reports 0. */
long VESK_FingerDev_EnrollFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_EnrollFPMessage* message);
long VESK_FingerDev_GetEnrollFPState(VESK_FingerDev_Handle* handle, void* deviceContext,
                                     VESK_FingerDev_FPRecord* result);
long VESK_FingerDev_VerifyFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_VerifyFPMessage* message);
/* A list needs a *count of at least 1. */
long VESK_FingerDev_GetVerifyFPState(VESK_FingerDev_Handle* handle, void* deviceContext,
                                     VESK_FingerDev_VerifyFPResult* list, uint64_t* count);
long VESK_FingerDev_AbortFP(VESK_FingerDev_Handle* handle, void* deviceContext);
long VESK_FingerDev_GetFPList(VESK_FingerDev_Handle* handle, void* deviceContext,
                              VESK_FingerDev_FPRecord* list, uint64_t* count);
/* A null list deletes every template; a list with count 0 deletes none. */
long VESK_FingerDev_DeleteFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_FPRecord* list, uint64_t count);
long VESK_FingerDev_SetFingerName(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  const VESK_FingerDev_FPRecord* record);
/* *out is a new array of count entries (DeleteFingerBackupRecords). */
long VESK_FingerDev_ExportFingerBackupData(VESK_FingerDev_Handle* handle, void* deviceContext,
                                           const VESK_FingerDev_FPRecord* list, uint64_t count,
                                           VESK_FingerDev_FingerBackupRecord** out);
/* Every entry is checked before the first one is written. */
long VESK_FingerDev_ImportFingerBackupData(VESK_FingerDev_Handle* handle, void* deviceContext,
                                           const VESK_FingerDev_FingerBackupRecord* list,
                                           uint64_t count);

/* ---- vendor commands and firmware ------------------------------------- */

/* *replyLength: capacity in, reply length out. */
long VESK_FingerDev_SendFidoCommand(VESK_FingerDev_Handle* handle, void* deviceContext,
                                    const uint8_t* command, uint64_t length, uint8_t* reply,
                                    uint64_t* replyLength);
long VESK_FingerDev_SetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* deviceContext,
                                       uint8_t flag);
long VESK_FingerDev_GetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* deviceContext,
                                       uint8_t* flag);
long VESK_FingerDev_ToLoader(VESK_FingerDev_Handle* handle, void* deviceContext);
long VESK_FingerDev_UpdateCOS(VESK_FingerDev_Handle* handle, void* deviceContext,
                              const uint8_t* image, uint64_t length,
                              COSAPI_ProgressCallback progress, void* user);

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
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_DevRecord) == 516, "DevRecord layout");
VESK_FINGERDEV_STATIC_ASSERT(sizeof(VESK_FingerDev_DevInfo) == 180, "DevInfo layout");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_DevInfo, templateCapacity) == 36, "DevInfo capacity");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_DevInfo, count1) == 44, "DevInfo first count");
VESK_FINGERDEV_STATIC_ASSERT(offsetof(VESK_FingerDev_DevInfo, description) == 52, "DevInfo description");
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
