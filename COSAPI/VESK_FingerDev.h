/* Public interface of libvesk_finger: the records that callers exchange
 * with the library and the VESK_FingerDev_* functions.
 *
 * Plain C so that C and C++ callers share one declaration. Layouts are part
 * of the interface (little-endian, 64-bit pointers) and are checked below.
 *
 * Rules every function keeps:
 * - Functions returning long answer a result code (VESK_FINGERDEV_RET_*
 *   below): 0 for success, 0x80000002..0x80000060 for a failure or a
 *   progress code, anything else folded to 0x80000001.
 * - Two-call size rule: where a function hands back bytes or entries it
 *   takes a buffer and a length or count pointer (capacity in, length out).
 *   A null buffer asks for the size: the needed length is stored and 0
 *   returned. A buffer that is too short gives
 *   VESK_FINGERDEV_RET_BUFFER_TOO_SMALL; the list queries (EnumDevice,
 *   GetFPList, GetFPIndexList, GetVerifyFPState) then store the needed
 *   count, the byte outputs (SendFidoCommand) leave the length unchanged.
 *   A null length pointer gives VESK_FINGERDEV_RET_ARGUMENTBAD.
 * - Template indexes: the vendor commands (names, hashes, template backup,
 *   verification by index set, enrolment) address a template by one byte,
 *   so an index above 255 is refused before anything is sent
 *   (VESK_FINGERDEV_INDEX_MAX). A module may still list a template above
 *   it; that entry comes back with an empty name.
 * - New/Delete pairs: every record a VESK_FingerDev_New* function returns
 *   is released only by the matching VESK_FingerDev_Delete* function. The
 *   array New functions refuse a count of 0. DeleteFPRecords and
 *   DeleteVerifyFPResults release the whole array whatever count is given;
 *   DeleteFingerBackupRecords needs the count the array was made with (it
 *   releases each entry's template buffer).
 * - Threads: the library starts none and locks only each USB transfer and
 *   each HID command. Calls on one handle must be serialised by the caller;
 *   different handles may be used from different threads.
 */
#ifndef VESK_FINGERDEV_H
#define VESK_FINGERDEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------
 * Every function returning long answers one of these. 0 is success; any
 * other value is a failure, except the progress codes marked below, which
 * the enrolment and verification polls (GetEnrollFPState,
 * GetVerifyFPState) report while the operation is still running: poll
 * again. Values 0x8000003C..0x80000054 and 0x80000056 are failures without
 * a name; anything outside 0x80000002..0x80000060 arrives as
 * VESK_FINGERDEV_RET_UNKOWN (spelled so). */
#define VESK_FINGERDEV_RET_OK 0
#define VESK_FINGERDEV_RET_UNKOWN 0x80000001L
#define VESK_FINGERDEV_RET_ARGUMENTBAD 0x80000002L
#define VESK_FINGERDEV_RET_COMMUNICATE_FAIL 0x80000003L
#define VESK_FINGERDEV_RET_PERMISSION_INVALID 0x80000004L
#define VESK_FINGERDEV_RET_FILE_NOT_FOUND 0x80000005L
#define VESK_FINGERDEV_RET_3RD_LIB_LOAD_FAIL 0x80000006L
#define VESK_FINGERDEV_RET_3RD_LIB_INIT_FAIL 0x80000007L
#define VESK_FINGERDEV_RET_BUFFER_TOO_SMALL 0x80000008L
#define VESK_FINGERDEV_RET_HOST_MEMORY 0x80000009L
#define VESK_FINGERDEV_RET_CONNECT_FAIL 0x8000000AL
#define VESK_FINGERDEV_RET_MUTEX_ERROR 0x8000000BL
#define VESK_FINGERDEV_RET_NOT_SUPPORTED 0x8000000CL
#define VESK_FINGERDEV_RET_COMMAND_INVALID 0x8000000DL
#define VESK_FINGERDEV_RET_IN_DATA_INVALID 0x8000000EL
#define VESK_FINGERDEV_RET_RECEIVE_DATA_INVALID 0x8000000FL
#define VESK_FINGERDEV_RET_REGISTER_FAIL 0x80000010L
#define VESK_FINGERDEV_RET_ENUM_FAIL 0x80000011L
#define VESK_FINGERDEV_RET_DEVNAME_TOO_LONG 0x80000012L
#define VESK_FINGERDEV_RET_DEVNAME_PARSE_FAIL 0x80000013L
#define VESK_FINGERDEV_RET_DEVTYPE_INVALID 0x80000014L
#define VESK_FINGERDEV_RET_DEVDATA_BUFFER_TOO_SMALL 0x80000015L
#define VESK_FINGERDEV_RET_COSTYPE_UNSUPPORT 0x80000016L
#define VESK_FINGERDEV_RET_DISK_FORMAT_FAIL 0x80000017L
#define VESK_FINGERDEV_RET_FUNC_NOT_IMPLEMENT 0x80000018L
#define VESK_FINGERDEV_RET_CRYPTO_FAIL 0x80000019L
#define VESK_FINGERDEV_RET_DEV_TIMEOUT 0x8000001AL
#define VESK_FINGERDEV_RET_DEV_WAITING 0x8000001BL         /* progress: the module waits or works, poll again */
#define VESK_FINGERDEV_RET_DEV_BUSY 0x8000001CL
#define VESK_FINGERDEV_RET_DEV_FUNC_INVALID 0x8000001DL
#define VESK_FINGERDEV_RET_DEV_FP_COMMON_ERROR 0x8000001EL
#define VESK_FINGERDEV_RET_DEV_FP_NO_FINGER 0x8000001FL    /* progress, capture feedback: no finger */
#define VESK_FINGERDEV_RET_DEV_FP_NOT_FULL_FINGER 0x80000020L /* progress, capture feedback: finger not fully on the sensor */
#define VESK_FINGERDEV_RET_DEV_FP_NO_FINGER_FEATURE 0x80000021L
#define VESK_FINGERDEV_RET_DEV_FP_BAD_IMAGE 0x80000022L    /* progress, capture feedback: bad image */
#define VESK_FINGERDEV_RET_DEV_FP_REDUNDANT 0x80000023L    /* progress, capture feedback: redundant press */
#define VESK_FINGERDEV_RET_DEV_FP_GOOD_FINGER 0x80000024L  /* progress: a press was accepted (enrolment) */
#define VESK_FINGERDEV_RET_DEV_STORAGE_FULL 0x80000025L
#define VESK_FINGERDEV_RET_DEV_SENSOR_ERROR 0x80000026L
#define VESK_FINGERDEV_RET_DEV_STORAGE_ERROR 0x80000027L
#define VESK_FINGERDEV_RET_DEV_PIN_VERIFY_FAIL 0x80000028L
#define VESK_FINGERDEV_RET_DEV_OP_CANCEL 0x80000029L
#define VESK_FINGERDEV_RET_DEV_NEED_PIN 0x8000002AL
#define VESK_FINGERDEV_RET_DEV_PIN_LOCKED 0x8000002BL
#define VESK_FINGERDEV_RET_DEV_STATE_INVALID 0x8000002CL
#define VESK_FINGERDEV_RET_DEV_RUN_COMMAND_FAIL 0x8000002DL
#define VESK_FINGERDEV_RET_DEV_AUTH_FAIL 0x8000002EL
#define VESK_FINGERDEV_RET_DEV_PIN_CONFIRM_FAIL 0x8000002FL
#define VESK_FINGERDEV_RET_DEV_CHECKDATA_FAIL 0x80000030L
#define VESK_FINGERDEV_RET_DEV_DEV_OPERATING 0x80000031L
#define VESK_FINGERDEV_RET_DEV_PIN_UNINIT 0x80000032L
#define VESK_FINGERDEV_RET_DEV_ALREADY_AVAILABLE 0x80000033L
#define VESK_FINGERDEV_RET_DEV_DATA_NOT_FOUND 0x80000034L
#define VESK_FINGERDEV_RET_DATA_LEN_ERROR 0x80000035L
#define VESK_FINGERDEV_RET_BASEAPI_INVALID 0x80000036L
#define VESK_FINGERDEV_RET_DEV_TYPE_UNSUPPORT 0x80000037L
#define VESK_FINGERDEV_RET_CMD_COMPOSER_INVALID 0x80000038L
#define VESK_FINGERDEV_RET_DEV_STRUCT_INVALID 0x80000039L
#define VESK_FINGERDEV_RET_DEV_P1P2_INVALID 0x8000003AL
#define VESK_FINGERDEV_RET_DEV_LE_INVALID 0x8000003BL
#define VESK_FINGERDEV_RET_DEV_FP_WAIT_FINGEROFF 0x80000055L /* progress, capture feedback: lift the finger */
#define VESK_FINGERDEV_RET_DEV_FP_NOT_FULL_FINGER_ACCEPT 0x8000005EL /* progress, capture feedback: partial press accepted */
#define VESK_FINGERDEV_RET_DEV_FP_SIMILAR 0x8000005FL      /* progress, capture feedback: press too similar to the last */
#define VESK_FINGERDEV_RET_DEV_FP_MULTI_FINGER 0x80000060L /* progress, capture feedback: several fingers */
#define VESK_FINGERDEV_RET_APDU_CASE_INVALID 0x80000057L
#define VESK_FINGERDEV_RET_CMDSET_UNSUPPORTED 0x80000058L
#define VESK_FINGERDEV_RET_DEV_NOT_READY 0x80000059L
#define VESK_FINGERDEV_RET_PARSER_INVALID 0x8000005AL
#define VESK_FINGERDEV_RET_DISK_LOCK_FAIL 0x8000005BL
#define VESK_FINGERDEV_RET_DISK_UNLOCK_FAIL 0x8000005CL
#define VESK_FINGERDEV_RET_DEV_STATUS_FAIL 0x8000005DL

#define VESK_FINGERDEV_INDEX_MAX 255    /* highest template index a call may name */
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
/* Each entry gets the template's name too: one name read per template. */
long VESK_FingerDev_GetFPList(VESK_FingerDev_Handle* handle, void* deviceContext,
                              VESK_FingerDev_FPRecord* list, uint64_t* count);
/* The same list as indexes only, in the module's order: the module's list
 * is read once, however many templates it holds. */
long VESK_FingerDev_GetFPIndexList(VESK_FingerDev_Handle* handle, void* deviceContext,
                                   uint64_t* indexes, uint64_t* count);
/* A null list deletes every template; a list with count 0 deletes none. */
long VESK_FingerDev_DeleteFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_FPRecord* list, uint64_t count);
long VESK_FingerDev_SetFingerName(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  const VESK_FingerDev_FPRecord* record);
/* Reads the name of the template at record->index into record->name.
 * A name without an end within the name field gives
 * VESK_FINGERDEV_RET_RECEIVE_DATA_INVALID; a failure leaves record->name
 * as it was. */
long VESK_FingerDev_GetFingerName(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  VESK_FingerDev_FPRecord* record);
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
