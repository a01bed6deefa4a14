/*
 * Serves the serial number and the challenge of the HID keys, one command per call with no state
 * kept between calls. A device-information request passes the base class's checks, goes out as one
 * APDU in the framing of Param, and comes back as a Reply whose length is tested before the serial
 * bytes are touched. The bytes then go to the virtual putSerial, where the two keys part ways: one
 * stores them raw, the other as text.
 */
#include "COSAPI/key/DevAPI_HIDKey.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsReadSerial = 0x30;
constexpr uint8_t kInsWriteSerial = 0x38;
constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kInsChallenge = 0xFA;
constexpr uint64_t kShortLcMax = 0xFF;

}  // namespace

// ---- both keys -----------------------------------------------------------------

template <class Param, class Reply, VeskRet TooShort>
VeskRet HIDSerialKey<Param, Reply, TooShort>::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = COSAPI_DEVINFO_IDBLOCK;
  return VESK_RET_OK;
}

template <class Param, class Reply, VeskRet TooShort>
VeskRet HIDSerialKey<Param, Reply, TooShort>::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                            uint32_t mask, _COSAPI_DevInfo* info) {
  // A mask that passes the checks but lacks the ID block bit returns success here, with no command
  // sent and info untouched.
  VeskRet ret = checkInfoRequest(mask, info);
  if (ret != VESK_RET_OK || (mask & COSAPI_DEVINFO_IDBLOCK) == 0) return ret;
  Reply request;
  request.compose(kClaVendor, kInsReadSerial, 0, 0, HIDKEY_SERIAL_LE);
  Reply reply;
  ret = apdu<Param>(dev, ctx, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  // The serial bytes must lie whole inside the reply.
  if (reply.replyLength() <= HIDKEY_SERIAL_OFFSET + HIDKEY_SERIAL_LEN - 1) return TooShort;
  // Offset 9 plus 8 bytes needs 17 reply bytes. The test above refuses 16 (9 + 8 - 1) and lets 17
  // through, so putSerial can read all its bytes without a length of its own.
  return putSerial(reply.replyBuffer() + HIDKEY_SERIAL_OFFSET, info);
}

template <class Param, class Reply, VeskRet TooShort>
VeskRet HIDSerialKey<Param, Reply, TooShort>::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                          const uint8_t* command, size_t length, uint8_t* reply,
                                                          size_t* replyLength) {
  return passThrough<Param>(dev, ctx, command, length, reply, replyLength);
}

// The header declares these two instantiations extern and the member bodies exist only here, so a
// further key type needs its own line in both places or it will not link.
template class HIDSerialKey<ProtocalParam_HIDKey, CmdSet_UKeyEx, VESK_RET_RECEIVE_DATA_INVALID>;
template class HIDSerialKey<ProtocalParam_HIDLegacyKey, CmdSet_UKey, VESK_RET_UNKOWN>;

// ---- DevAPI_HIDKey -------------------------------------------------------------

VeskRet DevAPI_HIDKey::putSerial(const uint8_t* serial, _COSAPI_DevInfo* info) {
  // Cleared first so that nothing left in the caller's record follows the 8 serial bytes.
  std::memset(info->idBlock, 0, sizeof info->idBlock);
  std::memcpy(info->idBlock, serial, HIDKEY_SERIAL_LEN);
  return VESK_RET_OK;
}

VeskRet DevAPI_HIDKey::getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (buffer == nullptr || length == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKey request;
  request.compose(kClaIso, kInsChallenge, 0, 0, 0);
  CmdSet_UKey reply;
  ret = apdu<ProtocalParam_HIDKey>(dev, ctx, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  return Key_CopyOut(reply.replyBuffer(), reply.replyLength(), buffer, length);
}

VeskRet DevAPI_HIDKey::writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (serial == nullptr) return VESK_RET_ARGUMENTBAD;
  // 255 still fits the one-byte Lc and 256 does not. A length of 0 is not refused here.
  if (length > kShortLcMax) return VESK_RET_DATA_LEN_ERROR;
  CmdSet_UKey request;
  request.compose(kClaVendor, kInsWriteSerial, 0, 0, serial, length);
  CmdSet_UKey reply;
  return apdu<ProtocalParam_HIDKey>(dev, ctx, request, &reply, true);
}

// ---- DevAPI_HIDLegacyKey -------------------------------------------------------

VeskRet DevAPI_HIDLegacyKey::putSerial(const uint8_t* serial, _COSAPI_DevInfo* info) {
  // Goes in as the room in the ID block; the 8 serial bytes need 16 characters of it.
  uint64_t textLen = sizeof info->idBlock;
  const CommUtilRet hex = CommUtil_Hex2String(serial, HIDKEY_SERIAL_LEN, reinterpret_cast<char*>(info->idBlock),
                                              &textLen, 1);
  return hex == COMMUTIL_RET_OK ? VESK_RET_OK : COSCommon_CommUtilRetConvert(hex);
}
