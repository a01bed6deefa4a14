// How the SKF objects reach their key: one exchange of a command set over
// the family's channel with the family's frame parameters, every wait
// bounded. SKFChannelLink binds a channel type to its parameters; the
// objects above it do not see which channel they run on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/key/SKFApdu.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/RecvParser.h"
#include "COSAPI/protocol/WBFKey.h"

class SKFLink {
 public:
  virtual ~SKFLink() = default;
  virtual bool present() const = 0;
  // One exchange, no link cipher, no control parameters.
  virtual VeskRet transmit(void* dev, const _cosDeviceContext* ctx, const CmdSet* request,
                           CmdSet* reply) const = 0;

  // Sends `request` as `row` says: prepares the reply when the row reads
  // data, maps the status word and checks the row's reply length.
  VeskRet exchange(void* dev, const _cosDeviceContext* ctx, const SKFCommand& row,
                   const CmdSet_UKeyEx& request, CmdSet_UKeyEx* reply) const;

  // The raw pass-through: the command bytes as they are, the whole reply
  // (status word included) by the two-call size rule.
  VeskRet raw(void* dev, const _cosDeviceContext* ctx, const uint8_t* command, uint64_t length,
              uint8_t* reply, uint64_t* replyLength) const;
};

// The received reply data of an exchange, and no more.
inline SKFReplyReader SKF_ReplyData(const CmdSet& reply) {
  return SKFReplyReader(reply.replyBuffer(), reply.replyBuffer() != nullptr ? reply.replyLength() : 0);
}

template <class Channel, class Param>
class SKFChannelLink final : public SKFLink {
 public:
  explicit SKFChannelLink(Channel* channel) : m_channel(channel) {}
  Channel* channel() const { return m_channel; }

  bool present() const override { return m_channel != nullptr; }

  VeskRet transmit(void* dev, const _cosDeviceContext* ctx, const CmdSet* request,
                   CmdSet* reply) const override {
    if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
    // A caller without a wait of its own gets the module default, so a
    // silent key cannot hold the call for ever.
    _cosDeviceContext copy{};
    uint64_t waitMs = 0;
    const VeskRet ret = FPModule_BoundContext(&ctx, 0, &copy, &waitMs);
    if (ret != VESK_RET_OK) return ret;
    Param param;
    if constexpr (std::is_base_of_v<ProtocalParam_HIDKey, Param>) param.timeoutMs = waitMs;
    return m_channel->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
  }

 private:
  Channel* m_channel;
};

using SKFLink_HID = SKFChannelLink<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>;
using SKFLink_WBF = SKFChannelLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
