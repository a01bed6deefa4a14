/*
 * Fills the disk command sets and translates a disk reply's status into a VeskRet. Both compose
 * methods store pointers without copying, so the caller's memory must stay valid while the set is
 * in use. A rejected compose leaves the earlier fields untouched.
 */
#include "COSAPI/protocol/CmdSet_Disk.h"

VeskRet CmdSet_Mirova::compose(uint8_t cmd, const uint8_t* d, uint64_t len) {
  // The two tests differ exactly when pointer and length disagree: null with length 5 is refused,
  // and so is a real pointer with length 0.
  if ((d == nullptr) != (len == 0)) return VESK_RET_ARGUMENTBAD;
  command = cmd;
  data = d;
  dataLen = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_KVR::compose(uint8_t cmd, const uint8_t* params, uint64_t paramsLen, const uint8_t* part,
                            uint64_t partLen) {
  // Looser than CmdSet_Mirova: a non-null part with length 0 passes.
  if (part == nullptr && partLen != 0) return VESK_RET_ARGUMENTBAD;
  command = cmd;
  cdbParams = params;
  cdbParamsLen = paramsLen;
  dataPart = part;
  dataPartLen = partLen;
  return VESK_RET_OK;
}

// Several status bytes can share one result, for example 0x03 and 0x27 both report a missing
// finger.
VeskRet RecvParser_Mirova::receiveData2COSRet(uint8_t command, uint8_t status) {
  switch (status) {
    case MIROVA_STATUS_OK: return VESK_RET_OK;
    case MIROVA_STATUS_COMMON_ERROR: return VESK_RET_DEV_FP_COMMON_ERROR;
    case MIROVA_STATUS_CANCELLED: return VESK_RET_DEV_OP_CANCEL;
    case MIROVA_STATUS_NO_FINGER: case MIROVA_STATUS_NO_FINGER_2: return VESK_RET_DEV_FP_NO_FINGER;
    case MIROVA_STATUS_NOT_FULL_FINGER: case MIROVA_STATUS_NOT_FULL_FINGER_2: return VESK_RET_DEV_FP_NOT_FULL_FINGER;
    case MIROVA_STATUS_NO_FEATURE: case MIROVA_STATUS_NO_FEATURE_2: return VESK_RET_DEV_FP_NO_FINGER_FEATURE;
    case MIROVA_STATUS_BAD_IMAGE: return VESK_RET_DEV_FP_BAD_IMAGE;
    case MIROVA_STATUS_STORAGE_FULL: return VESK_RET_DEV_STORAGE_FULL;
    case MIROVA_STATUS_SENSOR_ERROR: return VESK_RET_DEV_SENSOR_ERROR;
    case MIROVA_STATUS_DATA_INVALID: return VESK_RET_IN_DATA_INVALID;
    case MIROVA_STATUS_STORAGE_ERROR: return VESK_RET_DEV_STORAGE_ERROR;
    case MIROVA_STATUS_PIN_VERIFY_FAIL: return VESK_RET_DEV_PIN_VERIFY_FAIL;
    case MIROVA_STATUS_COMMAND_INVALID: return VESK_RET_COMMAND_INVALID;
    case MIROVA_STATUS_STATE:
      // The detail byte counts only under this status: 0x0F with 0xD3 gives PIN locked, with 0x81
      // PIN needed, and with 0x00 an invalid state.
      switch (command) {
        case MIROVA_DETAIL_NEED_PIN_1: case MIROVA_DETAIL_NEED_PIN_2: case MIROVA_DETAIL_NEED_PIN_3:
          return VESK_RET_DEV_NEED_PIN;
        case MIROVA_DETAIL_PIN_LOCKED_1: case MIROVA_DETAIL_PIN_LOCKED_2:
          return VESK_RET_DEV_PIN_LOCKED;
        default:
          return VESK_RET_DEV_STATE_INVALID;
      }
    case MIROVA_STATUS_REDUNDANT: return VESK_RET_DEV_FP_REDUNDANT;
    case MIROVA_STATUS_GOOD_FINGER: return VESK_RET_DEV_FP_GOOD_FINGER;
    case MIROVA_STATUS_WAITING: return VESK_RET_DEV_WAITING;
    // Catches the gaps in the table too, such as 0x04.
    default: return VESK_RET_DEV_RUN_COMMAND_FAIL;
  }
}
