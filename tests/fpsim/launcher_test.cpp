// The launcher: an unmodified program (our probe, on the exported device
// API only) runs against the simulated mouse, while this test drives the
// finger and reads the authenticator's log over the control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "HostSide.h"
#include "support/TempFiles.h"
#include "support/fpsim/FpSim.h"
#include "vesk_module_constants.h"

namespace {

constexpr int kStartMs = 30000;  // a sanitized child starts slowly

// Asks `line` until the answer holds `want` or the time is up.
bool WaitForAnswer(const std::string& socket, const std::string& line, const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fpsim::SendControl(socket, line, 2000).find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs the probe under the launcher on `product`; the test plays the user.
void RunProbe(const std::string& product) {
  const vesktest::TempDir dir("fpsim-test");
  const std::string socket = dir.File("ctl.sock");
  int exitCode = -2;
  std::thread child([&] {
    exitCode = hostside::Run(
        {FPSIM_RUN_PATH, "--socket", socket, "--product", product, "--", FPSIM_PROBE_PATH}, 90000);
  });
  EXPECT_EQ(fpsim::SendControl(socket, "ping", kStartMs), "ok");
  EXPECT_EQ(fpsim::SendControl(socket, "store 12 7"), "ok");
  EXPECT_EQ(fpsim::SendControl(socket, "uaf config require-match"), "ok");
  // The probe has asked GetInfo and waits for a finger.
  EXPECT_TRUE(WaitForAnswer(socket, "uaf log", "3401/0000"));
  EXPECT_EQ(fpsim::SendControl(socket, "press 7"), "ok");
  child.join();
  // 0: the finger matched and the registration, which needed the verified
  // self data as its final challenge hash, succeeded.
  EXPECT_EQ(exitCode, 0) << product;
}

TEST(FpSimLauncher, ProgramSeesTheMouseAndTheTestDrivesIt) {
  // The probe's connection sets up the secured link with the build's keys.
  if (vesk_module_constants::test_set[0] != 1) GTEST_SKIP() << "vendor constants";
  RunProbe("1008");
  RunProbe("0f23");  // the HID module
}

TEST(FpSimLauncher, RefusesAMissingProgram) {
  EXPECT_EQ(hostside::Run({FPSIM_RUN_PATH}), 2);
  EXPECT_EQ(hostside::Run({FPSIM_RUN_PATH, "--colour", "x", "prog"}), 2);
  EXPECT_EQ(hostside::Run({FPSIM_RUN_PATH, "--", "/nonexistent/program"}), 127);
}

}  // namespace
