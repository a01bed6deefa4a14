/*
 * Moves raw bytes over the serial transport. Each write or read fills its own device context for
 * one direction, makes a single transport call and converts the result to a VeskRet. The command
 * form puts a codec in front of the write, so the channels differ in their frames and not in how
 * they send them.
 */
#include "COSAPI/protocol/SerialLine.h"

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/SecureBytes.h"

namespace {

constexpr int32_t kPauseMs = 5;

VeskRet LineContext(const _cosDeviceContext* ctx, int32_t mode, _deviceContext* out) {
  const VeskRet ret = BaseAPIEx::init_devctx(ctx, out);
  if (ret != VESK_RET_OK) return ret;
  out->transferMode = mode;
  // If either field is zero, both are replaced: flag 0 with 500 ms becomes flag 1 with 10000 ms.
  // Writes get the same default as reads.
  if (out->timeoutFlag == 0 || out->timeoutMs == 0) {
    out->timeoutFlag = 1;
    out->timeoutMs = SERIALLINE_DEFAULT_WAIT_MS;
  }
  return VESK_RET_OK;
}

}  // namespace

VeskRet SerialLine_Write(void* dev, const _cosDeviceContext* ctx, const uint8_t* bytes, uint64_t len) {
  _deviceContext devCtx;
  VeskRet ret = LineContext(ctx, DEVIO_MODE_WRITE_ONLY, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  // The write form still hands the transport a receive buffer; its content
  // is not read.
  CmdSet_Buffer ignored(CmdSet_TakeBuffer());
  if (!ignored) return VESK_RET_HOST_MEMORY;
  uint64_t ignoredLen = CMDSET_BUFFER_LEN;
  return COSCommon_DeviceIoRetConvert(
      DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, bytes, len, ignored.get(), &ignoredLen));
}

VeskRet SerialLine_Read(void* dev, const _cosDeviceContext* ctx, uint8_t* buf, uint64_t want, uint64_t* got) {
  if (buf == nullptr || got == nullptr || want == 0) return VESK_RET_ARGUMENTBAD;
  _deviceContext devCtx;
  VeskRet ret = LineContext(ctx, DEVIO_MODE_READ_ONLY, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  // Goes in as the room in the buffer and comes back as the number of bytes received. The caller's
  // count is set after all checks, so a failed read leaves it unchanged.
  uint64_t n = want;
  ret = COSCommon_DeviceIoRetConvert(
      DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, nullptr, 0, buf, &n));
  if (ret != VESK_RET_OK) return ret;
  if (n > want) return VESK_RET_RECEIVE_DATA_INVALID;
  if (n == 0) return VESK_RET_DEV_TIMEOUT;
  *got = n;
  return VESK_RET_OK;
}

void SerialLine_Pause() { CommUtil_Sleep(kPauseMs); }

VeskRet SerialLine_WriteCommand(CmdProtocal* codec, void* dev, const _cosDeviceContext* ctx,
                                const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd) {
  if (codec == nullptr || cmd == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  if (!out) return VESK_RET_HOST_MEMORY;
  // Capacity on the way in, frame length on the way out.
  uint64_t outLen = CMDSET_BUFFER_LEN;
  const VeskRet ret = codec->wrapCmd(crypt, param, cmd, out.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  return SerialLine_Write(dev, ctx, out.get(), outLen);
}
