/*
 * Runs a fingerprint module's self-tests and validity check, each as one command exchange. The
 * public methods first ask the channel exchange whether it is ready, then choose the data byte and
 * pass through the virtual exchange step. The base version sends with the default wait, while the
 * serial class overrides that step to shorten the wait of the validity check. Only the SM2 test
 * hands reply bytes back to the caller.
 */
#include "COSAPI/fpmodule/TestAPI_FPModule.h"

#include "COSAPI/fpmodule/COSFeature_FPModule.h"

// The flag is ignored here, so without an override the validity check waits like any self-test.
template <typename Channel>
VeskRet TestAPI_FPModuleBase<Channel>::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                uint8_t command, const uint8_t* data,
                                                size_t length, CmdSet_SModule* reply,
                                                bool /*validityCheck*/) {
  return m_exchange.run(dev, ctx, command, data, length, reply);
}

// A channel without a feature record counts as not announcing the check.
template <typename Channel>
bool TestAPI_FPModuleBase<Channel>::validityCheckAnnounced() const {
  const COSFeature_FPModule* feature = channel()->feature();
  return feature != nullptr && feature->m_supportCheckValid != 0;
}

template <typename Channel>
VeskRet TestAPI_FPModuleBase<Channel>::testSM4(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               uint8_t mode) {
  const VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // The caller's mode never travels as such: mode 5 sends 0x01, mode 0 sends 0x02.
  const uint8_t data = mode != 0 ? FPMODULE_SELF_TEST_SM4_NONZERO : FPMODULE_SELF_TEST_SM4_ZERO;
  return exchange(dev, ctx, FPMODULE_CMD_SELF_TEST, &data, 1, nullptr, false);
}

template <typename Channel>
VeskRet TestAPI_FPModuleBase<Channel>::testSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               uint8_t* output, size_t* length) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // Refused before the exchange, so a call without a length costs no module command.
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  const uint8_t data = FPMODULE_SELF_TEST_SM2;
  CmdSet_SModule reply;
  ret = exchange(dev, ctx, FPMODULE_CMD_SELF_TEST, &data, 1, &reply, false);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(reply.replyBuffer(), FPModule_ReplyLength(reply), output, length);
}

template <typename Channel>
VeskRet TestAPI_FPModuleBase<Channel>::checkDeviceValid(DeviceIo_Handle* dev,
                                                        _cosDeviceContext* ctx) {
  const VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // Returns OK without sending anything, so OK from a flag-gated class may also mean that the
  // module was not asked.
  if (m_gate == FPModuleValidityGate::kFeatureFlag && !validityCheckAnnounced()) return VESK_RET_OK;
  return exchange(dev, ctx, FPMODULE_CMD_CHECK_VALID, nullptr, 0, nullptr, true);
}

// The template bodies live in this file and the header declares these instances extern, so a
// further channel kind needs a line in both places to link.
template class TestAPI_FPModuleBase<BaseAPIEx_WBFKey>;
template class TestAPI_FPModuleBase<BaseAPIEx_HIDKey>;
template class TestAPI_FPModuleBase<BaseAPIEx_KestrinModule>;
template class TestAPI_FPModuleBase<BaseAPIEx_SerialFPModule>;

VeskRet TestAPI_SerialFPModule::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                                         const uint8_t* data, size_t length, CmdSet_SModule* reply,
                                         bool validityCheck) {
  FPModuleWait wait;
  // Other commands keep the defaults of FPModuleWait.
  if (validityCheck) wait.serialMs = FPMODULE_SERIAL_CHECK_VALID_MS;
  return moduleExchange().run(dev, ctx, command, data, length, reply, wait);
}
