/*
 * Exchanges APDUs or raw streams with a smart card and resolves the status words that ask for a
 * further exchange. The command override wraps the command, sends it through Exchange, then either
 * repeats it with a corrected Le or lets getResponseChain collect the remaining parts. Both paths
 * leave the final answer in the same buffer, which unwrapCmd then decodes into the reply.
 */
#include "COSAPI/protocol/CCIDKey.h"

#include <cstring>

#include "COSAPI/protocol/CmdCodec.h"

namespace {

constexpr std::initializer_list<CmdSetKind> kCcidSets = {CmdSetKind::BinStream, CmdSetKind::UKeyEx,
                                                         CmdSetKind::UKey};

bool IsApdu(CmdSetKind kind) { return kind == CmdSetKind::UKeyEx || kind == CmdSetKind::UKey; }

// dynamic_cast gives null for a null pointer as well as for another record type, so one test
// refuses both.
bool CcidParam(ProtocalParam* param) { return dynamic_cast<ProtocalParam_CCIDKey*>(param) != nullptr; }

VeskRet Exchange(void* dev, const _cosDeviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                 uint64_t* inLen) {
  _deviceContext devCtx;
  const VeskRet ret = BaseAPIEx::init_devctx(ctx, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  // *inLen is overwritten with the received length, so the capacity is kept for the check below.
  // Callers index the status word from that length, and a larger value would take them outside the
  // buffer.
  const uint64_t capacity = *inLen;
  const DevRet r = DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, out, outLen, in, inLen);
  if (r != DEV_RET_OK) return COSCommon_DeviceIoRetConvert(r);
  if (*inLen > capacity) return VESK_RET_RECEIVE_DATA_INVALID;
  return VESK_RET_OK;
}

}  // namespace

VeskRet CmdProtocal_CCIDKey::wrapCmd(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                     uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kCcidSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  // Raw streams pass without a CCID record; the APDU sets do not.
  if (outLen == nullptr || (IsApdu(kind) && !CcidParam(param))) return VESK_RET_ARGUMENTBAD;
  SecureBytes body;
  ret = CmdCodec_AppendBody(kind, nullptr, *cmd, &body);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(body.data(), body.size(), out, outLen);
}

VeskRet CmdProtocal_CCIDKey::unwrapCmd(const CmdCryptParam*, ProtocalParam* param, const uint8_t* in,
                                       uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kCcidSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (IsApdu(kind) && !CcidParam(param)) return VESK_RET_ARGUMENTBAD;
  if (in == nullptr) return VESK_RET_ARGUMENTBAD;
  // Raw streams must also end in a status word, so an answer under two bytes is refused for them
  // too.
  if (inLen < CCID_STATUS_WORD_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  return CmdCodec_ParseBody(kind, nullptr, in, inLen, reply);
}

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_CCIDKey>(), true) {}

VeskRet BaseAPIEx_CCIDKey::resetReader(void* dev, const _cosDeviceContext* ctx, uint8_t* answer,
                                       uint64_t* answerLen) {
  _deviceContext devCtx;
  const VeskRet ret = init_devctx(ctx, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  const DevRet r = DeviceIo_Reset_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, answer, answerLen);
  return r == DEV_RET_OK ? VESK_RET_OK : COSCommon_DeviceIoRetConvert(r);
}

VeskRet BaseAPIEx_CCIDKey::command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                   const CmdControlParam*, ProtocalParam_CCIDKey* param, const CmdSet* cmd,
                                   CmdSet* reply) {
  if (codec() == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;

  uint64_t outLen = CMDSET_BUFFER_LEN;
  VeskRet ret = codec()->wrapCmd(nullptr, param, cmd, out.get(), &outLen);
  out.heldAfter(ret, outLen);
  if (ret != VESK_RET_OK) return ret;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  ret = Exchange(dev, ctx, out.get(), outLen, in.get(), &inLen);
  in.heldAfter(ret, inLen);  // a second answer below is wiped with all of it
  if (ret != VESK_RET_OK) return ret;
  if (inLen < CCID_STATUS_WORD_LEN) return VESK_RET_RECEIVE_DATA_INVALID;

  // Safe to index because of the length check just above. The status handling applies to raw
  // streams as well as APDUs.
  const uint8_t sw1 = in[inLen - 2], sw2 = in[inLen - 1];
  // A five-byte command ending in 00 that is answered 6C 10 goes out again ending in 10. Being an
  // else-if chain, a 61 xx in the second answer is not followed up. The outLen test keeps the
  // index below in range.
  if (sw1 == CCID_SW1_WRONG_LE && outLen != 0) {
    // Once, with the Le the card asked for; its answer stands as it is.
    out[outLen - 1] = sw2;
    // Raised before the exchange, so the mark already covers the full buffer if that exchange
    // fails and returns early.
    in.heldUpTo(CMDSET_BUFFER_LEN);
    inLen = CMDSET_BUFFER_LEN;
    ret = Exchange(dev, ctx, out.get(), outLen, in.get(), &inLen);
    if (ret != VESK_RET_OK) return ret;
  } else if (sw1 == CCID_SW1_MORE_DATA) {
    in.heldUpTo(CMDSET_BUFFER_LEN);
    ret = getResponseChain(dev, ctx, in.get(), &inLen);
    if (ret != VESK_RET_OK) return ret;
  }
  // Also covers the length of a repeated answer, which is not checked above: unwrapCmd refuses
  // fewer than two bytes.
  return codec()->unwrapCmd(nullptr, param, in.get(), inLen, reply);
}

VeskRet BaseAPIEx_CCIDKey::getResponseChain(void* dev, const _cosDeviceContext* ctx, uint8_t* answer,
                                            uint64_t* answerLen) {
  CmdSet_Buffer part(CmdSet_TakeBuffer());
  if (!part) return VESK_RET_HOST_MEMORY;
  // Relies on the caller having checked that the answer holds at least two bytes.
  uint8_t sw1 = answer[*answerLen - 2], sw2 = answer[*answerLen - 1];
  uint64_t joined = 0;  // the first answer's own data is not kept
  for (int round = 0; sw1 == CCID_SW1_MORE_DATA; ++round) {
    // Reached while the card still reports more data, so a chain that ends exactly on the last
    // permitted round is accepted.
    if (round == CCID_MAX_GET_RESPONSE) return VESK_RET_RECEIVE_DATA_INVALID;
    // The card's SW2 becomes Le; 00 there asks for 256 bytes.
    const uint8_t getResponse[] = {CCID_GET_RESPONSE[0], CCID_GET_RESPONSE[1], CCID_GET_RESPONSE[2],
                                   CCID_GET_RESPONSE[3], sw2};
    uint64_t partLen = CMDSET_BUFFER_LEN;
    VeskRet ret = Exchange(dev, ctx, getResponse, sizeof getResponse, part.get(), &partLen);
    if (ret != VESK_RET_OK) return ret;
    if (partLen < CCID_STATUS_WORD_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
    // joined never exceeds the buffer length minus 2, so the subtraction in the next check cannot
    // wrap. Parts received as 258 and 18 bytes add 256 and 16, giving joined = 272.
    const uint64_t data = partLen - CCID_STATUS_WORD_LEN;
    // The joined parts and the final status word must fit the buffer.
    if (data > CMDSET_BUFFER_LEN - CCID_STATUS_WORD_LEN - joined) return VESK_RET_BUFFER_TOO_SMALL;
    std::memcpy(answer + joined, part.get(), data);
    joined += data;
    sw1 = part[partLen - 2];
    sw2 = part[partLen - 1];
  }
  // The intermediate status words were left out of the join. With joined = 272, the last one goes
  // to offsets 272 and 273 and the length becomes 274.
  answer[joined] = sw1;
  answer[joined + 1] = sw2;
  *answerLen = joined + CCID_STATUS_WORD_LEN;
  return VESK_RET_OK;
}
