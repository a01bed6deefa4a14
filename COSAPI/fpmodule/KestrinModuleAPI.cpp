/*
 * Handles the three calls that the Kestrin module answers in its own way. The supported
 * information is a constant mask, so no command is sent for it. The loader switch is composed here
 * and goes out through the channel's output half alone. Image requests are split by type between
 * the shared match-on-chip body and the chunked reader.
 */
#include "COSAPI/fpmodule/KestrinModuleAPI.h"

#include "COSAPI/fpmodule/FPModuleChunkedImage.h"
#include "vesk_module_constants.h"

namespace {
constexpr uint8_t kCmdToLoader = 0xFD;
}  // namespace

VeskRet DevAPI_KestrinModule::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = KESTRIN_SUPPORTED_DEVINFO;
  return VESK_RET_OK;
}

VeskRet DevAPI_KestrinModule::toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t, uintptr_t,
                                       int confirmation) {
  // The confirmation is checked before the channel, so a refused call never gets as far as
  // composing the command.
  VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule cmd;
  ret = cmd.compose(kCmdToLoader, vesk_module_constants::loader_argument,
                    sizeof vesk_module_constants::loader_argument);
  if (ret != VESK_RET_OK) return ret;
  const _cosDeviceContext* bounded = ctx;
  _cosDeviceContext copy{};
  uint64_t waitMs = 0;
  // This path bypasses FPModule_SendBounded, so it bounds the wait itself. The 0 names no
  // time-out: a caller's 3000 ms stays 3000, while a context without one is replaced by a copy
  // with 10000. `copy` must outlive the send, since `bounded` may point to it.
  ret = FPModule_BoundContext(&bounded, 0, &copy, &waitMs);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_KestrinModule param;
  return m_channel->sendOutput(dev, bounded, nullptr, nullptr, &param, &cmd);
}

FPAPI_KestrinModule::FPAPI_KestrinModule(BaseAPIEx_KestrinModule* channel)
    : FPAPI_MOCFPModuleBase(channel, {32, false, true, KESTRIN_POLL_SENDS}) {}

VeskRet FPAPI_KestrinModule::getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                                            uint8_t* buffer, size_t* length) {
  if (kind != KESTRIN_IMAGE_TYPE_CHUNKED) return FPAPI_MOCFPModuleBase::getSensorImage(dev, ctx, kind, buffer, length);
  return FPModule_ChunkedImage(m_exchange, dev, ctx, buffer, length,
                               [this, dev](_cosDeviceContext* c) { return abortFP(dev, c); });
}
