/*
 * Sends module commands as two separate transfers, one that writes the command and one that asks
 * for the reply and reads it. sendOutput and sendInput both work on a private copy of the caller's
 * record, whose output flag tells wrapCmd which request block to place. sendCommand chains them,
 * and the read must follow a successful write. unwrapCmd then cuts the first module frame out of
 * the bytes received, which may be more than one frame.
 */
#include "COSAPI/protocol/KestrinModule.h"

#include <cstring>

#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/SecureBytes.h"

// The initializer gives three bytes; the other 14 are zero.
const uint8_t KESTRIN_WRITE_BLOCK[KESTRIN_REQUEST_BLOCK_LEN] = {0x10, 0xEF, 0x01};
const uint8_t KESTRIN_READ_BLOCK[KESTRIN_REQUEST_BLOCK_LEN] = {0x10, 0xEF, 0x02};

namespace {

constexpr std::initializer_list<CmdSetKind> kKestrinSets = {CmdSetKind::SModule, CmdSetKind::SModuleBin};

// The channel's copy of the caller's record (all zero for none) with the
// direction.
void Directed(const ProtocalParam_KestrinModule* param, bool output, ProtocalParam_KestrinModule* copy) {
  if (param != nullptr) {
    copy->replyLengthGiven = param->replyLengthGiven;
    copy->replyLength = param->replyLength;
  }
  // The direction comes from the argument, so whatever the caller left in its own output flag has
  // no effect.
  copy->output = output;
}

// The caller's context with the transfer mode.
VeskRet ModeContext(const _cosDeviceContext* ctx, int32_t mode, _cosDeviceContext* out) {
  const VeskRet ret = BaseAPIEx::init_cosctx(ctx, out);
  if (ret != VESK_RET_OK) return ret;
  // Set on the copy; the caller's context keeps its own mode.
  out->transferMode = mode;
  return VESK_RET_OK;
}

}  // namespace

// When reading, cmd serves just to check the set kind and its body is not encoded, which is why
// sendInput can pass the reply object here.
VeskRet CmdProtocal_KestrinModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                           uint8_t* out, uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kKestrinSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  // A null record and one of another type both end up null here and are refused.
  auto* p = dynamic_cast<const ProtocalParam_KestrinModule*>(param);
  if (p == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  if (!p->output) return CmdSet_PlaceOutput(KESTRIN_READ_BLOCK, sizeof KESTRIN_READ_BLOCK, out, outLen);
  SecureBytes packet(KESTRIN_WRITE_BLOCK, KESTRIN_WRITE_BLOCK + sizeof KESTRIN_WRITE_BLOCK);
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &packet);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(packet.data(), packet.size(), out, outLen);
}

// Trims the input to the first frame by its own length field. With in[6] = 0x00 and in[7] = 0x03
// the payload is 3 bytes and the frame 3 + MODULE_FRAME_OVERHEAD; bytes after that are ignored, so
// a read may ask for more than the reply holds.
VeskRet CmdProtocal_KestrinModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                             uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kKestrinSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (in == nullptr) return VESK_RET_ARGUMENTBAD;
  // At least one payload byte is required besides the frame overhead.
  if (inLen < MODULE_FRAME_OVERHEAD + 1) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint64_t payloadLen = (static_cast<uint64_t>(in[6]) << 8) | in[7];
  const uint64_t frameLen = payloadLen + MODULE_FRAME_OVERHEAD;
  if (frameLen > inLen) return VESK_RET_RECEIVE_DATA_INVALID;
  return CmdCodec_ParseBody(kind, crypt, in, frameLen, reply);
}

BaseAPIEx_KestrinModule::BaseAPIEx_KestrinModule()
    : BaseAPIEx(std::make_unique<CmdProtocal_KestrinModule>(), true) {}

// Wraps the command behind the write block and hands it to transfer in write-only mode. The in
// buffer is there for transfer's signature; nothing in it is looked at.
VeskRet BaseAPIEx_KestrinModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam*, ProtocalParam_KestrinModule* param,
                                            const CmdSet* cmd) {
  if (codec() == nullptr || cmd == nullptr) return VESK_RET_ARGUMENTBAD;
  ProtocalParam_KestrinModule record;
  Directed(param, true, &record);
  _cosDeviceContext c;
  VeskRet ret = ModeContext(ctx, DEVIO_MODE_WRITE_ONLY, &c);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  ret = codec()->wrapCmd(crypt, &record, cmd, out.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  return transfer(dev, &c, &record, out.get(), outLen, in.get(), &inLen);
}

// Sends the read block and parses what comes back into reply. The length to ask for is the
// caller's when given, else 1000 bytes.
VeskRet BaseAPIEx_KestrinModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, ProtocalParam_KestrinModule* param,
                                           CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  ProtocalParam_KestrinModule record;
  Directed(param, false, &record);
  _cosDeviceContext c;
  VeskRet ret = ModeContext(ctx, DEVIO_MODE_READ_ONLY, &c);
  if (ret != VESK_RET_OK) return ret;
  // A given length of 0 is honoured, not replaced by the default; the empty result is then too
  // short for unwrapCmd.
  const uint64_t want = record.replyLengthGiven ? record.replyLength : KESTRIN_DEFAULT_REPLY_LEN;
  // Checked before want becomes the capacity passed to transfer, as the buffer holds
  // CMDSET_BUFFER_LEN bytes.
  if (want > CMDSET_BUFFER_LEN) return VESK_RET_BUFFER_TOO_SMALL;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  ret = codec()->wrapCmd(crypt, &record, reply, out.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  uint64_t inLen = want;
  ret = transfer(dev, &c, &record, out.get(), outLen, in.get(), &inLen);
  if (ret != VESK_RET_OK) return ret;
  // A transport that hands back more than was asked for is not believed.
  if (inLen > want) return VESK_RET_RECEIVE_DATA_INVALID;
  return codec()->unwrapCmd(crypt, &record, in.get(), inLen, reply);
}

// The two halves build their own records from param, so one param serves both and is not changed.
// No reply is asked for when the write fails, and nothing is repeated here.
VeskRet BaseAPIEx_KestrinModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam* control, ProtocalParam_KestrinModule* param,
                                             const CmdSet* cmd, CmdSet* reply) {
  const VeskRet ret = sendOutput(dev, ctx, crypt, control, param, cmd);
  if (ret != VESK_RET_OK) return ret;
  return sendInput(dev, ctx, crypt, control, param, reply);
}
