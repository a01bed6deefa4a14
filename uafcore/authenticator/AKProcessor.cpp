// One authenticator command end to end. The log gets the command code, the
// lengths and the status only: commands and answers carry user UUIDs, the
// OTP key, KHAccessTokens and fingerprint templates.
#include <cstring>
#include <vector>

#include "uafcore/authenticator/AKCommandRecords.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "uafcore/authenticator/TLVFlat.h"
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

// Transaction data elements.
enum TransTag : uint16_t {
  kTransOuter = 0x8A01,
  kTransText = 0x8A02,
  kTransFlag = 0x8A03,
  kTransExtra = 0x8A04,
};
constexpr uint16_t kTransTextMax = 2048;
constexpr uint16_t kTransExtraMax = 52;
constexpr uint16_t kTransExtraIgnoredMax = 1024;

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
  if (command.empty() || command.size() > UINT32_MAX ||
      AKProcess(command.data(), static_cast<uint32_t>(command.size()), reply.data(), &replyLength) != 0) {
    response.status = kAsmError;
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
  if (data == nullptr || length <= 0) return 1;
  WriteLog("transaction data: %d bytes", length);
  uint16_t left = static_cast<uint16_t>(length);
  asm_tlv_t outer{};
  if (ASM_GetTlv(&outer, data, &left) == nullptr) return 1;
  if (outer.tag != kTransOuter || outer.length == 0) return 1;

  bool flagSeen = false;
  bool textSeen = false;
  const uint8_t* extraValue = nullptr;
  uint16_t extraSeenLength = 0;
  uint16_t flagWord = 0;
  const uint8_t* p = outer.value;
  uint16_t inner = outer.length;
  while (inner > 0) {
    asm_tlv_t e{};
    p = ASM_GetTlv(&e, p, &inner);
    if (p == nullptr) return 1;
    switch (e.tag) {
      case kTransFlag: {
        uint16_t valueLeft = e.length;
        if (ASM_GetWord(&flagWord, e.value, &valueLeft) == nullptr) return 1;
        flagSeen = true;
        break;
      }
      case kTransExtra:
        if (e.length != 0) {
          extraValue = e.value;
          extraSeenLength = e.length;
          if (extraLength != nullptr) *extraLength = e.length;
        }
        break;
      case kTransText:
        if (e.length > kTransTextMax) return 1;
        if (e.length == 0) {
          if (textLength != nullptr) *textLength = 0;
          break;
        }
        if (text != nullptr) std::memcpy(text, e.value, e.length);
        WriteLog("transaction text: %u bytes", e.length);
        textSeen = true;
        if (textLength != nullptr) *textLength = e.length;
        break;
      default:
        return 1;
    }
  }
  if (!flagSeen || !textSeen) return 1;
  if (flag != nullptr) *flag = flagWord;
  if (flagWord != 0) {
    if (extraValue == nullptr || extraSeenLength > kTransExtraMax) return 1;
    if (extra != nullptr) std::memcpy(extra, extraValue, extraSeenLength);
    return 0;
  }
  if (extraSeenLength > kTransExtraIgnoredMax) return 1;
  if (extraLength != nullptr) *extraLength = 0;
  return 0;
}

}  // namespace asmcore
