/*
 * Sends PIN commands and raw byte strings to the card. The PIN methods check the object and their
 * arguments, lay out the data field and go through ZAvozTF_Command, which composes the APDU, makes
 * the exchange and hands back the reply data. The raw sendCommand skips that composer and calls
 * the channel itself. Both paths take their context from ZAvozTF_BoundContext, so a wait for the
 * card has a time-out set. The objects keep only the channel pointer and marker between calls.
 */
#include "COSAPI/disk/ZAvozTF.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// The PIN bytes of a command leave no copy behind.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  // Runs on each return path, a failed exchange included. OPENSSL_cleanse is used because a plain
  // memset just before the memory is freed may be optimised away.
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Writes a one-byte length and then the PIN: `1234` becomes 04 31 32 33 34. The narrowing cast
// holds because checkPin has capped the length.
void AppendPin(std::vector<uint8_t>* out, const uint8_t* pin, size_t length) {
  out->push_back(static_cast<uint8_t>(length));  // at most ZAVOZ_TF_PIN_MAX
  out->insert(out->end(), pin, pin + length);
}

}  // namespace

// The caller's context is used as it is only when both the flag and a non-zero time are set; a
// flag with 0 ms gets the default. The result may point to `*copy`, so that object has to outlive
// the exchange.
_cosDeviceContext* ZAvozTF_BoundContext(_cosDeviceContext* ctx, _cosDeviceContext* copy) {
  if (ctx != nullptr && ctx->timeoutFlag != 0 && ctx->timeoutMs != 0) return ctx;
  BaseAPIEx::init_cosctx(ctx, copy);
  copy->timeoutFlag = 1;
  copy->timeoutMs = ZAVOZ_TF_DEFAULT_WAIT_MS;
  return copy;
}

VeskRet ZAvozTF_Command(BaseAPIEx_ZAvoz* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins,
                        uint8_t p1, uint8_t p2, const uint8_t* data, size_t dataLen,
                        std::vector<uint8_t>* replyData) {
  if (channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (data == nullptr && dataLen != 0) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKeyEx request, reply;
  VeskRet ret = request.compose(ZAVOZ_TF_CLA, ins, p1, p2, data, dataLen);
  if (ret != VESK_RET_OK) return ret;
  _cosDeviceContext bounded{};
  ret = Key_Exchange<ProtocalParam_ZAvoz>(channel, dev, ZAvozTF_BoundContext(ctx, &bounded), nullptr, request,
                                          &reply, true);
  if (ret != VESK_RET_OK) return ret;
  // Replaces whatever the vector held; after a failure this point is not reached and the vector is
  // untouched.
  if (replyData != nullptr) replyData->assign(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength());
  return VESK_RET_OK;
}

// ---- device object -------------------------------------------------------------

DevAPI_ZAvozTF::DevAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

DevAPI_ZAvozTF::~DevAPI_ZAvozTF() = default;

VeskRet DevAPI_ZAvozTF::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

VeskRet DevAPI_ZAvozTF::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  return checkInfoMask(mask);
}

VeskRet DevAPI_ZAvozTF::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

// The exchange runs before the caller's capacity is considered, so a call made just to learn the
// reply size also executes the command. A null channel, command or length pointer gives
// BASEAPI_INVALID; a null `reply` is left to Key_CopyOut.
VeskRet DevAPI_ZAvozTF::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                    size_t length, uint8_t* reply, size_t* replyLength) {
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_BinStream request, answer;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  _cosDeviceContext bounded{};
  ProtocalParam_ZAvoz param;
  ret = m_channel->sendCommand(dev, ZAvozTF_BoundContext(ctx, &bounded), nullptr, nullptr, &param, &request,
                               &answer);
  if (ret != VESK_RET_OK) return ret;
  return Key_CopyOut(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
}

// ---- PIN object ------------------------------------------------------------------

AuthAPI_ZAvozTF::AuthAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

AuthAPI_ZAvozTF::~AuthAPI_ZAvozTF() = default;

VeskRet AuthAPI_ZAvozTF::checkPin(const uint8_t* pin, size_t length) const {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  // The lower limit matters for verifyPIN: verify and the retry query share instruction 20 with P1
  // and P2 of 0 and differ only in having data. An empty PIN let through would be sent as a retry
  // query, and its success would read as a correct PIN.
  if (pin == nullptr || length < ZAVOZ_TF_PIN_MIN || length > ZAVOZ_TF_PIN_MAX) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

VeskRet AuthAPI_ZAvozTF::initPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t* pin,
                                 size_t length) {
  const VeskRet ret = checkPin(pin, length);
  if (ret != VESK_RET_OK) return ret;
  // For PIN `1234` the data field is 0A 04 31 32 33 34.
  WipedBytes data;
  data.bytes.push_back(ZAVOZ_TF_NEW_PIN_TAG);
  AppendPin(&data.bytes, pin, length);
  return ZAvozTF_Command(m_channel, dev, ctx, ZAVOZ_TF_INS_SET_PIN, ZAVOZ_TF_SET_PIN_INIT, 0x00, data.bytes.data(),
                         data.bytes.size(), nullptr);
}

VeskRet AuthAPI_ZAvozTF::verifyPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t* pin,
                                   size_t length) {
  const VeskRet ret = checkPin(pin, length);
  if (ret != VESK_RET_OK) return ret;
  // The PIN goes out bare, without tag or length; the APDU's own length field delimits it.
  return ZAvozTF_Command(m_channel, dev, ctx, ZAVOZ_TF_INS_VERIFY_PIN, 0x00, 0x00, pin, length, nullptr);
}

VeskRet AuthAPI_ZAvozTF::changePIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t* oldPin,
                                   size_t oldLength, const uint8_t* newPin, size_t newLength) {
  VeskRet ret = checkPin(oldPin, oldLength);
  if (ret == VESK_RET_OK) ret = checkPin(newPin, newLength);
  if (ret != VESK_RET_OK) return ret;
  // Only the new PIN carries the tag: old `1234` and new `56789` give 04 31 32 33 34 0A 05 35 36
  // 37 38 39.
  WipedBytes data;
  AppendPin(&data.bytes, oldPin, oldLength);
  data.bytes.push_back(ZAVOZ_TF_NEW_PIN_TAG);
  AppendPin(&data.bytes, newPin, newLength);
  return ZAvozTF_Command(m_channel, dev, ctx, ZAVOZ_TF_INS_SET_PIN, ZAVOZ_TF_SET_PIN_CHANGE, 0x00,
                         data.bytes.data(), data.bytes.size(), nullptr);
}

// `value` must not be null; the callers see to that. It is written only when the answer is exactly
// one byte, so an empty or longer answer leaves it as it was.
VeskRet AuthAPI_ZAvozTF::queryByte(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t* value) {
  std::vector<uint8_t> answer;
  const VeskRet ret = ZAvozTF_Command(m_channel, dev, ctx, ins, 0x00, 0x00, nullptr, 0, &answer);
  if (ret != VESK_RET_OK) return ret;
  if (answer.size() != 1) return VESK_RET_IN_DATA_INVALID;
  *value = answer[0];
  return VESK_RET_OK;
}

VeskRet AuthAPI_ZAvozTF::getRetryCount(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, size_t* count) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  uint8_t tries = 0;
  // With no data this instruction asks for the tries left instead of checking a PIN.
  ret = queryByte(dev, ctx, ZAVOZ_TF_INS_VERIFY_PIN, &tries);
  if (ret == VESK_RET_OK) *count = tries;
  return ret;
}

VeskRet AuthAPI_ZAvozTF::getPINInitState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, uint8_t* state) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (state == nullptr) return VESK_RET_ARGUMENTBAD;
  return queryByte(dev, ctx, ZAVOZ_TF_INS_PIN_INIT_STATE, state);
}

VeskRet AuthAPI_ZAvozTF::clearPINState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  return ZAvozTF_Command(m_channel, dev, ctx, ZAVOZ_TF_INS_CLEAR_PIN_STATE, 0x00, 0x00, nullptr, 0, nullptr);
}
