// A WBF channel whose transfers go to a script instead of a transport:
// each command's packet is recorded and answered with the next queued
// module reply (status byte and data, plain frame).
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/WBFKey.h"

namespace devtest {

using Bytes = std::vector<uint8_t>;

class ScriptedWbf : public BaseAPIEx_WBFKey {
 public:
  void Reply(uint8_t status, const Bytes& data = {}) {
    CmdSet_SModule answer;
    answer.command = status;
    answer.data = data.empty() ? nullptr : data.data();
    answer.dataLen = data.size();
    SecureBytes frame;
    EXPECT_EQ(ModuleFrame_Build(nullptr, answer, &frame), VESK_RET_OK);
    Bytes packet = {'K', 'D', 'R', 'B', 0xC0, static_cast<uint8_t>(frame.size() >> 8),
                    static_cast<uint8_t>(frame.size())};
    packet.insert(packet.end(), frame.begin(), frame.end());
    replies_.push_back(packet);
  }
  // Command bytes sent so far (-1 for an encrypted frame).
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const Bytes& p : sent_) out.push_back(p.size() > 15 && (p[12] & 1) == 0 ? p[15] : -1);
    return out;
  }
  // Data bytes of the n-th (plain) command.
  Bytes DataOf(size_t n) const {
    const Bytes& p = sent_.at(n);
    return Bytes(p.begin() + 16, p.end() - 2);
  }
  size_t Pending() const { return replies_.size(); }

 protected:
  VeskRet transfer(void*, const _cosDeviceContext*, ProtocalParam*, const uint8_t* out, uint64_t outLen,
                   uint8_t* in, uint64_t* inLen) override {
    sent_.emplace_back(out, out + outLen);
    if (replies_.empty()) return VESK_RET_DEV_TIMEOUT;
    const Bytes r = replies_.front();
    replies_.pop_front();
    if (r.size() > *inLen) return VESK_RET_BUFFER_TOO_SMALL;
    std::memcpy(in, r.data(), r.size());
    *inLen = r.size();
    return VESK_RET_OK;
  }

 private:
  std::deque<Bytes> replies_;
  std::vector<Bytes> sent_;
};

}  // namespace devtest
