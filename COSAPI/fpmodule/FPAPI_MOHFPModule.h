// Fingerprint operations of the modules that do not match on the chip:
// match-on-host modules (sensor images, sensor parameters, frame capture)
// and sensor-only modules (sensor images only). Enrolment, verification and
// finger management keep the FPAPI defaults. One body per channel kind; a
// named class chooses its operation set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/interfaces/FPAPI.h"

constexpr uint8_t FPSENSOR_CMD_ABORT = 0xF2;
constexpr uint8_t FPSENSOR_CMD_CALIBRATE = 0x40;
constexpr uint8_t FPSENSOR_CMD_IMAGE[] = {0x43, 0x44, 0x45};  // image types 0, 1, 2
constexpr uint8_t FPSENSOR_CMD_FRAME = 0x22;                  // image type 4 and frame capture
constexpr uint8_t FPSENSOR_IMAGE_TYPE_FRAME = 4;
constexpr uint8_t FPSENSOR_CMD_SET_PARAM = 0x47;
constexpr uint8_t FPSENSOR_CMD_GET_PARAM = 0x46;
constexpr size_t FPSENSOR_PARAM_FIELD = 16;  // three parameter bytes, then zeros
constexpr size_t FPSENSOR_PARAM_COUNT = 3;

constexpr uint64_t FPSENSOR_CALIBRATE_MS = 5000;
constexpr uint64_t FPSENSOR_IMAGE_MS = 60000;
constexpr uint64_t FPSENSOR_FRAME_MS = 4000;

// What a class offers beyond abort, calibration and images 0-2.
struct FPSensorOps {
  bool hostMatching;     // image type 4 and the sensor parameters
  uint64_t calibrateMs;  // 0: the caller's context
};
constexpr FPSensorOps FPSENSOR_OPS_MOH = {true, FPSENSOR_CALIBRATE_MS};
constexpr FPSensorOps FPSENSOR_OPS_MOS = {false, FPSENSOR_CALIBRATE_MS};
constexpr FPSensorOps FPSENSOR_OPS_BIOS = {false, 0};

template <typename Channel>
class FPAPI_SensorFPModuleBase : public FPAPI {
 public:
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  // The image as received, by the two-call size rule.
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                         uint8_t* buffer, size_t* length) override;
  // Each parameter travels as its low byte.
  VeskRet setFPSensorParam(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_FPSensorParam* param) override;
  // The record is written only from a reply of at least three bytes.
  VeskRet getFPSensorParam(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           _COSAPI_FPSensorParam* param) override;

  Channel* channel() const { return m_exchange.channel(); }

 protected:
  // No operation repeats an exchange, not even on a serial line.
  FPAPI_SensorFPModuleBase(Channel* channel, FPSensorOps ops)
      : m_exchange(channel, FPModuleSend::kSingle), m_ops(ops) {}

  // One frame with the caller's selector byte, by the two-call size rule.
  // Public on the classes that capture frames.
  VeskRet captureFrame(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector,
                       uint8_t* buffer, size_t* length);

 private:
  // Sends `command` and hands the reply data out by the size rule.
  VeskRet readData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                   const uint8_t* data, size_t dataLen, uint64_t waitMs, uint8_t* buffer,
                   size_t* length);

  FPModuleExchange<Channel> m_exchange;
  FPSensorOps m_ops;
};

// A wait set in a copy of the caller's context, whatever the channel.
inline FPModuleWait FPSensor_ContextWait(uint64_t ms) {
  FPModuleWait w;
  w.wbfMs = ms;
  w.hidContextMs = ms;
  w.serialMs = ms;
  return w;
}

extern template class FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey>;
extern template class FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule>;

// The WBF match-on-host classes behave alike; the option byte of the MOH
// class has no effect.
class FPAPI_WBFMOH160FPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOH) {}
  using FPAPI_SensorFPModuleBase::captureFrame;
};

class FPAPI_WBFMOH96FPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOH) {}
  using FPAPI_SensorFPModuleBase::captureFrame;
};

class FPAPI_WBFMOHFPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* channel, uint8_t /*option*/ = 0)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOH) {}
  using FPAPI_SensorFPModuleBase::captureFrame;
};

class FPAPI_WBFMOSFPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOS) {}
};

// The serial classes: the two match-on-host ones differ only in frame
// capture; the option byte of the MOH class has no effect. The BIOS class
// calibrates under the caller's context.
class FPAPI_SerialMOHFPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* channel, uint8_t /*option*/ = 0)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOH) {}
  using FPAPI_SensorFPModuleBase::captureFrame;
};

class FPAPI_SerialMOH80FPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOH) {}
};

class FPAPI_SerialMOSFPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_MOS) {}
};

class FPAPI_SerialBIOSFPModule : public FPAPI_SensorFPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* channel)
      : FPAPI_SensorFPModuleBase(channel, FPSENSOR_OPS_BIOS) {}
};
