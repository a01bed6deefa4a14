// The whole answer decoder: the first two input bytes are the command code
// (little-endian), the rest is the authenticator's answer. A malformed answer
// may only end in the codec's own exception.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "utils/Log.h"

// The GetInfo answer logs the device identifier; keep the daily log file out
// of a fuzzing run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LOGTAG = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int16_t command = static_cast<int16_t>(data[0] | (data[1] << 8));
  const std::vector<unsigned char> answer(data + 2, data + size);  // exact size
  asmcore::TLVCommandEncoder enc([] { return std::string("FUZZSERIAL"); });
  asmcore::AKProcessor::AKResponseParams response;
  try {
    enc.decode(command, answer, response);
  } catch (const asmcore::ASMException&) {
  }
  // The certificate family keeps values between answers: decode once more
  // on the same codec.
  asmcore::AKProcessor::AKResponseParams again;
  try {
    enc.decode(command, answer, again);
  } catch (const asmcore::ASMException&) {
  }
  return 0;
}
