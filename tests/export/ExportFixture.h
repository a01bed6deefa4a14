// The simulated mouse on the USB double, opened through the exported
// functions only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "support/fpsim/FpSim.h"

namespace exporttest {

using Bytes = std::vector<uint8_t>;

struct Family {
  uint16_t productId;
  int32_t publicType;
  const char* name;
};
constexpr Family kWbf{fpsim::kBulkModule, 1, "WBF"};
constexpr Family kHid{fpsim::kHidModule, 3, "HID"};

// Plugs a simulator and lists the devices through the exported API.
std::vector<VESK_FingerDev_DevRecord> PlugAndEnumerate(const std::shared_ptr<fpsim::Simulator>& sim);

// Commands the simulator received from `from` on.
std::vector<int> Commands(const fpsim::Simulator& sim, size_t from = 0);

// The 32 self-data bytes of every verification in these tests.
Bytes SelfData();

class ExportTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs the module with `info` and connects it; the link key goes in
  // when the module's features ask for it.
  void Open(const fpsim::ModuleInfo& info = fpsim::ModuleInfo());

  // Enrols `finger` at `index` under `name` through the exported calls;
  // the final code, the good presses counted and the result record.
  long Enroll(uint64_t index, const char* name, uint32_t finger, int* good = nullptr,
              VESK_FingerDev_FPRecord* result = nullptr);
  // Starts a verification and polls it to its end with `finger` pressed.
  long Verify(VESK_FingerDev_VerifyFPMessage* msg, uint32_t finger, VESK_FingerDev_VerifyFPResult* first);
  // Index and name of every template, in the module's order.
  std::vector<std::pair<uint64_t, std::string>> List();

  std::shared_ptr<fpsim::Simulator> sim_;
  VESK_FingerDev_Handle* handle_ = nullptr;
};

std::string FamilyName(const ::testing::TestParamInfo<Family>& p);

}  // namespace exporttest
