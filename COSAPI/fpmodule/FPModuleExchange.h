// One module command over a WBF, HID or serial channel: compose, send with
// the channel's active link cipher, map the reply's status byte. Shared by
// the fingerprint and vendor objects of the match-on-chip modules; the
// channel type decides where a command's time-out goes and whether a busy
// answer is repeated (serial).
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "COSAPI/interfaces/InterfaceTypes.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/KestrinModule.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/SerialFPModule.h"
#include "COSAPI/protocol/WBFKey.h"

// Time-outs of one command in milliseconds, per channel kind; 0 where the
// operation names none (see FPModule_BoundContext).
struct FPModuleWait {
  uint64_t wbfMs = 0;         // WBF and Kestrin: in a copy of the caller's context
  uint64_t hidReportMs = 0;   // HID: the report reads
  uint64_t hidContextMs = 0;  // HID: in a copy of the caller's context
  uint64_t serialMs = 0;      // serial: in a copy of the caller's context
  // Bytes a reply may take where the channel reads a fixed count (Kestrin);
  // 0: the channel's default.
  uint64_t replyBytes = 0;
};

// The largest module frame: what a reply of image bytes may need.
constexpr uint64_t FPMODULE_LARGEST_FRAME = MODULE_FRAME_MAX_PAYLOAD + MODULE_FRAME_OVERHEAD;

// Wait of a module command whose operation names none and whose caller
// sets none: a stalled module must not hold a call for the transports'
// no-limit wait.
constexpr uint64_t FPMODULE_DEFAULT_WAIT_MS = 10000;

// The context a command goes out with: a copy carrying `namedMs` where the
// operation names a time-out, the caller's own where it sets one, else a
// copy carrying FPMODULE_DEFAULT_WAIT_MS. `*effectiveMs` is the wait that
// results.
inline VeskRet FPModule_BoundContext(const _cosDeviceContext** ctx, uint64_t namedMs,
                                     _cosDeviceContext* copy, uint64_t* effectiveMs) {
  const _cosDeviceContext* caller = *ctx;
  const uint64_t callerMs = caller != nullptr && caller->timeoutFlag != 0 ? caller->timeoutMs : 0;
  if (namedMs == 0 && callerMs != 0) {
    *effectiveMs = callerMs;
    return VESK_RET_OK;
  }
  const VeskRet ret = BaseAPIEx::init_cosctx(caller, copy);
  if (ret != VESK_RET_OK) return ret;
  copy->timeoutFlag = 1;
  copy->timeoutMs = namedMs != 0 ? namedMs : FPMODULE_DEFAULT_WAIT_MS;
  *ctx = copy;
  *effectiveMs = copy->timeoutMs;
  return VESK_RET_OK;
}

template <typename Channel>
struct FPModuleChannelTraits;

template <>
struct FPModuleChannelTraits<BaseAPIEx_WBFKey> {
  using Param = ProtocalParam_WBFKey;
  static uint64_t contextMs(const FPModuleWait& w) { return w.wbfMs; }
  static void setReportWait(Param&, const FPModuleWait&, uint64_t) {}
};

// The Kestrin channel: the WBF rules; the frame parameters give no reply
// length (the channel reads its default) except for replies that carry
// image bytes, which would not fit that default.
template <>
struct FPModuleChannelTraits<BaseAPIEx_KestrinModule> {
  using Param = ProtocalParam_KestrinModule;
  static uint64_t contextMs(const FPModuleWait& w) { return w.wbfMs; }
  static void setReportWait(Param& p, const FPModuleWait& w, uint64_t) {
    if (w.replyBytes == 0) return;
    p.replyLengthGiven = true;
    p.replyLength = w.replyBytes;
  }
};

// The HID report reads take the operation's report time-out, else the
// command's context wait.
template <>
struct FPModuleChannelTraits<BaseAPIEx_HIDKey> {
  using Param = ProtocalParam_HIDKey;
  static uint64_t contextMs(const FPModuleWait& w) { return w.hidContextMs; }
  static void setReportWait(Param& p, const FPModuleWait& w, uint64_t contextMs) {
    p.timeoutMs = w.hidReportMs != 0 ? w.hidReportMs : contextMs;
  }
};

// The serial channel's time-out goes in a copy of the caller's context.
template <>
struct FPModuleChannelTraits<BaseAPIEx_SerialFPModule> {
  using Param = ProtocalParam_SerialFPModule;
  static uint64_t contextMs(const FPModuleWait& w) { return w.serialMs; }
  static void setReportWait(Param&, const FPModuleWait&, uint64_t) {}
};

// One exchange over the channel.
template <typename Channel, typename Param>
VeskRet FPModule_ChannelSend(Channel* channel, void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                             Param* param, const CmdSet* request, CmdSet* reply) {
  return channel->sendCommand(dev, ctx, crypt, nullptr, param, request, reply);
}

// A module command on a serial line goes through the repeating exchange
// (busy answers, link cipher failures); other command sets are sent once.
inline VeskRet FPModule_ChannelSend(BaseAPIEx_SerialFPModule* channel, void* dev, const _cosDeviceContext* ctx,
                                    const CmdCryptParam* crypt, ProtocalParam_SerialFPModule* param,
                                    const CmdSet* request, CmdSet* reply) {
  static const RecvParser_SModule parser;
  auto* cmd = dynamic_cast<const CmdSet_SModule*>(request);
  auto* answer = dynamic_cast<CmdSet_SModule*>(reply);
  if (cmd != nullptr && answer != nullptr) {
    return channel->sendCommand(dev, ctx, crypt, nullptr, param, cmd, answer, &parser);
  }
  return channel->sendCommand(dev, ctx, crypt, nullptr, param, request, reply);
}

// How a module command goes out: the channel's own way (on a serial line
// the repeating exchange), or always as one single exchange.
enum class FPModuleSend { kChannel, kSingle };

// Sends `request` over `channel` with bounded waits (above).
template <typename Channel>
VeskRet FPModule_SendBounded(Channel* channel, void* dev, const _cosDeviceContext* ctx,
                             const CmdCryptParam* crypt, const CmdSet* request, CmdSet* reply,
                             const FPModuleWait& wait = {}, FPModuleSend send = FPModuleSend::kChannel) {
  using Traits = FPModuleChannelTraits<Channel>;
  using Param = typename Traits::Param;
  _cosDeviceContext copy{};
  uint64_t effectiveMs = 0;
  const VeskRet ret = FPModule_BoundContext(&ctx, Traits::contextMs(wait), &copy, &effectiveMs);
  if (ret != VESK_RET_OK) return ret;
  Param param;
  Traits::setReportWait(param, wait, effectiveMs);
  if (send == FPModuleSend::kSingle) {
    return FPModule_ChannelSend<Channel, Param>(channel, dev, ctx, crypt, &param, request, reply);
  }
  return FPModule_ChannelSend(channel, dev, ctx, crypt, &param, request, reply);
}

// Ready bytes through the channel, plain: a module frame without its check
// value (MODULE_FRAME) or a stream in the channel's envelope (STREAM); the
// reply by the two-call size rule. Other kinds: NOT_SUPPORTED.
template <typename Channel>
VeskRet FPModule_PassThrough(Channel* channel, void* dev, const _cosDeviceContext* ctx,
                             _COSAPI_CMDSET_TYPE kind, const uint8_t* command, size_t length,
                             uint8_t* reply, size_t* replyLength) {
  if (channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  auto run = [&](auto& request, auto& answer) {
    VeskRet ret = request.compose(command, length);
    if (ret != VESK_RET_OK) return ret;
    ret = answer.resetInData();
    if (ret != VESK_RET_OK) return ret;
    ret = FPModule_SendBounded(channel, dev, ctx, nullptr, &request, &answer);
    if (ret != VESK_RET_OK) return ret;
    return CmdSet_PlaceOutput(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
  };
  if (kind == COSAPI_CMDSET_MODULE_FRAME) {
    CmdSet_SModuleBin request, answer;
    return run(request, answer);
  }
  if (kind == COSAPI_CMDSET_STREAM) {
    CmdSet_BinStream request, answer;
    return run(request, answer);
  }
  return VESK_RET_NOT_SUPPORTED;
}

// The longest command data a module frame carries (the command byte takes
// one byte of the payload).
constexpr uint64_t FPMODULE_MAX_DATA = MODULE_FRAME_MAX_PAYLOAD - 1;

// Reply data of a command run with a reply set: what was received, no more.
inline uint64_t FPModule_ReplyLength(const CmdSet_SModule& reply) {
  return reply.replyBuffer() != nullptr ? reply.replyLength() : 0;
}

template <typename Channel>
class FPModuleExchange {
 public:
  explicit FPModuleExchange(Channel* channel, FPModuleSend send = FPModuleSend::kChannel)
      : m_channel(channel), m_parser(new (std::nothrow) RecvParser_SModule), m_send(send) {}

  Channel* channel() const { return m_channel; }

  // The checks that precede every operation's own.
  VeskRet ready() const {
    if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
    if (!m_parser) return VESK_RET_PARSER_INVALID;
    return VESK_RET_OK;
  }

  // Sends `command` with its data. With a `reply`, the reply data is kept
  // there; without one only the status byte is read. Returns the channel's
  // failure or the mapped status.
  VeskRet run(void* dev, const _cosDeviceContext* ctx, uint8_t command, const uint8_t* data,
              uint64_t len, CmdSet_SModule* reply = nullptr, const FPModuleWait& wait = {}) const {
    VeskRet ret = ready();
    if (ret != VESK_RET_OK) return ret;
    CmdSet_SModule request;
    ret = request.compose(command, data, len);
    if (ret != VESK_RET_OK) return ret;
    CmdSet_SModule statusOnly;
    if (reply != nullptr) {
      ret = reply->resetInData();
      if (ret != VESK_RET_OK) return ret;
    } else {
      reply = &statusOnly;
    }
    ret = FPModule_SendBounded(m_channel, dev, ctx, m_channel->activeCryptParam(), &request, reply, wait,
                               m_send);
    if (ret != VESK_RET_OK) return ret;
    return m_parser->receiveData2COSRet(reply->status);
  }

 private:
  Channel* m_channel;
  std::unique_ptr<RecvParser_SModule> m_parser;
  FPModuleSend m_send;
};
