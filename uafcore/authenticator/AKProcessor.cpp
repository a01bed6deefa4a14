// One authenticator command end to end. The log gets the command code, the
// lengths and the status only: commands and answers carry user UUIDs, the
// OTP key, KHAccessTokens and fingerprint templates.
#include <cstring>
#include <vector>

#include "uafcore/authenticator/AKCommandRecords.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "uafcore/authenticator/TransData.h"
#include "utils/Log.h"

namespace asmcore {

namespace {

// Authenticator status words the ASM reports as something other than 1.
enum AuthenticatorStatus : uint16_t {
  kAkOk = 0,
  kAkAccessDenied = 3,
  kAkUserCancelled = 5,
  kAkKeyDisappeared = 16,
  kAkUserLockout = 29,
};

struct StatusMapping {
  uint16_t authenticator;
  int16_t asmStatus;
};

constexpr StatusMapping kStatusMap[] = {
    {kAkOk, 0}, {kAkAccessDenied, 7}, {kAkUserCancelled, 3}, {kAkKeyDisappeared, 22}, {kAkUserLockout, 22},
};
constexpr int16_t kAsmError = 1;
// The status that reads "no device" (5011): the device failed the exchange.
constexpr int16_t kAsmNoDevice = 8;

int16_t mapStatus(int16_t word) {
  for (const StatusMapping& m : kStatusMap)
    if (m.authenticator == static_cast<uint16_t>(word)) return m.asmStatus;
  return kAsmError;
}

std::string serialText() {
  const unsigned char* serial = fingerOpt::GetFpDeviceSerialNum();
  if (serial == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(serial), 32);
}

}  // namespace

AKProcessor::AKProcessor() : codec_(new TLVCommandEncoder(serialText)) {}

AKProcessor::~AKProcessor() { codec_->release(); }

void AKProcessor::processAK(const AKRequestParams& request, AKResponseParams& response) {
  Bytes command;
  codec_->encode(request, command);
  WriteLog("ak input: command 0x%04X, %zu bytes", static_cast<unsigned>(static_cast<uint16_t>(request.command)),
           command.size());

  std::vector<unsigned char> reply(kAKReplyCapacity, 0);
  uint32_t replyLength = 0;
  const int sent = command.empty() || command.size() > UINT32_MAX
                       ? kAsmError
                       : AKProcess(command.data(), static_cast<uint32_t>(command.size()), reply.data(), &replyLength);
  if (sent != 0) {
    // A mouse that stopped answering is the device's failure, not the
    // authenticator's answer.
    response.status = sent == fpcode::kNoDevice ? kAsmNoDevice : kAsmError;
    WriteLog("ak exchange failed: command 0x%04X", static_cast<unsigned>(static_cast<uint16_t>(request.command)));
    return;
  }
  // Never read past what was received, nor past the buffer.
  if (replyLength > reply.size()) replyLength = static_cast<uint32_t>(reply.size());
  reply.resize(replyLength);

  codec_->decode(request.command, reply, response);
  const int16_t word = response.status;
  response.status = mapStatus(word);
  WriteLog("ak output: %u bytes, authenticator status %u, asm status %d", replyLength,
           static_cast<unsigned>(static_cast<uint16_t>(word)), response.status);
}

int AKProcessor::GetTransData(AKRequestParams& request) {
  // at() keeps the standard out-of-range error for empty data.
  (void)request.transData.at(0);
  if (request.transData.size() > INT16_MAX) return 1;
  std::vector<unsigned char> text(kTransTextMax, 0);
  unsigned char extra[kTransExtraMax] = {};
  uint16_t textLength = 0;
  uint16_t flag = 0;
  uint16_t extraLength = kTransExtraMax;
  const int rc = checkTransDataFormat(request.transData.data(), static_cast<int16_t>(request.transData.size()),
                                      text.data(), &textLength, &flag, extra, &extraLength);
  if (rc != 0) return rc;
  request.transactionContent.assign(text.begin(), text.begin() + textLength);
  if (flag != 0) {
    request.transExtraFlag = 1;
    request.transExtra.assign(reinterpret_cast<const char*>(extra), extraLength);
  } else {
    request.transExtraFlag = 0;
    request.transExtra.clear();
  }
  return 0;
}

int AKProcessor::checkTransDataFormat(const unsigned char* data, int16_t length, unsigned char* text,
                                      uint16_t* textLength, uint16_t* flag, unsigned char* extra,
                                      uint16_t* extraLength) {
  WriteLog("transaction data: %d bytes", length);
  const int rc = readTransData(data, length, text, textLength, flag, extra, extraLength);
  if (rc == 0 && textLength != nullptr) WriteLog("transaction text: %u bytes", *textLength);
  return rc;
}

}  // namespace asmcore
