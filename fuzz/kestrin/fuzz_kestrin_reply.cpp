// The Kestrin codec reading the input as a reply frame, and the Kestrin
// fingerprint object with the input as every reply of its module.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/fpmodule/KestrinModuleAPI.h"
#include "fuzz/protocol/FuzzLink.h"

namespace {

// A Kestrin channel whose module answers every reply request with the input.
class EchoInput : public BaseAPIEx_KestrinModule {
 public:
  EchoInput(const uint8_t* data, size_t size) : m_reply(data, data + size) {}

 protected:
  VeskRet transfer(void*, const _cosDeviceContext* ctx, ProtocalParam*, const uint8_t*, uint64_t, uint8_t* in,
                   uint64_t* inLen) override {
    if (ctx != nullptr && ctx->transferMode == DEVIO_MODE_WRITE_ONLY) return VESK_RET_OK;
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
  CmdProtocal_KestrinModule codec;
  ProtocalParam_KestrinModule param;
  CmdSet_SModule module;
  module.resetInData();
  codec.unwrapCmd(nullptr, &param, p, in.size(), &module);
  codec.unwrapCmd(&FuzzLink(), &param, p, in.size(), &module);
  CmdSet_SModuleBin bin;
  bin.resetInData();
  codec.unwrapCmd(nullptr, &param, p, in.size(), &bin);

  EchoInput channel(p, in.size());
  FPAPI_KestrinModule fp(&channel);
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 1;  // the image's finger wait ends at once
  _COSAPI_VerifyFPResult result{};
  size_t count = 1;
  fp.getVerifyFPState(nullptr, &ctx, nullptr, &result, &count);
  std::vector<_COSAPI_FPRecord> list(256);
  count = list.size();
  fp.getFPList(nullptr, &ctx, list.data(), &count);
  std::vector<uint8_t> image(8192);
  size_t imageLen = image.size();
  fp.getSensorImage(nullptr, &ctx, 3, image.data(), &imageLen);
  imageLen = image.size();
  fp.getSensorImage(nullptr, &ctx, 0, image.data(), &imageLen);
  TestAPI_KestrinModule test(&channel);
  size_t sigLen = image.size();
  test.testSM2(nullptr, &ctx, image.data(), &sigLen);
  return 0;
}
