/*
 * Drives a multi-slot card reader over the HID key channel and answers device-information queries
 * for it. The three slot operations check the object and their arguments, then go through
 * exchange(), which refuses a slot that does not fit one byte, composes the command and hands it
 * to Key_Exchange for sending and status mapping. Power-on and APDU replies reach the caller by
 * the two-call rule of Key_CopyOut; power-off yields a status only. The command runs before that
 * rule is applied, so a length query goes out to the reader as well. Device information is
 * answered on the host alone.
 */
#include "COSAPI/key/ReaderAPI_HIDMultiCard.h"

#include <cstring>

namespace {
constexpr uint64_t kMinVersionBlock = 4;
}

VeskRet ReaderAPI_HIDMultiCard::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                                         uint64_t slot, const uint8_t* data, size_t length, CmdSet_Reader* reply,
                                         bool readsData) {
  // Must come before the cast below: slot 0x100 would narrow to 0 and address a different card.
  if (slot > READER_MAX_SLOT) return VESK_RET_ARGUMENTBAD;
  CmdSet_Reader request;
  VeskRet ret = request.compose(command, static_cast<uint8_t>(slot), 0, data, length);
  if (ret != VESK_RET_OK) return ret;
  // m_channel is dereferenced here, so each caller runs Key_CheckObject first.
  return Key_Exchange<ProtocalParam_HIDKey>(m_channel, dev, ctx, m_channel->activeCryptParam(), request, reply,
                                            readsData);
}

VeskRet ReaderAPI_HIDMultiCard::powerOn(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot, uint8_t* atr,
                                        size_t* length) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Reader reply;
  ret = exchange(dev, ctx, READER_CMD_POWER_ON, slot, nullptr, 0, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  return Key_CopyOut(reply.replyBuffer(), reply.replyLength(), atr, length);
}

VeskRet ReaderAPI_HIDMultiCard::powerOff(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_Reader reply;
  return exchange(dev, ctx, READER_CMD_POWER_OFF, slot, nullptr, 0, &reply, false);
}

VeskRet ReaderAPI_HIDMultiCard::sendAPDU(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot,
                                         const uint8_t* command, size_t length, uint8_t* reply,
                                         size_t* replyLength) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (command == nullptr || replyLength == nullptr || length == 0) return VESK_RET_ARGUMENTBAD;
  CmdSet_Reader answer;
  ret = exchange(dev, ctx, READER_CMD_APDU, slot, command, length, &answer, true);
  if (ret != VESK_RET_OK) return ret;
  return Key_CopyOut(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
}

VeskRet COSFeature_USBMultiCard::setFeatures(const uint8_t* version, size_t versionLen, const uint8_t*, size_t) {
  return version != nullptr && versionLen >= kMinVersionBlock ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
}

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* channel)
    : DevAPI_HIDKeyBase(channel), m_feature(new COSFeature_USBMultiCard) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() = default;

VeskRet DevAPI_HIDMultiCard::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = COSAPI_DEVINFO_COSVERSION;
  return VESK_RET_OK;
}

VeskRet DevAPI_HIDMultiCard::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t mask,
                                           _COSAPI_DevInfo* info) {
  const VeskRet ret = checkInfoRequest(mask, info);
  if (ret != VESK_RET_OK) return ret;
  // The version is filled with zeros, and only when its bit is in the mask; otherwise info stays
  // as it was.
  if (mask & COSAPI_DEVINFO_COSVERSION) std::memset(info->cosVersion, 0, sizeof info->cosVersion);
  return VESK_RET_OK;
}
