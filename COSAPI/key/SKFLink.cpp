/*
 * Runs SKF commands over whichever channel `transmit` is bound to, in two forms. `exchange`
 * follows a command row and turns the key's status word into a return code, while `raw` hands the
 * reply back uninterpreted, so a command the key refused can still return VESK_RET_OK there.
 */
#include "COSAPI/key/SKFLink.h"

VeskRet SKFLink::exchange(void* dev, const _cosDeviceContext* ctx, const SKFCommand& row,
                          const CmdSet_UKeyEx& request, CmdSet_UKeyEx* reply) const {
  if (reply == nullptr) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = VESK_RET_OK;
  if (row.reply == SKFReplyUse::Data) {
    ret = reply->resetInData();
    if (ret != VESK_RET_OK) return ret;
  }
  ret = transmit(dev, ctx, &request, reply);
  if (ret != VESK_RET_OK) return ret;
  // A successful transmit says only that the exchange went through; the key's own verdict is in
  // the status word, so it is mapped before the data length is judged.
  ret = RecvParser_SKF::receiveData2COSRet(reply->statusWord);
  if (ret != VESK_RET_OK) return ret;
  if (row.reply == SKFReplyUse::StatusOnly) return VESK_RET_OK;
  return SKF_CheckReplyLength(row, SKF_ReplyData(*reply).remaining());
}

VeskRet SKFLink::raw(void* dev, const _cosDeviceContext* ctx, const uint8_t* command, uint64_t length,
                     uint8_t* reply, uint64_t* replyLength) const {
  if (replyLength == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_BinStream request;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_BinStream answer;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  ret = transmit(dev, ctx, &request, &answer);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader data = SKF_ReplyData(answer);
  bool proceed = false;
  ret = COS_CheckCapacity(reply, replyLength, data.remaining(), ShortBuffer::KeepCapacity, &proceed);
  // Tests `proceed` rather than `ret`, since a size query also ends here without a copy.
  if (!proceed) return ret;
  SKFReplyReader copy = data;
  const uint64_t n = copy.remaining();
  copy.bytes(reply, n);
  *replyLength = n;
  return VESK_RET_OK;
}
