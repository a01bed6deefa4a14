/*
 * Runs two byte-stream channels on top of the serial line transfers. The simple one sends a byte
 * stream as its codec body and takes whatever a single read brings as the reply. The Brask one
 * sends a line between a start byte and a line feed, collects the answer byte by byte until the
 * line feed, and decodes its hex digits into data and a status word. In both, an exchange is a
 * write followed directly by a read, without the pauses of the module channels.
 */
#include "COSAPI/protocol/SerialStream.h"

#include <algorithm>
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/SecureBytes.h"
#include "COSAPI/protocol/SerialLine.h"

namespace {

// The sets the simple channel accepts; wrap and unwrap both select from this list, so they stay in
// step.
constexpr std::initializer_list<CmdSetKind> kSimpleSets = {CmdSetKind::BinStream};
constexpr uint64_t kMinReplyLine = 6;  // "U", four digits, line feed
// The last two decoded bytes of a reply line are the status word and are not part of its data.
constexpr uint64_t kStatusLen = 2;

// Takes digits in either case ('b' and 'B' both give 11). The -1 lies outside 0 to 15, so the
// caller can tell a bad character from a zero digit.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Keeps the pointer without copying, so the data must live until the command has been wrapped.
// Null with length 0 is accepted here, but wrapCmd refuses a set whose data is null.
VeskRet CmdSet_BraskCmd::compose(const uint8_t* d, uint64_t length) {
  if (d == nullptr && length != 0) return VESK_RET_ARGUMENTBAD;
  data = d;
  dataLen = length;
  return VESK_RET_OK;
}

// Decodes one whole line, both end markers included. Example: "U01029000" and a line feed are 10
// bytes with 8 digits, so 4 bytes come out: 01 02 is the data and 0x9000 the status word.
VeskRet BraskLine_Parse(const uint8_t* line, uint64_t len, CmdSet_BraskCmd* reply) {
  if (line == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  // The length is tested first, since line[len - 1] and len - 2 need it. A line must start exactly
  // at the start byte; bytes in front of it are not skipped.
  if (len < kMinReplyLine || line[0] != BRASK_LINE_START || line[len - 1] != BRASK_LINE_END) {
    return VESK_RET_ARGUMENTBAD;
  }
  const uint8_t* digits = line + 1;
  const uint64_t digitCount = len - 2;
  // Two digits make one byte. A carriage return before the line feed would count as a digit and
  // fail here or in the digit check below.
  if (digitCount % 2 != 0) return VESK_RET_ARGUMENTBAD;
  SecureBytes bytes(static_cast<size_t>(digitCount / 2));
  for (uint64_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexValue(digits[2 * i]);
    const int lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return VESK_RET_ARGUMENTBAD;
    bytes[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  if (bytes.size() < kStatusLen) return VESK_RET_ARGUMENTBAD;
  // The test above keeps this subtraction from wrapping. A line holding nothing but the status
  // word gives a data length of 0.
  const uint64_t dataLen = bytes.size() - kStatusLen;
  const VeskRet ret = reply->placeReply(bytes.data(), dataLen);
  if (ret != VESK_RET_OK) return ret;
  // High byte first. It is set only after the data has been placed, so a failed placement leaves
  // the old status word.
  reply->statusWord = static_cast<uint16_t>((bytes[dataLen] << 8) | bytes[dataLen + 1]);
  return VESK_RET_OK;
}

// ---- simple channel ----------------------------------------------------------

VeskRet CmdProtocal_SerialSimple::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                          uint64_t* outLen) {
  CmdSetKind kind;
  // Refuses any set that is not in the list and reports the kind, which then decides how the body
  // is built.
  VeskRet ret = CmdCodec_Select(cmd, kSimpleSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes bytes;
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &bytes);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(bytes.data(), bytes.size(), out, outLen);
}

VeskRet CmdProtocal_SerialSimple::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                            uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kSimpleSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  return CmdCodec_ParseBody(kind, crypt, in, inLen, reply);
}

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() : BaseAPIEx(std::make_unique<CmdProtocal_SerialSimple>(), true) {}

VeskRet BaseAPIEx_SerialSimple::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, ProtocalParam_SerialSimple* param,
                                           const CmdSet* cmd) {
  return SerialLine_WriteCommand(codec(), dev, ctx, crypt, param, cmd);
}

VeskRet BaseAPIEx_SerialSimple::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_SerialSimple* param, CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!in) return VESK_RET_HOST_MEMORY;
  // The reply set says how much to ask for, limited to the size of the buffer. A reply length of 0
  // ends in VESK_RET_ARGUMENTBAD from SerialLine_Read.
  const uint64_t want = std::min<uint64_t>(reply->replyLength(), CMDSET_BUFFER_LEN);
  uint64_t got = 0;
  const VeskRet ret = SerialLine_Read(dev, ctx, in.get(), want, &got);
  if (ret != VESK_RET_OK) return ret;
  // Only the bytes received are unwrapped. There is no second read, so a reply shorter than asked
  // for is passed on as it is.
  return codec()->unwrapCmd(crypt, param, in.get(), got, reply);
}

VeskRet BaseAPIEx_SerialSimple::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam* control, ProtocalParam_SerialSimple* param,
                                            const CmdSet* cmd, CmdSet* reply) {
  // sendOutput does not use the control parameter, so null is passed; the read gets the caller's.
  const VeskRet ret = sendOutput(dev, ctx, crypt, nullptr, param, cmd);
  if (ret != VESK_RET_OK) return ret;
  return sendInput(dev, ctx, crypt, control, param, reply);
}

// ---- Brask channel -----------------------------------------------------------

VeskRet CmdProtocal_SerialBrask::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                         uint64_t* outLen) {
  if (cmd == nullptr) return VESK_RET_ARGUMENTBAD;
  const std::string& name = cmd->getName();
  const bool text = name == CMDSET_NAME_BRASKTEXTCMD;
  // Text and binary commands share one class and differ by name alone, so the name has to be
  // checked before the cast.
  if (!text && name != CMDSET_NAME_BRASKBINCMD) return VESK_RET_CMDSET_UNSUPPORTED;
  auto* s = dynamic_cast<const CmdSet_BraskCmd*>(cmd);
  if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
  if (s->data == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // The braces make a single element holding the start byte; parentheses would create that many
  // zero bytes instead.
  SecureBytes line{BRASK_LINE_START};
  if (text) {
    // Text goes out unchanged, so the caller must supply it in the form the device reads.
    line.insert(line.end(), s->data, s->data + s->dataLen);
  } else {
    uint64_t hexLen = 0;
    // The first call has no output buffer and only asks for the size needed; the second fills the
    // buffer.
    CommUtilRet cret = CommUtil_Hex2String(s->data, s->dataLen, nullptr, &hexLen, 1);
    if (cret != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(cret);
    std::vector<char> hex(static_cast<size_t>(hexLen));
    cret = CommUtil_Hex2String(s->data, s->dataLen, hex.data(), &hexLen, 1);
    if (cret != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(cret);
    // Without the text's terminating zero.
    const uint64_t digits = 2 * s->dataLen;
    // Keeps the copy below inside the buffer. Three data bytes give 6 digits and, with both
    // markers, a line of 8 bytes.
    if (digits > hex.size()) return VESK_RET_DATA_LEN_ERROR;
    line.insert(line.end(), hex.begin(), hex.begin() + static_cast<std::ptrdiff_t>(digits));
  }
  line.push_back(BRASK_LINE_END);
  return CmdSet_PlaceOutput(line.data(), line.size(), out, outLen);
}

// Both names are decoded alike: the answer is read as hex digits even when the command was sent as
// text.
VeskRet CmdProtocal_SerialBrask::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                           CmdSet* reply) {
  if (reply == nullptr) return VESK_RET_ARGUMENTBAD;
  const std::string& name = reply->getName();
  if (name != CMDSET_NAME_BRASKTEXTCMD && name != CMDSET_NAME_BRASKBINCMD) return VESK_RET_CMDSET_UNSUPPORTED;
  auto* s = dynamic_cast<CmdSet_BraskCmd*>(reply);
  if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
  return BraskLine_Parse(in, inLen, s);
}

BaseAPIEx_SerialBrask::BaseAPIEx_SerialBrask() : BaseAPIEx(std::make_unique<CmdProtocal_SerialBrask>(), false) {}

VeskRet BaseAPIEx_SerialBrask::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_SerialBrask* param,
                                          const CmdSet* cmd) {
  return SerialLine_WriteCommand(codec(), dev, ctx, crypt, param, cmd);
}

VeskRet BaseAPIEx_SerialBrask::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_SerialBrask* param, CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!in) return VESK_RET_HOST_MEMORY;
  uint8_t* buf = in.get();
  // The length of a line is not known beforehand, so it is read one byte at a time, and nothing
  // behind the line feed is taken from the stream. The time-out applies to each byte, not to the
  // whole line.
  for (uint64_t have = 0; have < CMDSET_BUFFER_LEN;) {
    uint64_t got = 0;
    const VeskRet ret = SerialLine_Read(dev, ctx, buf + have, 1, &got);
    if (ret != VESK_RET_OK) return ret;
    // The increment comes before the unwrap, so the count includes the line feed that
    // BraskLine_Parse expects as the last byte.
    if (buf[have++] == BRASK_LINE_END) return codec()->unwrapCmd(crypt, param, buf, have, reply);
  }
  // The buffer filled up without a line feed.
  return VESK_RET_RECEIVE_DATA_INVALID;
}

// The status word is left in the reply unjudged; success only means that a well-formed line came
// back.
VeskRet BaseAPIEx_SerialBrask::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, ProtocalParam_SerialBrask* param,
                                           const CmdSet* cmd, CmdSet* reply) {
  const VeskRet ret = sendOutput(dev, ctx, crypt, nullptr, param, cmd);
  if (ret != VESK_RET_OK) return ret;
  return sendInput(dev, ctx, crypt, control, param, reply);
}
