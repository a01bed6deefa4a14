/*
 * Builds and caches the one channel behind a descriptor's API objects.
 */
#include "COSAPI/CommonCore.h"

CommonCore::~CommonCore() = default;

VeskRet CommonCore::getBaseAPI(BaseAPIEx** out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  // Tests the view because takeBaseAPI empties m_channel; testing the owner would create a second
  // channel.
  if (m_channelView == nullptr) {
    BaseAPIEx* created = nullptr;
    const VeskRet ret = getUserBaseAPI(&created);
    if (ret != VESK_RET_OK) return ret;
    m_channel.reset(created);
    m_channelView = created;
  }
  *out = m_channelView;
  return VESK_RET_OK;
}
