// Fixture of the exported API's tests: the simulated mouse on the USB
// double for the fingerprint side, a scripted ASM for the operations that
// go through it, and the library set up as the daemon does (VkFpFuncInit).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fpsim/FpSim.h"
#include "support/fpsim/SimFixture.h"
#include "uafcore/client/VkFp.h"

namespace vkfptest {

// Module commands the tests look for in the simulator's log.
constexpr int kCmdEnroll = 0x31;
constexpr int kCmdVerifyRange = 0x32;
constexpr int kCmdPoll = 0xF1;
constexpr int kCmdDelete = 0x0C;

constexpr uint32_t kFinger = 7;
constexpr uint32_t kOtherFinger = 8;

// A successful ASM answer carrying `data` as its "responseData".
std::string AsmAnswer(const std::string& data);
std::string AsmStatus(int status);

class VkFpTest : public fpsim::SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a simulated mouse (before or after VkFpFuncInit).
  void Plug(const fpsim::ModuleInfo& info = fpsim::ModuleInfo());
  static int Enroll(const std::string& alias) { return VkFpEnroll(alias.data(), static_cast<int>(alias.size())); }

  // The requests the scripted ASM received.
  static const std::vector<std::string>& AsmRequests();
  static void ScriptAsm(std::vector<std::string> answers);
};

}  // namespace vkfptest
