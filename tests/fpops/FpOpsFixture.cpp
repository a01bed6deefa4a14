#include "FpOpsFixture.h"

namespace fpops {

DeviceIo_Handle* PlugAndConnect(const std::shared_ptr<fpsim::Simulator>& sim, int32_t devType,
                                std::string* name) {
  fpsim::AttachToUsbDouble(sim, 1, 1);
  std::vector<DeviceIo_DevRecord> recs(64);
  uint64_t count = recs.size();
  if (DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count) != DEV_RET_OK) return nullptr;
  for (uint64_t i = 0; i < count && i < recs.size(); ++i) {
    if (recs[i].devType != devType) continue;
    DeviceIo_Handle* handle = nullptr;
    if (DeviceIo_Connect_Ex(&recs[i], nullptr, &handle) != DEV_RET_OK) return nullptr;
    *name = recs[i].name;
    return handle;
  }
  return nullptr;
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
