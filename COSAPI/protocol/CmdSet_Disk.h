// Command sets of the disk channels and the status table of disk replies.
//   CmdSet_Mirova: a disk command byte with data, carried in a 512-byte
//     command block (CmdProtocal_Disk.h) or, in raw transfer, as it is.
//   CmdSet_KVR: a short vendor CDB FC <command> [parameters] and an
//     optional data part (SimpleDisk.h).
#pragma once

#include <cstdint>

#include "COSAPI/protocol/CmdSet.h"

#define CMDSET_NAME_MIROVA "CMDSET_MIROVA"
#define CMDSET_NAME_KVR "CMDSET_KVR"

class CmdSet_Mirova : public CmdSet {
 public:
  CmdSet_Mirova() : CmdSet(CMDSET_NAME_MIROVA) {}

  // Data and length both set or both empty (else 0x80000002).
  VeskRet compose(uint8_t cmd, const uint8_t* data, uint64_t dataLen);

  uint8_t command = 0;            // reply: the detail byte (block offset 3)
  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;
  uint8_t status = 0;  // reply: block offset 5
};

class CmdSet_KVR : public CmdSet {
 public:
  CmdSet_KVR() : CmdSet(CMDSET_NAME_KVR) {}

  // A data-part length without data gives 0x80000002; everything else is
  // stored as given (borrowed).
  VeskRet compose(uint8_t cmd, const uint8_t* cdbParams, uint64_t cdbParamsLen, const uint8_t* dataPart,
                  uint64_t dataPartLen);

  uint8_t command = 0;
  const uint8_t* cdbParams = nullptr;  // borrowed
  uint64_t cdbParamsLen = 0;
  const uint8_t* dataPart = nullptr;  // borrowed
  uint64_t dataPartLen = 0;
};

// Status bytes of disk replies.
enum : uint8_t {
  MIROVA_STATUS_OK = 0x00,
  MIROVA_STATUS_COMMON_ERROR = 0x01,
  MIROVA_STATUS_CANCELLED = 0x02,
  MIROVA_STATUS_NO_FINGER = 0x03,
  MIROVA_STATUS_NOT_FULL_FINGER = 0x05,
  MIROVA_STATUS_NO_FEATURE = 0x06,
  MIROVA_STATUS_BAD_IMAGE = 0x07,
  MIROVA_STATUS_STORAGE_FULL = 0x08,
  MIROVA_STATUS_SENSOR_ERROR = 0x0A,
  MIROVA_STATUS_DATA_INVALID = 0x0B,
  MIROVA_STATUS_STORAGE_ERROR = 0x0C,
  MIROVA_STATUS_PIN_VERIFY_FAIL = 0x0D,
  MIROVA_STATUS_COMMAND_INVALID = 0x0E,
  MIROVA_STATUS_STATE = 0x0F,  // refined by the detail byte
  MIROVA_STATUS_REDUNDANT = 0x19,
  MIROVA_STATUS_NO_FEATURE_2 = 0x20,
  MIROVA_STATUS_GOOD_FINGER = 0x21,
  MIROVA_STATUS_WAITING = 0x25,
  MIROVA_STATUS_NO_FINGER_2 = 0x27,
  MIROVA_STATUS_NOT_FULL_FINGER_2 = 0x28,
};

// Detail bytes that refine MIROVA_STATUS_STATE.
enum : uint8_t {
  MIROVA_DETAIL_NEED_PIN_1 = 0x81,
  MIROVA_DETAIL_NEED_PIN_2 = 0x83,
  MIROVA_DETAIL_NEED_PIN_3 = 0xD0,
  MIROVA_DETAIL_PIN_LOCKED_1 = 0xD3,
  MIROVA_DETAIL_PIN_LOCKED_2 = 0xD4,
};

class RecvParser_Mirova {
 public:
  // `command` is the reply's detail byte, `status` its status byte; any
  // status not in the table is 0x8000002D.
  static VeskRet receiveData2COSRet(uint8_t command, uint8_t status);
};
