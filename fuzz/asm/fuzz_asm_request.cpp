// The ASM request parser on any bytes: no crash, no leak, and what it
// accepts writes out and reads back to the same envelope. The argument
// message the request names then reads its "args", and the answer readers
// get the raw bytes too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "uafcore/asm/ASMRequest.h"
#include "uafcore/asm/GetInfoOut.h"
#include "uafcore/asm/MessageRead.h"
#include "uafcore/asm/OperationMessages.h"
#include "uafcore/asm/VendorMessages.h"

using namespace vesk::asmapi;

namespace {

std::unique_ptr<IAuthenticator> ArgumentsOf(ASMRequest::RequestType t) {
  switch (t) {
    case ASMRequest::Register: return std::make_unique<RegisterIn>();
    case ASMRequest::Authenticate: return std::make_unique<AuthenticateIn>();
    case ASMRequest::Deregister: return std::make_unique<DeregisterIn>();
    case ASMRequest::OtpGenKey: return std::make_unique<OTPGenKey>();
    case ASMRequest::OtpDhKeyOpt: return std::make_unique<OTPGetDhKey>();
    case ASMRequest::OtpSign: return std::make_unique<OTPSign>();
    case ASMRequest::PubReg: return std::make_unique<PubFpReg>();
    case ASMRequest::PubDecFp: return std::make_unique<PubDecFpData>();
    case ASMRequest::PubSign: return std::make_unique<PubSignData>();
    default: return nullptr;
  }
}

// Reads text into m and writes it again; a refused read is fine.
void ReadAndWrite(IAuthenticator& m, const std::string& text) {
  try {
    m.Initialize(text);
  } catch (const MessageReadError&) {
  }
  std::string out;
  m.Serialize(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  ASMRequest request;
  if (request.Initialize(text) == 0) {
    std::string written;
    request.Serialize(written);
    ASMRequest back;
    if (back.Initialize(written) != 0) abort();
    if (back.requestType != request.requestType || !(back.asmVersion == request.asmVersion) ||
        back.authenticatorIndex != request.authenticatorIndex || back.args != request.args) {
      abort();
    }
    if (std::unique_ptr<IAuthenticator> args = ArgumentsOf(request.requestType)) ReadAndWrite(*args, request.args);
  }

  GetInfoOut info;
  ReadAndWrite(info, text);
  GetRegistrationsOut regs;
  ReadAndWrite(regs, text);
  ASMResponse response;
  if (response.Initialize(text) == 0) {
    std::string out;
    response.Serialize(out);
  }
  return 0;
}
