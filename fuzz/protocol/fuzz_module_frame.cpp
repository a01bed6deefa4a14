// Module frame reading, plain and encrypted, and a wrap/read round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "FuzzLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copy so reads past the input are caught.
  std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();

  CmdSet_SModule reply;
  reply.resetInData();
  ModuleFrame_Parse(nullptr, p, in.size(), &reply);
  reply.resetInData();
  ModuleFrame_Parse(&FuzzLink(), p, in.size(), &reply);
  CmdSet_SModule sizeOnly;
  ModuleFrame_Parse(&FuzzLink(), p, in.size(), &sizeOnly);
  CmdSet_SModuleBin bin;
  bin.resetInData();
  ModuleFrame_ParseBin(p, in.size(), &bin);

  // Whatever is wrapped reads back the same.
  if (!in.empty()) {
    const bool sealed = (in[0] & 1) != 0;
    CmdSet_SModule cmd;
    cmd.compose(in[0], in.size() > 1 ? in.data() + 1 : nullptr, in.size() - 1);
    SecureBytes frame;
    if (ModuleFrame_Build(sealed ? &FuzzLink() : nullptr, cmd, &frame) == VESK_RET_OK) {
      CmdSet_SModule back;
      back.resetInData();
      if (ModuleFrame_Parse(&FuzzLink(), frame.data(), frame.size(), &back) != VESK_RET_OK) abort();
      if (back.status != in[0] || back.replyLength() != in.size() - 1) abort();
      if (back.replyLength() && std::memcmp(back.replyBuffer(), in.data() + 1, back.replyLength()) != 0) abort();
    }
  }
  return 0;
}
