/*
 * Turns status values from three kinds of device reply into the common result codes. The tables
 * are separate because the same byte can mean different things: 0x00 is success for
 * RecvParser_SModule and RecvParser_Simplest but busy in the SKF fingerprint states. The SKF
 * status word is split into its two bytes, with helpers for 69xx and 6Axx, and 6Fxx goes on to
 * fpState2COSRet. No state is kept, so calls can come in any order.
 */
#include "COSAPI/protocol/RecvParser.h"

VeskRet RecvParser_SModule::receiveData2COSRet(uint8_t s) {
  // The module's D and E/F state codes share meanings for D0..D5: compare
  // D0..D5 with bit 5 cleared as if they were F0..F5.
  const uint8_t f = (s >= 0xD0 && s <= 0xD5) ? static_cast<uint8_t>(s | 0x20) : s;
  // Folding sets bit 5: 0xD2 | 0x20 is 0xF2, a common error. 0xD6 stays outside the fold because
  // it means waiting for the finger to lift, while 0xF6 is a storage error. The E and F codes do
  // not run in parallel either: E7 pairs with F4.
  switch (f) {
    case 0x00: case 0xE1: case 0xF1: return VESK_RET_OK;
    case 0xE0: case 0xF0: return VESK_RET_DEV_WAITING;
    case 0xE2: case 0xF2: return VESK_RET_DEV_FP_COMMON_ERROR;
    case 0xE3: case 0xF3: return VESK_RET_DEV_OP_CANCEL;
    case 0xE7: case 0xF4: return VESK_RET_DEV_FP_NO_FINGER;
    case 0xE8: case 0xF5: return VESK_RET_DEV_FP_NOT_FULL_FINGER;
    case 0xD6: case 0xEB: return VESK_RET_DEV_FP_WAIT_FINGEROFF;
    case 0xE4: return VESK_RET_DEV_FP_GOOD_FINGER;
    case 0xE5: return VESK_RET_DEV_FP_REDUNDANT;
    case 0xE6: return VESK_RET_DEV_FP_BAD_IMAGE;
    case 0xE9: case 0xF6: return VESK_RET_DEV_STORAGE_ERROR;
    case 0xEA: case 0xF7: return VESK_RET_DEV_TIMEOUT;
    case 0xEC: return VESK_RET_DEV_FP_MULTI_FINGER;
    case 0xFB: return VESK_RET_DEV_STATE_INVALID;
    case 0xFC: return VESK_RET_COMMAND_INVALID;
    case 0xFF: return VESK_RET_DEV_STATUS_FAIL;
    default: return VESK_RET_UNKOWN;
  }
}

// Also reached through status words 6Fxx, so 6FE7 reports no finger. The D codes are not folded
// here: D2 is a bad image, where the module table makes it a common error.
VeskRet RecvParser_SKF::fpState2COSRet(uint8_t s) {
  switch (s) {
    case 0xD1: case 0xE1: case 0xF1: return VESK_RET_OK;
    case 0xD0: case 0xE0: case 0xF0: return VESK_RET_DEV_WAITING;
    case 0xD6: return VESK_RET_DEV_FP_WAIT_FINGEROFF;
    case 0x09: case 0xE2: case 0xF2: return VESK_RET_DEV_FP_COMMON_ERROR;
    case 0xE3: case 0xF3: return VESK_RET_DEV_OP_CANCEL;
    case 0x08: case 0xE9: case 0xF6: return VESK_RET_DEV_STORAGE_ERROR;
    case 0xE4: return VESK_RET_DEV_FP_GOOD_FINGER;
    case 0xE5: return VESK_RET_DEV_FP_REDUNDANT;
    case 0xD2: case 0xE6: return VESK_RET_DEV_FP_BAD_IMAGE;
    case 0xE7: case 0xF4: return VESK_RET_DEV_FP_NO_FINGER;
    case 0xE8: case 0xF5: return VESK_RET_DEV_FP_NOT_FULL_FINGER;
    case 0xEA: case 0xF7: return VESK_RET_DEV_TIMEOUT;
    // Zero is not success in this table, so 6F00 comes out as busy.
    case 0x00: return VESK_RET_DEV_BUSY;
    case 0x03: return VESK_RET_DEV_STATE_INVALID;
    case 0x05: return VESK_RET_DEV_DATA_NOT_FOUND;
    default: return VESK_RET_UNKOWN;
  }
}

namespace {

// Covers the low byte of 69xx. Values passed through VeskRetFromRaw are given by number: 6988
// becomes 0x8000003C.
VeskRet Sw69(uint8_t sw2) {
  switch (sw2) {
    case 0x81: return VESK_RET_DEV_STRUCT_INVALID;
    case 0x82: return VESK_RET_DEV_NEED_PIN;
    case 0x83: return VESK_RET_DEV_PIN_LOCKED;
    case 0x84: return VESK_RET_DEV_DATA_NOT_FOUND;
    case 0x85: return VESK_RET_DEV_STATE_INVALID;
    case 0x88: return VeskRetFromRaw(0x8000003Cu);
    case 0x8A: return VeskRetFromRaw(0x8000003Du);
    default: return VESK_RET_COMMAND_INVALID;  // 6900, 6986 and the rest
  }
}

VeskRet Sw6A(uint8_t sw2) {
  // Eleven consecutive codes map by offset: 6A97 gives 0x80000045 + 2 = 0x80000047, and 6A9F ends
  // the run at 0x8000004F. The range does not overlap the cases below.
  if (sw2 >= 0x95 && sw2 <= 0x9F) return VeskRetFromRaw(0x80000045u + (sw2 - 0x95u));
  switch (sw2) {
    case 0x81: return VESK_RET_NOT_SUPPORTED;
    case 0x82: case 0x93: return VESK_RET_FILE_NOT_FOUND;
    case 0x83: case 0x88: return VESK_RET_DEV_DATA_NOT_FOUND;
    case 0x84: return VESK_RET_DEV_STORAGE_FULL;
    case 0x85: case 0x87: return VESK_RET_DATA_LEN_ERROR;
    case 0x86: return VESK_RET_DEV_P1P2_INVALID;
    case 0x89: return VeskRetFromRaw(0x8000003Eu);
    case 0x8A: return VeskRetFromRaw(0x8000003Fu);
    case 0x8B: return VeskRetFromRaw(0x80000040u);
    case 0x8C: return VeskRetFromRaw(0x80000041u);
    case 0x90: return VeskRetFromRaw(0x80000042u);
    case 0x91: case 0x94: return VeskRetFromRaw(0x80000043u);
    case 0x92: return VeskRetFromRaw(0x80000044u);
    default: return VESK_RET_IN_DATA_INVALID;  // 6A00, 6A80, 6A8D and the rest
  }
}

}  // namespace

// 9000 is the sole success. Other words are chosen by their high byte, so 61xx, which has no case,
// comes out as unknown.
VeskRet RecvParser_SKF::receiveData2COSRet(uint16_t sw) {
  if (sw == 0x9000) return VESK_RET_OK;
  const uint8_t sw1 = static_cast<uint8_t>(sw >> 8), sw2 = static_cast<uint8_t>(sw);
  switch (sw1) {
    // The low byte is dropped, so 63C2 and 63C0 give the same result; a caller that wants the
    // remaining PIN tries has to read them from the status word itself.
    case 0x63: return VESK_RET_DEV_PIN_VERIFY_FAIL;
    case 0x64: case 0x65: return VESK_RET_DEV_STORAGE_ERROR;
    case 0x67: return VESK_RET_DATA_LEN_ERROR;
    case 0x68: case 0x6D: return VESK_RET_COMMAND_INVALID;
    case 0x69: return Sw69(sw2);
    case 0x6A: return Sw6A(sw2);
    case 0x6B:
      if (sw2 == 0x00) return VeskRetFromRaw(0x80000050u);
      if (sw2 == 0x01) return VeskRetFromRaw(0x80000051u);
      return VESK_RET_DEV_P1P2_INVALID;
    case 0x6C: return VESK_RET_DEV_LE_INVALID;
    // The raw codes run against the order of the low byte: 6E01 gives 0x80000054 and 6E02 gives
    // 0x80000053.
    case 0x6E:
      if (sw2 == 0x01) return VeskRetFromRaw(0x80000054u);
      if (sw2 == 0x02) return VeskRetFromRaw(0x80000053u);
      return VESK_RET_COMMAND_INVALID;
    case 0x6F: return fpState2COSRet(sw2);
    default: return VESK_RET_UNKOWN;
  }
}

// A table of its own: 0x01 and 0x02 are failures here, and anything above is unknown.
VeskRet RecvParser_Simplest::receiveData2COSRet(uint8_t s) {
  switch (s) {
    case 0x00: return VESK_RET_OK;
    case 0x01: return VESK_RET_DEV_RUN_COMMAND_FAIL;
    case 0x02: return VESK_RET_DEV_TIMEOUT;
    default: return VESK_RET_UNKOWN;
  }
}
