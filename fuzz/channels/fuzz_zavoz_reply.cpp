// ZAvoz card answers: extended-APDU and stream replies read from exactly
// what was received; a status-word reply must split without loss.
#include <cstdint>

#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/ZAvoz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CmdProtocal_ZAvoz codec;
  ProtocalParam_ZAvoz param;
  const uint8_t* in = data + 1;
  const uint64_t len = size - 1;
  if (data[0] & 1) {
    CmdSet_BinStream reply;
    reply.resetInData();
    codec.unwrapCmd(nullptr, &param, in, len, &reply);
  } else {
    CmdSet_UKeyEx reply;
    reply.resetInData();
    if (codec.unwrapCmd(nullptr, &param, in, len, &reply) == VESK_RET_OK &&
        (reply.replyLength() + 2 != len || reply.statusWord != ((in[len - 2] << 8) | in[len - 1]))) {
      __builtin_trap();
    }
  }
  return 0;
}
