// SKF objects over a scripted link: every request is recorded as the bytes
// the channel would frame, every reply is taken from a queue (data and
// status word; 90 00 when the queue is empty). For byte-exact command
// tables and reply handling without a device.
#pragma once

#include <deque>
#include <vector>

#include "COSAPI/key/DevAPI_SKFKey.h"
#include "COSAPI/key/SKFAPI_SKFKey.h"

namespace skftest {

using Bytes = std::vector<uint8_t>;

class ScriptedLink : public SKFLink {
 public:
  bool present() const override { return present_; }
  VeskRet transmit(void*, const _cosDeviceContext*, const CmdSet* request, CmdSet* reply) const override {
    Bytes sent;
    if (auto* apdu = dynamic_cast<const CmdSet_UKeyEx*>(request)) {
      uint64_t n = 0;
      VeskRet ret = apdu->serialize(nullptr, &n);
      if (ret != VESK_RET_OK) return ret;
      sent.resize(n);
      ret = apdu->serialize(sent.data(), &n);
      if (ret != VESK_RET_OK) return ret;
    } else if (auto* stream = dynamic_cast<const CmdSet_BinStream*>(request)) {
      sent.assign(stream->data, stream->data + stream->dataLen);
    }
    sent_.push_back(sent);
    Bytes answer = {0x90, 0x00};
    if (!replies_.empty()) {
      answer = replies_.front();
      replies_.pop_front();
    }
    if (failure_ != VESK_RET_OK) return failure_;
    if (auto* apduReply = dynamic_cast<CmdSet_StatusWordReply*>(reply)) {
      return CmdSet_ParseStatusWordReply(answer.data(), answer.size(), apduReply);
    }
    return reply->placeReply(answer.data(), answer.size());
  }

  // Queues one reply: data then status word.
  void Reply(Bytes data, uint16_t sw = 0x9000) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    replies_.push_back(std::move(data));
  }
  void ReplyRaw(Bytes bytes) { replies_.push_back(std::move(bytes)); }

  mutable std::vector<Bytes> sent_;
  mutable std::deque<Bytes> replies_;
  bool present_ = true;
  VeskRet failure_ = VESK_RET_OK;
};

class ScriptedSkf : public SKFAPI_Common {
 public:
  ScriptedLink link_;
  void DropMarker() { m_parser.reset(); }

 protected:
  const SKFLink& link() const override { return link_; }
};

class ScriptedDev : public DevAPI_SKFCommon {
 public:
  ScriptedLink link_;
  void DropMarker() { m_parser.reset(); }

 protected:
  const SKFLink& link() const override { return link_; }
  BaseAPIEx* channel() const override { return nullptr; }
};

}  // namespace skftest
