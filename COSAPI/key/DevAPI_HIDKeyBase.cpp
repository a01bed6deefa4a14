/*
 * Sets up the channel's command lock and screens device-information requests for the derived keys,
 * so that a bad object, record or mask is refused before any command.
 */
#include "COSAPI/key/DevAPI_HIDKeyBase.h"

VeskRet DevAPI_HIDKeyBase::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

VeskRet DevAPI_HIDKeyBase::checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  return checkInfoMask(mask);
}
