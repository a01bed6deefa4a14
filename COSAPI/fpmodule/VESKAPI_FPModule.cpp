/*
 * Builds the vendor commands of a match-on-chip module and unpacks their replies. Commands that
 * address a template start their data with its index byte, checked by IndexByte. Getters of
 * template data share query, which checks the arguments and fetches the reply; readBytes then
 * returns the data whole, while getFingerName first cuts it at the terminating zero. Replies are
 * held in a local command set and reach the caller's buffer through CmdSet_PlaceOutput, so
 * arguments are checked before the module is asked and sizes after it answered.
 */
#include "COSAPI/fpmodule/VESKAPI_FPModule.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kCmdSelfData = 0x50;
constexpr uint8_t kCmdSetTemplate = 0x51;
constexpr uint8_t kCmdGetTemplate = 0x52;
constexpr uint8_t kCmdSetHash = 0x53;
constexpr uint8_t kCmdGetHash = 0x54;
constexpr uint8_t kCmdSetName = 0x55;
constexpr uint8_t kCmdGetName = 0x56;
constexpr uint8_t kCmdFido = 0x5F;
constexpr uint8_t kCmdSetMulti = 0xA6;
constexpr uint8_t kCmdGetMulti = 0xA5;
// Data bytes of the multi-finger commands, not command codes; 0x55 is also kCmdSetName, but the
// two travel in different places of the frame.
constexpr uint8_t kMultiOn = 0x55;
constexpr uint8_t kMultiOff = 0xFF;

// The one-byte index of a template record, or ARGUMENTBAD.
VeskRet IndexByte(const _COSAPI_FPRecord* record, uint8_t* out) {
  // The range is tested before the cast: index 256 would otherwise become 0 and address a
  // different template. The kind is tested before the index is read.
  if (record == nullptr || record->kind != COSAPI_FPRECORD_INDEX || record->value.index > 0xFF) {
    return VESK_RET_ARGUMENTBAD;
  }
  *out = static_cast<uint8_t>(record->value.index);
  return VESK_RET_OK;
}

}  // namespace

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::setSelfData(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                   const uint8_t* data, size_t length) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (data == nullptr) return VESK_RET_ARGUMENTBAD;
  // The length must match exactly; shorter data is not padded and longer data is not cut.
  if (length != FPMODULE_SELF_DATA_LEN) return VESK_RET_DATA_LEN_ERROR;
  return m_exchange.run(dev, ctx, kCmdSelfData, data, length);
}

// Sends the index byte followed by the template in a single command. An empty template is an
// argument error, one too long for the frame a length error, and neither reaches the module.
template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::setTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                   const _COSAPI_FPRecord* index,
                                                   const uint8_t* data, size_t length) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  uint8_t slot = 0;
  ret = IndexByte(index, &slot);
  if (ret != VESK_RET_OK) return ret;
  if (length == 0 || data == nullptr) return VESK_RET_ARGUMENTBAD;
  // Index byte and template share one frame.
  if (length > FPMODULE_MAX_DATA - 1) return VESK_RET_DATA_LEN_ERROR;
  // The index and the caller's bytes must be contiguous, so they are copied together: a 4-byte
  // template for index 3 gives five bytes, the first being 0x03.
  std::vector<uint8_t> body;
  body.reserve(length + 1);
  body.push_back(slot);
  body.insert(body.end(), data, data + length);
  return m_exchange.run(dev, ctx, kCmdSetTemplate, body.data(), body.size());
}

// Common front half of getTemplate, getHash and getFingerName. It does not use the value behind
// length, but refuses a null pointer here so that the callers can place their output after the
// exchange without checking again.
template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::query(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                             uint8_t command, const _COSAPI_FPRecord* index,
                                             const size_t* length, CmdSet_SModule* reply) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  uint8_t slot = 0;
  ret = IndexByte(index, &slot);
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  return m_exchange.run(dev, ctx, command, &slot, 1, reply);
}

// Each call that passes the checks sends the command again, so asking for the size and then for
// the data costs two exchanges.
template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::readBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 uint8_t command, const _COSAPI_FPRecord* index,
                                                 uint8_t* buffer, size_t* length) {
  CmdSet_SModule reply;
  const VeskRet ret = query(dev, ctx, command, index, length, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(reply.replyBuffer(), FPModule_ReplyLength(reply), buffer, length);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::getTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                   const _COSAPI_FPRecord* index, uint8_t* buffer,
                                                   size_t* length) {
  return readBytes(dev, ctx, kCmdGetTemplate, index, buffer, length);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::getHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               const _COSAPI_FPRecord* index, uint8_t* buffer,
                                               size_t* length) {
  return readBytes(dev, ctx, kCmdGetHash, index, buffer, length);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::setHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               const _COSAPI_FPRecord* index, const uint8_t* hash,
                                               size_t length) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // IndexByte writes the index straight into byte 0 and the hash fills the rest, 33 bytes in all.
  // The body is sent only after each check has passed, so no uninitialized byte leaves.
  uint8_t body[1 + FPMODULE_HASH_LEN];
  ret = IndexByte(index, &body[0]);
  if (ret != VESK_RET_OK) return ret;
  if (hash == nullptr) return VESK_RET_ARGUMENTBAD;
  if (length != FPMODULE_HASH_LEN) return VESK_RET_DATA_LEN_ERROR;
  std::memcpy(body + 1, hash, FPMODULE_HASH_LEN);
  return m_exchange.run(dev, ctx, kCmdSetHash, body, sizeof body);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::setFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                     const _COSAPI_FPRecord* index,
                                                     const char* name) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // Zeroed first, because the whole 97 bytes are sent whatever the name's length; the zeros after
  // the name are its terminator and padding.
  uint8_t body[1 + FPMODULE_NAME_FIELD] = {};
  ret = IndexByte(index, &body[0]);
  if (ret != VESK_RET_OK) return ret;
  if (name == nullptr) return VESK_RET_ARGUMENTBAD;
  // The scan stops after 96 bytes, so an unterminated name is not read beyond the field. A result
  // of 96 means that no zero was found and is refused; 95 is the longest name that leaves room for
  // one. An empty name passes and sends a field of zeros.
  const size_t len = strnlen(name, FPMODULE_NAME_FIELD);
  if (len >= FPMODULE_NAME_FIELD) return VESK_RET_DATA_LEN_ERROR;
  std::memcpy(body + 1, name, len);
  return m_exchange.run(dev, ctx, kCmdSetName, body, sizeof body);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::getFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                     const _COSAPI_FPRecord* index, char* buffer,
                                                     size_t* length) {
  CmdSet_SModule reply;
  const VeskRet ret = query(dev, ctx, kCmdGetName, index, length, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The name ends at its first zero, which must lie within the received
  // bytes and the name field.
  const uint64_t received = FPModule_ReplyLength(reply);
  // The smaller of the two limits bounds the search: a 10-byte reply is searched for 10 bytes, a
  // 200-byte reply for 96.
  const size_t field = static_cast<size_t>(received < FPMODULE_NAME_FIELD ? received : FPMODULE_NAME_FIELD);
  const uint8_t* data = reply.replyBuffer();
  // An empty reply skips the search and is refused below like a name without a terminator.
  const void* end = field != 0 ? std::memchr(data, 0, field) : nullptr;
  if (end == nullptr) return VESK_RET_RECEIVE_DATA_INVALID;
  // The size handed on counts the zero: a name of four characters has its zero at offset 4 and
  // gives 5, so the caller receives a terminated string.
  const size_t withZero = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
  return CmdSet_PlaceOutput(data, withZero, reinterpret_cast<uint8_t*>(buffer), length);
}

// Carries the caller's bytes to the module unchanged and returns the answer the same way, with no
// index byte and no look at the content. The reply pointer is not checked here but passed on to
// CmdSet_PlaceOutput.
template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::sendFidoCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                       const uint8_t* command, size_t length,
                                                       uint8_t* reply, size_t* replyLength) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (command == nullptr || length == 0 || replyLength == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule answer;
  ret = m_exchange.run(dev, ctx, kCmdFido, command, length, &answer);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(answer.replyBuffer(), FPModule_ReplyLength(answer), reply, replyLength);
}

template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::setMultiFingerFlag(DeviceIo_Handle* dev,
                                                          _cosDeviceContext* ctx, uint8_t flag) {
  // Any nonzero flag sends 0x55, so the caller's own value is not stored as given.
  const uint8_t value = flag != 0 ? kMultiOn : kMultiOff;
  return m_exchange.run(dev, ctx, kCmdSetMulti, &value, 1);
}

// Reports 1 only when the first reply byte is 0x55; any other value reads as 0, not as an error.
// On failure *flag is left untouched.
template <typename Channel>
VeskRet VESKAPI_FPModuleBase<Channel>::getMultiFingerFlag(DeviceIo_Handle* dev,
                                                          _cosDeviceContext* ctx, uint8_t* flag) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (flag == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  ret = m_exchange.run(dev, ctx, kCmdGetMulti, nullptr, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Without this check an empty reply would have its first byte read although none was received.
  if (FPModule_ReplyLength(reply) == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  *flag = reply.replyBuffer()[0] == kMultiOn ? 1 : 0;
  return VESK_RET_OK;
}

// These match the extern declarations in the header; another channel kind needs both.
template class VESKAPI_FPModuleBase<BaseAPIEx_WBFKey>;
template class VESKAPI_FPModuleBase<BaseAPIEx_HIDKey>;
