/*
 * Runs one command exchange with a device: the codec wraps the command into a frame, `transfer`
 * sends it and fetches the answer, and the codec unwraps that into the reply set. A failing step
 * ends the exchange with its own code, so `afterExchange` runs only when all three succeed. The
 * context helpers prepare the caller's settings for the transport, whose struct is checked at
 * build time to match field by field.
 */
#include "COSAPI/protocol/BaseAPIEx.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// Stops the build when a field differs in offset or type between the two context structs, so the
// copy in init_devctx cannot silently narrow a value. A field added to both structs needs a line
// here and another in that copy.
#define VESK_SAME_FIELD(f)                                                         \
  static_assert(offsetof(_cosDeviceContext, f) == offsetof(_deviceContext, f) &&   \
                    std::is_same<decltype(_cosDeviceContext::f), decltype(_deviceContext::f)>::value, \
                "context field " #f " differs")
VESK_SAME_FIELD(transferMode);
VESK_SAME_FIELD(requestKind);
VESK_SAME_FIELD(requestParams);
VESK_SAME_FIELD(optByte);
VESK_SAME_FIELD(optInt1);
VESK_SAME_FIELD(optInt2);
VESK_SAME_FIELD(timeoutFlag);
VESK_SAME_FIELD(timeoutMs);
VESK_SAME_FIELD(optByte2);
VESK_SAME_FIELD(optByte3);
VESK_SAME_FIELD(optInt3);
VESK_SAME_FIELD(cancelled);
VESK_SAME_FIELD(cancelUser);
#undef VESK_SAME_FIELD
static_assert(sizeof(_cosDeviceContext) == sizeof(_deviceContext), "context sizes differ");

BaseAPIEx::BaseAPIEx(std::unique_ptr<CmdProtocal> codec, bool withCipher) : m_codec(std::move(codec)) {
  // A failed allocation leaves the buffers null; setSymmKey allocates again.
  if (withCipher) (void)m_crypt.allocate();
}

VeskRet BaseAPIEx::initCommunicateMutex(const uint8_t*, uint64_t) { return VESK_RET_OK; }

VeskRet BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* dst) {
  if (dst == nullptr) return VESK_RET_ARGUMENTBAD;
  *dst = _deviceContext{};
  if (src != nullptr) {
    dst->transferMode = src->transferMode;
    dst->requestKind = src->requestKind;
    dst->requestParams = src->requestParams;
    dst->optByte = src->optByte;
    dst->optInt1 = src->optInt1;
    dst->optInt2 = src->optInt2;
    dst->timeoutFlag = src->timeoutFlag;
    dst->timeoutMs = src->timeoutMs;
    dst->optByte2 = src->optByte2;
    dst->optByte3 = src->optByte3;
    dst->optInt3 = src->optInt3;
    dst->cancelled = src->cancelled;
    dst->cancelUser = src->cancelUser;
  }
  return VESK_RET_OK;
}

VeskRet BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst) {
  if (dst == nullptr) return VESK_RET_ARGUMENTBAD;
  *dst = src ? *src : _cosDeviceContext{};
  return VESK_RET_OK;
}

VeskRet BaseAPIEx::transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam*, const uint8_t* out,
                            uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  _deviceContext devCtx;
  VeskRet ret = init_devctx(ctx, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  // Transport codes are converted here, so `exchange` can compare every step with VESK_RET_OK.
  return COSCommon_DeviceIoRetConvert(
      DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, out, outLen, in, inLen));
}

VeskRet BaseAPIEx::exchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                            ProtocalParam* param, const CmdSet* cmd, CmdSet* reply) {
  if (!m_codec) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;

  // Goes in as the buffer's capacity and comes back as the frame length that `transfer` sends.
  uint64_t outLen = CMDSET_BUFFER_LEN;
  VeskRet ret = m_codec->wrapCmd(crypt, param, cmd, out.get(), &outLen);
  // Comes before the error return, so the buffer is told the outcome of a failed wrap too; the
  // same holds for `in` below.
  out.heldAfter(ret, outLen);
  if (ret != VESK_RET_OK) return ret;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  ret = transfer(dev, ctx, param, out.get(), outLen, in.get(), &inLen);
  in.heldAfter(ret, inLen);
  if (ret != VESK_RET_OK) return ret;
  // Families may override `transfer`, so its reported length is checked here: a larger value would
  // send unwrapCmd past the end of `in`.
  if (inLen > CMDSET_BUFFER_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  ret = m_codec->unwrapCmd(crypt, param, in.get(), inLen, reply);
  if (ret == VESK_RET_OK) afterExchange();
  return ret;
}
