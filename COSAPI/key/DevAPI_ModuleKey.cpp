/*
 * Fills up to three device-information fields, each from its own parameterless command sent
 * through readField. Each requested field is read, checked for length and copied before the next
 * command goes out, so a failure leaves the later fields untouched. The length checks guard the
 * fixed-size copies into the caller's record.
 */
#include "COSAPI/key/DevAPI_ModuleKey.h"

#include <cstring>

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kClaFinger = 0xFE;
constexpr uint8_t kInsVersion = 0x3A;
constexpr uint8_t kInsSerial = 0x39;
constexpr uint8_t kInsDescription = 0x77;

constexpr uint64_t kVersionLen = 4;
constexpr uint64_t kSerialLen = 8;
constexpr uint64_t kSerialReplyMax = 32;
constexpr uint64_t kDescriptionMax = 127;  // and a NUL in the 128-byte field

constexpr uint32_t kSupported = COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DESCRIPTION;

}  // namespace

VeskRet DevAPI_ModuleKey::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = kSupported;
  return VESK_RET_OK;
}

VeskRet DevAPI_ModuleKey::readField(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t cla, uint8_t ins,
                                    CmdSet_UKeyEx* reply) {
  CmdSet_UKeyEx request;
  request.compose(cla, ins, 0, 0, 0);
  return apdu<ProtocalParam_HIDKey>(dev, ctx, request, reply, true);
}

VeskRet DevAPI_ModuleKey::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                        _COSAPI_DevInfo* info) {
  VeskRet ret = checkInfoRequest(mask, info);
  if (ret != VESK_RET_OK) return ret;
  if (mask & COSAPI_DEVINFO_COSVERSION) {
    CmdSet_UKeyEx reply;
    ret = readField(dev, ctx, kClaVendor, kInsVersion, &reply);
    if (ret != VESK_RET_OK) return ret;
    // A longer reply is accepted and only its first 4 bytes are used; a shorter one would leave
    // the copy reading past the data.
    if (reply.replyLength() < kVersionLen) return VESK_RET_RECEIVE_DATA_INVALID;
    std::memcpy(info->cosVersion, reply.replyBuffer(), kVersionLen);
  }
  if (mask & COSAPI_DEVINFO_IDBLOCK) {
    CmdSet_UKeyEx reply;
    ret = readField(dev, ctx, kClaVendor, kInsSerial, &reply);
    if (ret != VESK_RET_OK) return ret;
    // The 8 serial bytes must all have come.
    if (reply.replyLength() > kSerialReplyMax || reply.replyLength() < kSerialLen) {
      return VESK_RET_RECEIVE_DATA_INVALID;
    }
    // Replies of 8 to 32 bytes get here, and just the first 8 are kept. The rest of the ID block
    // is left as the caller had it.
    std::memcpy(info->idBlock, reply.replyBuffer(), kSerialLen);
  }
  if (mask & COSAPI_DEVINFO_DESCRIPTION) {
    CmdSet_UKeyEx reply;
    ret = readField(dev, ctx, kClaFinger, kInsDescription, &reply);
    if (ret != VESK_RET_OK) return ret;
    // With 127 bytes the NUL lands at index 127, the last of the field; 128 would put it outside.
    // An empty reply gives an empty string.
    const uint64_t n = reply.replyLength();
    if (n > kDescriptionMax) return VESK_RET_RECEIVE_DATA_INVALID;
    std::memcpy(info->description, reply.replyBuffer(), n);
    info->description[n] = '\0';
  }
  return VESK_RET_OK;
}
