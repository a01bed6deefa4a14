// Host CPU time per exported call against the simulated mouse: a FIDO
// tunnel round trip and a device-information read, on plain frames and
// under the secured link. The simulator runs in this process, so its share
// of the work is in the figures too.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "support/fpsim/FpSim.h"

namespace {

// One connected simulator per benchmark run.
class Session {
 public:
  Session(uint16_t productId, bool secured) {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(productId);
    if (!secured) sim_->SetInfo(fpsim::ModuleInfo::WithoutSecuredLink());
    fpsim::AttachToUsbDouble(sim_);
    std::vector<VESK_FingerDev_DevRecord> list(4);
    uint64_t count = list.size();
    if (VESK_FingerDev_EnumDevice(nullptr, list.data(), &count) != 0 || count != 1) return;
    if (VESK_FingerDev_Connect(&list[0], nullptr, &handle_) != 0) handle_ = nullptr;
  }
  ~Session() {
    if (handle_ != nullptr) VESK_FingerDev_DisConnect(handle_, nullptr);
    usbdouble::ResetAll();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  VESK_FingerDev_Handle* handle() const { return handle_; }
  bool encrypted() const { return sim_->LinkEncrypted(); }

 private:
  std::shared_ptr<fpsim::Simulator> sim_;
  VESK_FingerDev_Handle* handle_ = nullptr;
};

uint16_t Product(const benchmark::State& state) {
  return state.range(0) == 0 ? fpsim::kBulkModule : fpsim::kHidModule;
}

bool Ready(benchmark::State& state, const Session& s) {
  if (s.handle() == nullptr) {
    state.SkipWithError("simulated mouse not reachable");
    return false;
  }
  if (s.encrypted() != (state.range(1) != 0)) {
    state.SkipWithError("link state not as asked");
    return false;
  }
  return true;
}

void BM_FidoRoundTrip(benchmark::State& state) {
  Session s(Product(state), state.range(1) != 0);
  if (!Ready(state, s)) return;
  std::vector<uint8_t> command(static_cast<size_t>(state.range(2)), 0x42);
  std::vector<uint8_t> reply(4096);
  for (auto _ : state) {
    uint64_t len = reply.size();
    if (VESK_FingerDev_SendFidoCommand(s.handle(), nullptr, command.data(), command.size(), reply.data(), &len) !=
        0) {
      state.SkipWithError("tunnel failed");
      break;
    }
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(2) * 2);
}

void BM_DeviceInfo(benchmark::State& state) {
  Session s(Product(state), state.range(1) != 0);
  if (!Ready(state, s)) return;
  VESK_FingerDev_DevInfo info{};
  for (auto _ : state) {
    if (VESK_FingerDev_GetDeviceInfo(s.handle(), nullptr, &info) != 0) {
      state.SkipWithError("information read failed");
      break;
    }
    benchmark::DoNotOptimize(info.templateCapacity);
  }
}

}  // namespace

// Arguments: channel (0 WBF, 1 HID), secured link, FIDO command bytes.
BENCHMARK(BM_FidoRoundTrip)
    ->ArgNames({"hid", "secured", "bytes"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceInfo)
    ->ArgNames({"hid", "secured"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
