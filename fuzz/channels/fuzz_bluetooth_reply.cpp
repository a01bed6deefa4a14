// Bluetooth replies: the first input byte picks the reply set and plain or
// sealed frames; the rest is what the device answered.
#include <cstdint>

#include "COSAPI/protocol/Bluetooth.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Built on the first input and kept, so later inputs reuse one key context.
  static CmdCryptParam* link = [] {
    auto* c = new CmdCryptParam();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {0};
    c->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof key, iv, sizeof iv);
    return c;
  }();
  const uint8_t flags = data[0];
  // A one-byte input leaves len 0 and in one past the end, where nothing may be read.
  const uint8_t* in = data + 1;
  const uint64_t len = size - 1;
  CmdProtocal_Bluetooth codec;
  ProtocalParam_Bluetooth param;
  const CmdCryptParam* crypt = (flags & 1) ? link : nullptr;
  // Flags 0x0B give 5 % 3 = 2, the default set, with link passed because bit 0 is set.
  switch ((flags >> 1) % 3) {
    case 0: {
      CmdSet_SModule reply;
      // Bit 3 also feeds the choice above: flags 12 give 6 % 3 = 0 and reset here, flags 8 land in
      // case 1.
      if (flags & 8) reply.resetInData();
      codec.unwrapCmd(crypt, &param, in, len, &reply);
      break;
    }
    case 1: {
      CmdSet_SModuleBin reply;
      reply.resetInData();
      codec.unwrapCmd(crypt, &param, in, len, &reply);
      break;
    }
    default: {
      CmdSet_BinStream reply;
      reply.resetInData();
      codec.unwrapCmd(crypt, &param, in, len, &reply);
      break;
    }
  }
  return 0;
}
