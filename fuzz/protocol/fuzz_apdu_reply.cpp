// APDU and reader replies: status-word split and the status tables.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/RecvParser.h"

// Splits the input as a short, an extended and a reader reply, then runs status values through the
// parser tables. Only the short reply's length is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();
  CmdProtocal_HIDKey codec;

  CmdSet_UKey shortReply;
  shortReply.resetInData();
  if (codec.unwrapCmd(nullptr, nullptr, p, in.size(), &shortReply) == VESK_RET_OK) {
    // The two status bytes are not reply data: 5 bytes received must leave 3. Accepting fewer than
    // two would wrap the subtraction and abort as well.
    if (shortReply.replyLength() != in.size() - 2) abort();
    RecvParser_SKF::receiveData2COSRet(shortReply.statusWord);
  }
  CmdSet_UKeyEx_LittleEndian le;
  codec.unwrapCmd(nullptr, nullptr, p, in.size(), &le);  // size query only
  CmdSet_Reader reader;
  reader.resetInData();
  codec.unwrapCmd(nullptr, nullptr, p, in.size(), &reader);

  // Each input byte serves as a status value for all three tables.
  for (uint8_t b : in) {
    RecvParser_SModule::receiveData2COSRet(b);
    RecvParser_SKF::fpState2COSRet(b);
    RecvParser_Simplest::receiveData2COSRet(b);
  }
  return 0;
}
