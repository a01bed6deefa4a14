/*
 * Turns every sensor operation into at most one command exchange with the module. Image and frame
 * requests check their arguments, pick a command byte and meet in readData, which sends it and
 * copies the reply out; the parameter methods pack or unpack three bytes themselves. The operation
 * set stored at construction decides at run time whether type 4 images and the sensor parameters
 * reach the module.
 */
#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return m_exchange.run(dev, ctx, FPSENSOR_CMD_ABORT, nullptr, 0);
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  // One figure fills the wait of all three channel kinds: 5000 ms for the match-on-host and
  // sensor-only sets, 0 for the BIOS set, which leaves the caller's own time-out in force.
  return m_exchange.run(dev, ctx, FPSENSOR_CMD_CALIBRATE, nullptr, 0, nullptr,
                        FPSensor_ContextWait(m_ops.calibrateMs));
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::readData(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                    uint8_t command, const uint8_t* data,
                                                    size_t dataLen, uint64_t waitMs,
                                                    uint8_t* buffer, size_t* length) {
  CmdSet_SModule reply;
  const VeskRet ret =
      m_exchange.run(dev, ctx, command, data, dataLen, &reply, FPSensor_ContextWait(waitMs));
  // A failed exchange returns before buffer and length are touched.
  if (ret != VESK_RET_OK) return ret;
  // Only what this reply brought: never bytes of an earlier one.
  return CmdSet_PlaceOutput(reply.replyBuffer(), FPModule_ReplyLength(reply), buffer, length);
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::getSensorImage(DeviceIo_Handle* dev,
                                                          _cosDeviceContext* ctx, uint8_t kind,
                                                          uint8_t* buffer, size_t* length) {
  // Tested ahead of the arguments, so an exchange that is not ready is reported even when length
  // is null too.
  const VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  // The elements are single bytes, so sizeof is also their count. Kind 2 sends 0x45; kind 3 fails
  // this test and the next one and ends as not supported.
  if (kind < sizeof FPSENSOR_CMD_IMAGE) {
    return readData(dev, ctx, FPSENSOR_CMD_IMAGE[kind], nullptr, 0, FPSENSOR_IMAGE_MS, buffer, length);
  }
  if (kind == FPSENSOR_IMAGE_TYPE_FRAME && m_ops.hostMatching) {
    const uint8_t selector = 0x00;
    return readData(dev, ctx, FPSENSOR_CMD_FRAME, &selector, 1, FPSENSOR_IMAGE_MS, buffer, length);
  }
  return VESK_RET_NOT_SUPPORTED;
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::captureFrame(DeviceIo_Handle* dev,
                                                        _cosDeviceContext* ctx, uint8_t selector,
                                                        uint8_t* buffer, size_t* length) {
  const VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  // Same command as image type 4, but with the caller's selector and a wait of 4000 ms instead of
  // 60000.
  return readData(dev, ctx, FPSENSOR_CMD_FRAME, &selector, 1, FPSENSOR_FRAME_MS, buffer, length);
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::setFPSensorParam(DeviceIo_Handle* dev,
                                                            _cosDeviceContext* ctx,
                                                            const _COSAPI_FPSensorParam* param) {
  if (!m_ops.hostMatching) return FPAPI::setFPSensorParam(dev, ctx, param);
  const VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (param == nullptr) return VESK_RET_ARGUMENTBAD;
  // The whole field is sent, so the bytes after the third must be zeroed here: values 1, 2, 3
  // travel as 01 02 03 and thirteen zeros.
  uint8_t field[FPSENSOR_PARAM_FIELD] = {};
  field[0] = static_cast<uint8_t>(param->param1);
  field[1] = static_cast<uint8_t>(param->param2);
  field[2] = static_cast<uint8_t>(param->param3);
  return m_exchange.run(dev, ctx, FPSENSOR_CMD_SET_PARAM, field, sizeof field);
}

template <typename Channel>
VeskRet FPAPI_SensorFPModuleBase<Channel>::getFPSensorParam(DeviceIo_Handle* dev,
                                                            _cosDeviceContext* ctx,
                                                            _COSAPI_FPSensorParam* param) {
  if (!m_ops.hostMatching) return FPAPI::getFPSensorParam(dev, ctx, param);
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (param == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  ret = m_exchange.run(dev, ctx, FPSENSOR_CMD_GET_PARAM, nullptr, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Tested before the first write, so a two-byte reply leaves the caller's record unchanged; bytes
  // beyond the third are ignored.
  if (FPModule_ReplyLength(reply) < FPSENSOR_PARAM_COUNT) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint8_t* r = reply.replyBuffer();
  param->param1 = r[0];
  param->param2 = r[1];
  param->param3 = r[2];
  return VESK_RET_OK;
}

// The bodies are visible only here, so a further channel type needs its own line, or its users
// will not link.
template class FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey>;
template class FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule>;
