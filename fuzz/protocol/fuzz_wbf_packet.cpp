// WBF packet reading for every reply set the codec carries.
#include <cstdint>
#include <vector>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/WBFKey.h"
#include "FuzzLink.h"

// Parses the same input once per reply set, with the module set read both under the fixed link key
// and plain. Results are ignored, so a refusal by one set does not stop the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();
  CmdProtocal_WBFKey codec;
  ProtocalParam_WBFKey param;

  CmdSet_SModule module;
  module.resetInData();
  codec.unwrapCmd(&FuzzLink(), &param, p, in.size(), &module);
  // The reply is not reset after the keyed attempt, so this parse starts from whatever state that
  // left.
  codec.unwrapCmd(nullptr, &param, p, in.size(), &module);
  CmdSet_SModuleBin bin;
  bin.resetInData();
  codec.unwrapCmd(nullptr, &param, p, in.size(), &bin);
  CmdSet_UKeyEx apdu;
  apdu.resetInData();
  codec.unwrapCmd(nullptr, &param, p, in.size(), &apdu);
  CmdSet_BinStream stream;
  stream.resetInData();
  codec.unwrapCmd(nullptr, &param, p, in.size(), &stream);
  CmdSet_PureBinStream pure;
  pure.resetInData();
  // Unlike the calls above, this one passes no protocol parameter.
  codec.unwrapCmd(nullptr, nullptr, p, in.size(), &pure);
  return 0;
}
