// A block disk behind a user row of its own: the request is in the
// transfer context (kind and parameter record), with no output and no
// input buffer. It records each context it was handed.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "support/UserRows.h"

namespace cardpeer {

class BlockDiskPeer : public vesktest::ContextRow<BlockDiskPeer> {
 public:
  struct Call {
    bool hadContext = false;
    _deviceContext ctx{};
    bool hadOut = false, hadIn = false;
  };

  explicit BlockDiskPeer(int32_t devType) : ContextRow(devType, "block-disk-0") {}

  const std::vector<Call>& calls() const { return calls_; }
  DevRet result = DEV_RET_OK;  // what each request answers

 private:
  friend class vesktest::ContextRow<BlockDiskPeer>;
  DevRet OnContext(_deviceContext* ctx, const uint8_t* out, uint8_t* in) {
    Call c;
    c.hadContext = ctx != nullptr;
    if (ctx != nullptr) c.ctx = *ctx;
    c.hadOut = out != nullptr;
    c.hadIn = in != nullptr;
    calls_.push_back(c);
    return result;
  }

  std::vector<Call> calls_;
};

}  // namespace cardpeer
