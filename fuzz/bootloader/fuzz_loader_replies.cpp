// The WBF module loader's image reader on the input as an image, and both
// USB boot loaders with the input as every reply of their device.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/fpmodule/DevAPI_USBBootLoader.h"

namespace {

// A WBF channel whose device answers every command with the same bytes.
class EchoInput : public BaseAPIEx_WBFKey {
 public:
  EchoInput(const uint8_t* data, size_t size) : m_reply(data, data + size) {}

 protected:
  VeskRet transfer(void*, const _cosDeviceContext*, ProtocalParam*, const uint8_t*, uint64_t,
                   uint8_t* in, uint64_t* inLen) override {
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
  std::vector<DevAPI_WBFFPLoader::Line> lines;
  DevAPI_WBFFPLoader::decodeImage(p, in.size(), &lines);

  EchoInput channel(p, in.size());
  DevAPI_WBFFPLoader wbf(&channel);
  static const char kImage[] = "0102\r\n0304\n";
  wbf.updateCOS(nullptr, nullptr, reinterpret_cast<const uint8_t*>(kImage), sizeof kImage - 1, nullptr,
                nullptr, 1);
  DevAPI_USBEgisBootLoader egis(&channel);
  const std::vector<uint8_t> image(5000, 0xA5);
  egis.downloadCOS(nullptr, nullptr, image.data(), image.size(), nullptr, nullptr);
  return 0;
}
