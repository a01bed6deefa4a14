/*
 * Gives the tests a connected simulated device, a context whose time-out is switched on, and the
 * simulator's log reduced to command codes; the simulator must be attached before the connect
 * looks for it.
 */
#include "FpOpsFixture.h"

#include "support/ConnectFirst.h"

namespace fpops {

DeviceIo_Handle* PlugAndConnect(const std::shared_ptr<fpsim::Simulator>& sim, int32_t devType,
                                std::string* name) {
  fpsim::AttachToUsbDouble(sim, 1, 1);
  return vesktest::ConnectFirst(devType, name);
}

_cosDeviceContext BoundedContext(uint64_t ms) {
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = ms;
  return ctx;
}

std::vector<int> Commands(const fpsim::Simulator& sim) {
  std::vector<int> out;
  for (const fpsim::LogEntry& e : sim.CommandLog()) out.push_back(e.command);
  return out;
}

}  // namespace fpops
