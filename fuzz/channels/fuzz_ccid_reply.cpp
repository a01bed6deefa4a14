// CCID answers: the input is a sequence of card answers (length byte,
// bytes) served to the channel, which runs its 6C / 61 handling on them.
#include <cstdint>

#include "COSAPI/protocol/CCIDKey.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "FuzzRow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static BaseAPIEx_CCIDKey channel;
  ProtocalParam_CCIDKey param;
  fuzzrow::Serve(data + 1, size - 1);
  DeviceIo_Handle* dev = fuzzrow::Handle(122);
  if (data[0] & 1) {
    CmdSet_BinStream cmd, reply;
    const uint8_t raw[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    cmd.compose(raw, sizeof raw);
    reply.resetInData();
    channel.sendCommand(dev, nullptr, nullptr, nullptr, &param, &cmd, &reply);
  } else {
    CmdSet_UKey cmd, reply;
    cmd.compose(0x00, 0xB0, 0x00, 0x00, data[0]);
    if (data[0] & 2) reply.resetInData();  // else a size query
    channel.sendCommand(dev, nullptr, nullptr, nullptr, &param, &cmd, &reply);
  }
  return 0;
}
