// Base of the fixtures on the simulated mouse: the simulator (plugged by the
// derived fixture), and the steps and questions their tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fpsim/FpSim.h"

namespace fpsim {

class SimFixture : public ::testing::Test {
 protected:
  static constexpr int kPollCommand = 0xF1;  // the module is asked for a finger

  // A template of `finger` at `index` named `name`, as if enrolled earlier.
  void Store(uint16_t index, uint32_t finger, const std::string& name) {
    sim_->StoreTemplate(index, finger);
    sim_->SetTemplateName(index, name);
  }
  // Events of an enrolment of `finger` after its one-touch duplicate check.
  void QueueEnrollment(uint32_t finger) {
    sim_->Touch(finger);  // the duplicate check: no enrolled finger matches
    sim_->Lift();
    for (int i = 0; i < 5; ++i) sim_->Press(finger);
  }
  // (index, name) of every template on the simulator.
  std::vector<std::pair<uint16_t, std::string>> Templates() const {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const auto& t : sim_->Templates()) {
      if (!t.data.empty()) out.emplace_back(t.index, t.name);
    }
    return out;
  }
  // `command` was sent since the command log held `from` entries.
  bool Sent(int command, size_t from = 0) const {
    if (!sim_) return false;
    const auto log = sim_->CommandLog();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].command == command) return true;
    }
    return false;
  }
  size_t LogSize() const { return sim_ ? sim_->CommandLog().size() : 0; }
  // Waits until the simulator has seen a poll after `from`; false after 10 s.
  bool WaitForPoll(size_t from) const {
    for (int i = 0; i < 1000; ++i) {
      if (Sent(kPollCommand, from)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<Simulator> sim_;
};

}  // namespace fpsim
