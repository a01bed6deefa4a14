// Module self-tests: the SM4 and SM2 self-tests and the validity check, the
// same three module commands on every module channel. One body per channel
// kind; the named classes differ only in their channel and in whether the
// validity check waits for the module's feature flags to announce it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/interfaces/TestAPI.h"

constexpr uint8_t FPMODULE_CMD_SELF_TEST = 0xFE;
constexpr uint8_t FPMODULE_CMD_CHECK_VALID = 0x08;
constexpr uint8_t FPMODULE_SELF_TEST_SM2 = 0x00;
constexpr uint8_t FPMODULE_SELF_TEST_SM4_NONZERO = 0x01;  // caller's mode byte not 0
constexpr uint8_t FPMODULE_SELF_TEST_SM4_ZERO = 0x02;     // caller's mode byte 0

// Whether checkDeviceValid asks the module only when its feature record
// says it supports the check (HID, WBF, serial), or always (Kestrin).
enum class FPModuleValidityGate { kFeatureFlag, kAlways };

template <typename Channel>
class TestAPI_FPModuleBase : public TestAPI {
 public:
  VeskRet testSM4(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode) override;
  VeskRet testSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* output,
                  size_t* length) override;
  VeskRet checkDeviceValid(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;

  Channel* channel() const { return m_exchange.channel(); }

 protected:
  TestAPI_FPModuleBase(Channel* channel, FPModuleValidityGate gate)
      : m_exchange(channel), m_gate(gate) {}

  // The step a channel kind may do its own way: one command out, its status
  // mapped, the reply data kept in `reply` when given. `validityCheck` marks
  // the 0x08 exchange (a serial module answers it under a short wait).
  virtual VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                           const uint8_t* data, size_t length, CmdSet_SModule* reply,
                           bool validityCheck);

  // The channel's feature record allows the validity check.
  bool validityCheckAnnounced() const;

  const FPModuleExchange<Channel>& moduleExchange() const { return m_exchange; }

 private:
  FPModuleExchange<Channel> m_exchange;
  FPModuleValidityGate m_gate;
};

extern template class TestAPI_FPModuleBase<BaseAPIEx_WBFKey>;
extern template class TestAPI_FPModuleBase<BaseAPIEx_HIDKey>;
extern template class TestAPI_FPModuleBase<BaseAPIEx_KestrinModule>;
extern template class TestAPI_FPModuleBase<BaseAPIEx_SerialFPModule>;

class TestAPI_HIDFPModule : public TestAPI_FPModuleBase<BaseAPIEx_HIDKey> {
 public:
  explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey* channel)
      : TestAPI_FPModuleBase(channel, FPModuleValidityGate::kFeatureFlag) {}
};

class TestAPI_WBFFPModule : public TestAPI_FPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey* channel)
      : TestAPI_FPModuleBase(channel, FPModuleValidityGate::kFeatureFlag) {}
};

// Commands go through the serial channel's repeating exchange; the
// validity check waits 300 ms at most, so a module that does not know the
// command does not hold the caller.
constexpr uint64_t FPMODULE_SERIAL_CHECK_VALID_MS = 300;

class TestAPI_SerialFPModule : public TestAPI_FPModuleBase<BaseAPIEx_SerialFPModule> {
 public:
  explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* channel)
      : TestAPI_FPModuleBase(channel, FPModuleValidityGate::kFeatureFlag) {}

 protected:
  VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command, const uint8_t* data,
                   size_t length, CmdSet_SModule* reply, bool validityCheck) override;
};
