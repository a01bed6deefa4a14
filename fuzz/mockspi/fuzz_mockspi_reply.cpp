// The bridge codec reading the input as an answer, and the SPI object with
// the input as every answer of its bridge.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/fpmodule/SPIAPI_WBFFPModule.h"

namespace {

// Feeds the input to the bridge codec directly, then through an SPI object's read, interrupt-level
// and write calls. The channel under that object keeps its own copy of the input and has no read
// position, so every answer starts at the first byte again.
class EchoInput : public BaseAPIEx_USBMockSPI {
 public:
  EchoInput(const uint8_t* data, size_t size) : m_reply(data, data + size) {}

 protected:
  VeskRet transfer(void*, const _cosDeviceContext* ctx, ProtocalParam*, const uint8_t*, uint64_t, uint8_t* in,
                   uint64_t* inLen) override {
    // A write-only exchange succeeds without touching the output buffer or its length.
    if (ctx != nullptr && ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return VESK_RET_OK;
    // With room for 4 bytes, a 10-byte input gives its first 4; with room for 64, it gives all 10
    // and reports 10.
    const uint64_t n = std::min<uint64_t>(*inLen, m_reply.size());
    if (n != 0) std::memcpy(in, m_reply.data(), n);
    *inLen = n;
    return VESK_RET_OK;
  }

 private:
  std::vector<uint8_t> m_reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();
  CmdProtocal_USBMockSPI codec;
  CmdSet_Simplest reply;
  reply.resetInData();
  codec.unwrapCmd(nullptr, nullptr, p, in.size(), &reply);

  EchoInput channel(p, in.size());
  SPIAPI_WBFFPModule spi(&channel);
  std::vector<uint8_t> buffer(64);
  size_t len = buffer.size();
  spi.spiRead(nullptr, nullptr, buffer.data(), &len);
  uint8_t level = 0;
  spi.getIntLevel(nullptr, nullptr, &level);
  const uint8_t b = 0x5A;
  spi.spiWrite(nullptr, nullptr, &b, 1);
  return 0;
}
