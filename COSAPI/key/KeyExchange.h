// What the key, module-key and card-reader objects share: one APDU
// exchange with fresh frame parameters and the status word mapped, the
// two-call copy-out, and the checks every operation opens with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/COSCommon.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/RecvParser.h"

class BaseAPIEx;

// The one-byte object every key object is built with; an object without
// it refuses its operations.
using KeyMarker = std::unique_ptr<uint8_t>;
inline KeyMarker Key_NewMarker() { return KeyMarker(new uint8_t(0)); }

// No channel: 0x80000036; no marker: 0x8000005A.
inline VeskRet Key_CheckObject(const void* channel, const KeyMarker& marker) {
  if (channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!marker) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// Sends `request` over `channel` with a fresh `Param`, then maps the
// reply's status word. With `readsData` the reply gets its buffer first;
// otherwise only its length is kept.
template <class Param, class Channel>
VeskRet Key_Exchange(Channel* channel, void* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdSet& request, CmdSet_StatusWordReply* reply, bool readsData) {
  if (readsData) {
    const VeskRet ret = reply->resetInData();
    if (ret != VESK_RET_OK) return ret;
  }
  Param param;
  const VeskRet ret = channel->sendCommand(dev, ctx, crypt, nullptr, &param, &request, reply);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_SKF::receiveData2COSRet(reply->statusWord);
}

// A raw command in, the raw reply (status word included) out by
// Key_CopyOut: framed by a fresh `Param`, ciphered by `crypt` when given.
// Without a channel, command or reply length: 0x80000036.
template <class Param, class Channel>
VeskRet Key_PassThrough(Channel* channel, void* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength);

// Two-call copy-out of reply data: a null output asks for the length; a
// short output is 0x80000008 with the length left as it was.
VeskRet Key_CopyOut(const uint8_t* data, uint64_t len, uint8_t* out, size_t* outLen);

template <class Param, class Channel>
VeskRet Key_PassThrough(Channel* channel, void* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) {
  if (channel == nullptr || replyLength == nullptr || command == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_BinStream request;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_BinStream answer;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  Param param;
  ret = channel->sendCommand(dev, ctx, crypt, nullptr, &param, &request, &answer);
  if (ret != VESK_RET_OK) return ret;
  return Key_CopyOut(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
}
