/*
 * Turns PIN operations into single framed disk commands and maps the replies to return codes and
 * output values. Each public method checks its arguments, lays out the command data and passes it
 * to send, which adds the channel's link and an optional busy-polling control before calling
 * DiskFramed. The retry count and the initialised state come from one shared query, pinState.
 * Whether the type byte leads the data is fixed per object by m_typed, except in the verify-state
 * and reload commands, which carry a type regardless.
 */
#include "COSAPI/disk/AuthAPI_Disk.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "COSAPI/disk/DiskReplies.h"

namespace {

// The command data under construction; wiped when it goes since it holds PINs.
struct PinData {
  std::vector<uint8_t> bytes;
  ~PinData() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  void add(const uint8_t* p, size_t n) {
    if (n != 0) bytes.insert(bytes.end(), p, p + n);
  }
  void add(uint8_t b) { bytes.push_back(b); }
};

// A null pointer is accepted only with length 0: null with length 6 is refused, while null with 0
// stands for an empty PIN.
bool PinAgrees(const uint8_t* pin, size_t len) { return pin != nullptr || len == 0; }
bool HoldsSeparator(const uint8_t* pin, size_t len) {
  // The length test comes first so that memchr is not called with the null pointer that PinAgrees
  // allows for an empty PIN.
  return len != 0 && std::memchr(pin, DISK_PIN_SEPARATOR, len) != nullptr;
}

}  // namespace

template <class Channel>
VeskRet DiskPins<Channel>::send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code, const uint8_t* data,
                                size_t len, bool poll, DiskReply* reply) {
  CmdControlParam control;
  control.pollWhileBusy = 1;
  // The control block is passed only when poll is set; otherwise DiskFramed gets null and
  // pollWhileBusy has no effect. The reply may be null too, as getPINVerifyState needs only the
  // return code.
  return DiskFramed(m_channel, dev, ctx, code, data, len, DiskLink(m_channel), poll ? &control : nullptr, reply);
}

template <class Channel>
VeskRet DiskPins<Channel>::verifyPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                     const uint8_t* pin, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_marker) return VESK_RET_PARSER_INVALID;
  if (!PinAgrees(pin, length)) return VESK_RET_ARGUMENTBAD;
  // Without a type byte, a non-null PIN of length 0 is refused, while null with 0 still goes out
  // as a command with no data. With a type byte both forms send the type alone.
  if (!m_typed && pin != nullptr && length == 0) return VESK_RET_ARGUMENTBAD;
  PinData data;
  if (m_typed) data.add(pinType);
  data.add(pin, length);
  DiskReply reply;
  return send(dev, ctx, DISK_PIN_VERIFY, data.bytes.data(), data.bytes.size(), false, &reply);
}

template <class Channel>
VeskRet DiskPins<Channel>::changePIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                     const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin,
                                     size_t newLength) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!PinAgrees(oldPin, oldLength) || !PinAgrees(newPin, newLength)) return VESK_RET_ARGUMENTBAD;
  // The separator is the only mark between the two PINs, so an FF inside either would shift the
  // split. Old PIN 31 32 and new PIN 33 34 go out as 31 32 FF 33 34. The type byte needs no such
  // check because it has a fixed place in front.
  if (HoldsSeparator(oldPin, oldLength) || HoldsSeparator(newPin, newLength)) return VESK_RET_ARGUMENTBAD;
  PinData data;
  if (m_typed) data.add(pinType);
  data.add(oldPin, oldLength);
  data.add(DISK_PIN_SEPARATOR);
  data.add(newPin, newLength);
  DiskReply reply;
  return send(dev, ctx, DISK_PIN_CHANGE, data.bytes.data(), data.bytes.size(), false, &reply);
}

template <class Channel>
VeskRet DiskPins<Channel>::pinState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                    uint8_t* initialised, size_t* retries) {
  DiskReply reply;
  const VeskRet ret =
      send(dev, ctx, DISK_PIN_STATE, m_typed ? &pinType : nullptr, m_typed ? 1 : 0, true, &reply);
  // On a failed exchange the reply is not parsed and neither output is written. Each caller passes
  // null for the value it doesn't want.
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_PinState(reply.data(), reply.size(), initialised, retries);
}

template <class Channel>
VeskRet DiskPins<Channel>::getRetryCount(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                         size_t* count) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  return pinState(dev, ctx, pinType, nullptr, count);
}

template <class Channel>
VeskRet DiskPins<Channel>::getPINInitState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                           uint8_t* state) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (state == nullptr) return VESK_RET_ARGUMENTBAD;
  return pinState(dev, ctx, pinType, state, nullptr);
}

template <class Channel>
VeskRet DiskPins<Channel>::getPINVerifyState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t pinType,
                                             uint8_t* state) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (state == nullptr || pinType > DISK_PIN_MAX_TYPE) return VESK_RET_ARGUMENTBAD;
  // Type 3 gives 0x31 and type 15 gives 0xF1. Type 16 would lose its high bit in the cast and ask
  // about type 0, hence the limit checked above.
  const uint8_t which = static_cast<uint8_t>(pinType << 4 | 0x01);
  const VeskRet ret = send(dev, ctx, DISK_PIN_VERIFY_STATE, &which, 1, true, nullptr);
  // VESK_RET_DEV_PIN_VERIFY_FAIL is an answer here, not an error: it becomes state 0 with
  // VESK_RET_OK. Other failures are returned with *state untouched.
  if (ret != VESK_RET_OK && ret != VESK_RET_DEV_PIN_VERIFY_FAIL) return ret;
  *state = ret == VESK_RET_OK ? 1 : 0;
  return VESK_RET_OK;
}

// The member bodies are visible only in this source file and the header declares these
// instantiations extern, so a further channel type needs a line in both places.
template class DiskPins<BaseAPIEx_Orlen>;
template class DiskPins<BaseAPIEx_SafeDisk>;

// The first type and PIN are ignored. Second type 2 with PIN 35 36 is sent as 02 35 36, and this
// command polls while busy, unlike verify and change.
VeskRet AuthAPI_FPDiskLumo::reloadPIN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t*,
                                      size_t, uint8_t secondType, const uint8_t* secondPin, size_t secondLength) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!PinAgrees(secondPin, secondLength)) return VESK_RET_ARGUMENTBAD;
  PinData data;
  data.add(secondType);
  data.add(secondPin, secondLength);
  DiskReply reply;
  return send(dev, ctx, DISK_PIN_RELOAD, data.bytes.data(), data.bytes.size(), true, &reply);
}
