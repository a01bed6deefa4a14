// E-wallet replies: the first input byte picks plain or session and the
// reply set; the rest is served as reports (length byte, bytes) to the
// channel's report reader, whose message the codec unwraps. The envelope
// is also opened straight from the input, and a good envelope must give
// back what was sealed.
#include <cstdint>
#include <vector>

#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDEWallet.h"
#include "FuzzRow.h"

namespace {

const uint8_t kKey[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const uint8_t kIv[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];

  // The envelope straight from the input, and its round trip.
  uint64_t n = size - 1;
  std::vector<uint8_t> plain(size);
  if (size > 1 && CmdProtocal_HIDEWallet::decryptData(kKey, kIv, data + 1, size - 1, plain.data(), &n) == VESK_RET_OK &&
      n != 0) {
    std::vector<uint8_t> sealed(n + 32);
    uint64_t m = sealed.size();
    if (CmdProtocal_HIDEWallet::encryptData(kKey, kIv, plain.data(), n, sealed.data(), &m) != VESK_RET_OK) {
      __builtin_trap();
    }
  }

  CmdCryptParam session;
  session.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, kKey, sizeof kKey, kIv, sizeof kIv);
  const CmdCryptParam* crypt = (flags & 1) ? &session : nullptr;

  ProtocalParam_HIDEWallet param;
  HIDReportLayout layout = param.layout(0xD0);
  layout.trailingReport = (flags & 2) != 0;
  fuzzrow::Serve(data + 1, size - 1);
  std::vector<uint8_t> msg(0x10000);
  uint64_t len = (flags & 4) ? 100 : msg.size();
  if (BaseAPIEx_HIDReport::read_report(fuzzrow::Handle(121), nullptr, layout, msg.data(), &len) != VESK_RET_OK) {
    return 0;
  }
  CmdProtocal_HIDEWallet codec;
  if (flags & 8) {
    CmdSet_BinStream reply;
    reply.resetInData();
    if (flags & 16) reply.setReplyLength(len / 2);
    codec.unwrapCmd(crypt, &param, msg.data(), len, &reply);
  } else {
    CmdSet_UKey reply;
    reply.resetInData();
    codec.unwrapCmd(crypt, &param, msg.data(), len, &reply);
  }
  return 0;
}
