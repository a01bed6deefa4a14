/*
 * Takes results out of symmetric-command replies, as a handle or as bytes copied to the caller,
 * and wipes secret replies on destruction.
 */
#include "COSAPI/key/SKFSymmReply.h"

#include <openssl/crypto.h>

#include "COSAPI/key/SKFLink.h"

SKFSecretReply::~SKFSecretReply() {
  // Runs before the base destructor, while the buffer is still held; a plain memset here could be
  // optimised away.
  if (replyBuffer() != nullptr && replyLength() != 0) OPENSSL_cleanse(replyBuffer(), replyLength());
}

VeskRet SKF_ReadKeyHandle(const CmdSet& reply, uint16_t* handle) {
  uint16_t value = 0;
  if (!SKF_ReplyData(reply).be16(&value)) return VESK_RET_RECEIVE_DATA_INVALID;
  *handle = value;
  return VESK_RET_OK;
}

VeskRet SKF_CopyResult(const CmdSet& reply, uint8_t* out, size_t* outLen) {
  SKFReplyReader data = SKF_ReplyData(reply);
  const uint64_t n = data.remaining();
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, outLen, n, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  data.bytes(out, n);
  *outLen = n;
  return VESK_RET_OK;
}
