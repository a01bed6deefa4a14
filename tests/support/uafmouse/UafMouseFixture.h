// Base fixture of the end-to-end tests on the real libuafcore: the
// simulated mouse with its UAF authenticator on the USB double, one finger
// enrolled at index 10 ("index"), the library's cancel flag cleared and no
// daily log files. Derived fixtures start their front end after SetUp and
// stop it before TearDown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "support/fpsim/FpSim.h"
#include "support/fpsim/SimFixture.h"
#include "support/fpsim/UafAuthenticator.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Log.h"

namespace uafmouse {

class UafMouseTest : public fpsim::SimFixture {
 protected:
  static constexpr uint32_t kFinger = 7;  // the enrolled finger

  void SetUp() override {
    LOGTAG = 0;
    usbdouble::ResetAll();
    BeginOperation();
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
    uaf_ = std::make_shared<fpsim::UafAuthenticator>();
    sim_->SetFidoHandler(uaf_);
    fpsim::AttachToUsbDouble(sim_);
    Store(10, kFinger, "index");
  }
  void TearDown() override { usbdouble::ResetAll(); }

  // Waits until `done` holds; false after 10 s.
  template <class F>
  static bool WaitFor(F&& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The device has been asked for a finger since the command log held `from` entries.
  bool Polled(size_t from) const { return Sent(kPollCommand, from); }

  std::shared_ptr<fpsim::UafAuthenticator> uaf_;
};

}  // namespace uafmouse
