#include <mutex>

#include "support/fpsim/FpSim.h"

namespace fpsim {

int AttachToUsbDouble(const std::shared_ptr<Simulator>& sim, uint8_t bus, uint8_t address) {
  struct Slot {
    std::mutex mu;
    int id = -1;
  };
  auto slot = std::make_shared<Slot>();
  const usbdouble::DeviceSpec spec = sim->Spec(bus, address);
  slot->id = usbdouble::PlugDevice(spec, sim);
  // Weak: the simulator owns this handler, the double owns the simulator
  // only while it is plugged in.
  std::weak_ptr<Simulator> weak = sim;
  sim->SetPlugHandler([slot, spec, weak](bool plugIn) {
    std::lock_guard<std::mutex> lock(slot->mu);
    if (plugIn && slot->id < 0) {
      if (auto s = weak.lock()) slot->id = usbdouble::PlugDevice(spec, s);
    } else if (!plugIn && slot->id >= 0) {
      usbdouble::UnplugDevice(slot->id);
      slot->id = -1;
    }
  });
  return slot->id;
}

}  // namespace fpsim
