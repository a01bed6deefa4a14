/*
 * Carries APDU, fingerprint-module, card-reader and byte-stream commands over HID reports. wrapCmd
 * and unwrapCmd convert between command sets and message bytes, while transfer moves those bytes
 * using the report geometry that layout takes from the parameters. command applies the
 * trailing-report override before it starts the locked exchange.
 */
#include "COSAPI/protocol/HIDKey.h"

#include <cstring>

#include "COSAPI/protocol/CmdCodec.h"

namespace {
const uint8_t kKdrb[] = {'K', 'D', 'R', 'B'};

std::unique_ptr<uint8_t[]> CopyTag(const uint8_t* tag, uint64_t len) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[len]);
  std::memcpy(p.get(), tag, len);
  return p;
}

constexpr std::initializer_list<CmdSetKind> kHidKeySets = {
    CmdSetKind::UKey,   CmdSetKind::UKeyEx,    CmdSetKind::UKeyExLittleEndian, CmdSetKind::SModule,
    CmdSetKind::Reader, CmdSetKind::BinStream, CmdSetKind::SModuleBin};
}  // namespace

ProtocalParam_HIDKey::ProtocalParam_HIDKey() { setTags(kKdrb, sizeof kKdrb, kKdrb, sizeof kKdrb); }

void ProtocalParam_HIDKey::setTags(const uint8_t* send, uint64_t sendLen, const uint8_t* recv, uint64_t recvLen) {
  // Copies both tags, so the caller's arrays may go away afterwards. The former copies are freed,
  // which leaves a layout taken earlier with dangling pointers.
  sendTag = CopyTag(send, sendLen);
  sendTagLen = sendLen;
  recvTag = CopyTag(recv, recvLen);
  recvTagLen = recvLen;
}

// The layout borrows the tag arrays, so it must not outlive these parameters or a later setTags
// call.
HIDReportLayout ProtocalParam_HIDKey::layout() const {
  HIDReportLayout l;
  l.sendTag = sendTag.get();
  l.sendTagLen = sendTag ? sendTagLen : 0;
  l.recvTag = recvTag.get();
  l.recvTagLen = recvTag ? recvTagLen : 0;
  l.channelPos = channelPos;
  l.hasChannelByte = hasChannelByte;
  l.channelByte = channelByte;
  l.timeoutMs = timeoutMs;
  l.reportSize = reportSize;
  l.trailingReport = trailingReport;
  return l;
}

ProtocalParam_HIDLegacyKey::ProtocalParam_HIDLegacyKey() {
  const uint8_t send = 0xF1, recv = 0xF2;
  // Replaces the four-byte default tags with one-byte tags that differ by direction. Passing
  // addresses of locals works because setTags copies them.
  setTags(&send, 1, &recv, 1);
  channelPos = 0;
  hasChannelByte = false;
  channelByte = 0;
  reportSize = 255;
}

VeskRet CmdProtocal_HIDKey::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                    uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kHidKeySets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes msg;
  // The cipher parameters go to the codec, so any encryption happens while the body is built and
  // the size check below sees the final length.
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &msg);
  if (ret != VESK_RET_OK) return ret;
  if (msg.size() > HID_MAX_MESSAGE) return VESK_RET_DATA_LEN_ERROR;
  return CmdSet_PlaceOutput(msg.data(), msg.size(), out, outLen);
}

VeskRet CmdProtocal_HIDKey::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                      CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kHidKeySets, &kind);
  if (ret != VESK_RET_OK) return ret;
  return CmdCodec_ParseBody(kind, crypt, in, inLen, reply);
}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_HIDKey>(), true) {}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t trailingReport) : BaseAPIEx_HIDKey() {
  m_hasTrailingOverride = true;
  m_trailingOverride = trailingReport;
}

VeskRet BaseAPIEx_HIDKey::command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  const CmdControlParam*, ProtocalParam_HIDKey* param, const CmdSet* cmd,
                                  CmdSet* reply) {
  if (codec() == nullptr) return VESK_RET_ARGUMENTBAD;
  // Any nonzero override turns the flag on. Null parameters are passed on unchanged.
  if (param != nullptr && m_hasTrailingOverride) param->trailingReport = m_trailingOverride != 0;
  return lockedExchange(dev, ctx, crypt, param, cmd, reply);
}

VeskRet BaseAPIEx_HIDKey::transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam* param, const uint8_t* out,
                                   uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  // Null parameters and those of another channel type both give a null pointer here and are
  // refused.
  auto* p = dynamic_cast<ProtocalParam_HIDKey*>(param);
  if (p == nullptr) return VESK_RET_ARGUMENTBAD;
  return transferReports(dev, ctx, p->layout(), out, outLen, in, inLen);
}
