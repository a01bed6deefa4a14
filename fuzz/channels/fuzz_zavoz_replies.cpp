// Reply readers of the ZAvoz TF card's PIN, bank key and certificate
// objects. A TF channel whose transfers answer from the input: byte 0
// picks the operation, then each exchange takes its answer (data and
// status word) as length(2, big-endian) bytes(length). Running out of
// input fails the exchange. Outputs must never exceed what was asked for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/disk/ZAvozTF.h"
#include "COSAPI/disk/ZAvozTFHalbro.h"

namespace {

class FuzzChannel : public BaseAPIEx_ZAvoz {
 public:
  FuzzChannel(const uint8_t* p, size_t n) : p_(p), left_(n) {}

 protected:
  VeskRet transfer(void*, const _cosDeviceContext*, ProtocalParam*, const uint8_t*, uint64_t, uint8_t* in,
                   uint64_t* inLen) override {
    if (left_ < 2) return VESK_RET_DEV_TIMEOUT;
    size_t n = (size_t{p_[0]} << 8) | p_[1];
    p_ += 2;
    left_ -= 2;
    if (n > left_) n = left_;
    if (n > *inLen) return VESK_RET_BUFFER_TOO_SMALL;
    if (n != 0) std::memcpy(in, p_, n);
    *inLen = n;
    p_ += n;
    left_ -= n;
    return VESK_RET_OK;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

const uint8_t kKeyId[HALBRO_KEY_ID_LEN] = {'k', 'e', 'y'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzChannel ch(data + 1, size - 1);
  AuthAPI_ZAvozTF auth(&ch);
  HalbroAPI_ZAvozTF bank(&ch);
  _cosDeviceContext ctx{};
  constexpr uint32_t kCapacity = 9000;
  std::vector<uint8_t> buf(kCapacity), in(kCapacity, 0x5A);
  uint32_t len = kCapacity;
  size_t count = 0;
  uint8_t state[2] = {};
  VeskRet ret = VESK_RET_OK;
  switch (data[0] % 11) {
    case 0: auth.getRetryCount(nullptr, &ctx, 0, &count); break;
    case 1: auth.getPINInitState(nullptr, &ctx, 0, state); break;
    case 2: ret = bank.getKeyID(nullptr, &ctx, 1, buf.data(), &len); break;
    case 3: bank.keyLoaded(nullptr, &ctx, 2, state); break;
    case 4: ret = bank.exportPubKey(nullptr, &ctx, 3, buf.data(), &len); break;
    case 5: ret = bank.encryptWithWorkKey(nullptr, &ctx, in.data(), 8001, kKeyId, buf.data(), &len); break;
    case 6: ret = bank.whoAmI(nullptr, &ctx, buf.data(), &len); break;
    case 7: ret = bank.readCert(nullptr, &ctx, 1, buf.data(), &len); break;
    case 8: {
      uint32_t space = 0;
      bank.getFreeSpaceSize(nullptr, &ctx, &space);
      break;
    }
    case 9: bank.destroySEKey(nullptr, &ctx); break;
    default: ret = bank.readCert(nullptr, &ctx, 1, nullptr, &len); break;
  }
  if (ret == VESK_RET_OK && len > kCapacity && data[0] % 11 != 10) __builtin_trap();
  return 0;
}
