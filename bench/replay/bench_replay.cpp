// Host CPU per module command through the exported API with the device's
// answers replayed: the simulated mouse answers one command while it is
// recorded, then the USB double plays that answer back for every further
// command, so only the library (and the double) is timed. Each case is
// printed beside its floor, measured in the same run: the work a command
// cannot avoid (SM4-CBC of both frames under a key already scheduled, the
// CRC of both frames, one copy each way). A third pass counts what the
// command allocates and how the heap grows over 100,000 commands.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <libusb.h>

#include <algorithm>

#include "COSAPI/DeviceIo/CommUtility/CommUtilSm4Rounds.h"
#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "bench/RatioReport.h"
#include "support/fpsim/FpSim.h"

// ---- allocation count: every operator new of the process while armed ----
namespace {
std::atomic<bool> gCount{false};
std::atomic<uint64_t> gAllocs{0};
std::atomic<uint64_t> gLargest{0};

void* HookedAllocate(size_t n) {
  if (gCount.load(std::memory_order_relaxed)) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    uint64_t seen = gLargest.load(std::memory_order_relaxed);
    while (n > seen && !gLargest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  return std::malloc(n == 0 ? 1 : n);
}
// Out of line, so the compiler does not pair the free with a new it sees.
__attribute__((noinline)) void HookedRelease(void* p) noexcept { std::free(p); }
}  // namespace

// The hooks above become the program's operator new and delete.
#include "support/ReplacedNew.h"  // NOLINT(build/include_order)

namespace {

// Stands between the double and the simulator: live, recording the reads
// of one command, or replaying them after every command's first write.
class Replayer : public usbdouble::DeviceModel {
 public:
  explicit Replayer(std::shared_ptr<fpsim::Simulator> sim) : sim_(std::move(sim)) {}

  void Record() {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = Mode::kRecord;
    writes_ = 0;
    writeSizes_.clear();
    reads_.clear();
  }
  bool Replay() {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = Mode::kReplay;
    written_ = 0;
    next_ = reads_.size();
    return writes_ > 0 && !reads_.empty();
  }

  std::vector<size_t> WriteSizes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writeSizes_;
  }
  std::vector<std::vector<uint8_t>> Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (mode_ == Mode::kReplay) {
        if (written_++ % writes_ == 0) next_ = 0;  // a new command: its answer is ready
        return 0;
      }
      if (mode_ == Mode::kRecord) {
        ++writes_;
        writeSizes_.push_back(len);
      }
    }
    return sim_->Write(endpoint, data, len);
  }

  int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (mode_ == Mode::kReplay) {
        if (next_ >= reads_.size()) return 0;
        *out = reads_[next_++];
        return 1;
      }
    }
    const int r = sim_->Read(endpoint, maxLen, out);
    std::lock_guard<std::mutex> lock(mu_);
    if (r == 1 && mode_ == Mode::kRecord) reads_.push_back(*out);
    return r;
  }

 private:
  enum class Mode { kLive, kRecord, kReplay };
  std::shared_ptr<fpsim::Simulator> sim_;
  std::mutex mu_;
  Mode mode_ = Mode::kLive;
  size_t writes_ = 0;
  std::vector<size_t> writeSizes_;
  std::vector<std::vector<uint8_t>> reads_;
  size_t written_ = 0;
  size_t next_ = 0;
};

// A connected mouse whose answer to one FIDO command of `bytes` bytes is
// recorded and then replayed.
class Session {
 public:
  Session(bool hid, bool secured, size_t bytes) : command_(bytes, 0x42), reply_(bytes + 4096) {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(hid ? fpsim::kHidModule : fpsim::kBulkModule);
    if (!secured) sim_->SetInfo(fpsim::ModuleInfo::WithoutSecuredLink());
    replayer_ = std::make_shared<Replayer>(sim_);
    usbdouble::PlugDevice(sim_->Spec(), replayer_);
    std::vector<VESK_FingerDev_DevRecord> list(4);
    uint64_t count = list.size();
    if (VESK_FingerDev_EnumDevice(nullptr, list.data(), &count) != 0 || count != 1) return;
    if (VESK_FingerDev_Connect(&list[0], nullptr, &handle_) != 0) {
      handle_ = nullptr;
      return;
    }
    if (sim_->LinkEncrypted() != secured) return;
    replayer_->Record();
    if (!Send()) return;
    recordedLen_ = replyLen_;
    ready_ = replayer_->Replay() && Send() && replyLen_ == recordedLen_;
  }
  ~Session() {
    if (handle_ != nullptr) VESK_FingerDev_DisConnect(handle_, nullptr);
    usbdouble::ResetAll();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return ready_; }
  Replayer& replayer() { return *replayer_; }
  size_t replyLength() const { return recordedLen_; }
  bool Send() {
    // The double keeps a trace of every call; empty it now and then so that
    // neither its growth nor its memory is counted as the library's.
    if ((++sent_ & 63) == 0) usbdouble::ClearTrace();
    replyLen_ = reply_.size();
    return VESK_FingerDev_SendFidoCommand(handle_, nullptr, command_.data(), command_.size(), reply_.data(),
                                          &replyLen_) == 0;
  }

 private:
  std::shared_ptr<fpsim::Simulator> sim_;
  std::shared_ptr<Replayer> replayer_;
  VESK_FingerDev_Handle* handle_ = nullptr;
  std::vector<uint8_t> command_, reply_;
  uint64_t replyLen_ = 0;
  uint64_t recordedLen_ = 0;
  uint64_t sent_ = 0;
  bool ready_ = false;
};

bool Hid(const benchmark::State& s) { return s.range(0) != 0; }
bool Secured(const benchmark::State& s) { return s.range(1) != 0; }
size_t Bytes(const benchmark::State& s) { return static_cast<size_t>(s.range(2)); }

void BM_Command(benchmark::State& state) {
  Session s(Hid(state), Secured(state), Bytes(state));
  if (!s.ready()) {
    state.SkipWithError("recording the simulated mouse's answer failed");
    return;
  }
  for (auto _ : state) {
    if (!s.Send()) {
      state.SkipWithError("replayed command failed");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(s.replyLength());
}

// The unavoidable work of the same command: the command frame's payload
// (command byte and data, PKCS#7 padded under the link) encrypted with
// round keys already scheduled and its CRC taken, the answer's CRC taken
// and its payload (status byte and data) decrypted, one copy each way.
void BM_Floor(benchmark::State& state) {
  const bool secured = Secured(state);
  const size_t body = 1 + Bytes(state);  // command byte and data; the echo answers as much
  const size_t payload = secured ? 16 * (body / 16 + 1) : body;
  std::vector<uint8_t> plainOut(body, 0x42), frameOut(payload), wire(payload), frameIn(payload), plainIn(payload),
      reply(body);
  uint32_t rk[32];
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t iv[16] = {0};
  commutil::sm4::SetKey(key, rk);
  auto cbcEncrypt = [&](const uint8_t* in, size_t n, uint8_t* out) {
    uint8_t chain[16], block[16];
    std::memcpy(chain, iv, 16);
    for (size_t i = 0; i <= n / 16 * 16; i += 16, out += 16) {
      const size_t take = i + 16 <= n ? 16 : n - i;
      for (size_t j = 0; j < 16; ++j) block[j] = chain[j] ^ (j < take ? in[i + j] : static_cast<uint8_t>(16 - take));
      commutil::sm4::Crypt(block, out, rk, 0, 1);
      std::memcpy(chain, out, 16);
    }
  };
  auto cbcDecrypt = [&](const uint8_t* in, size_t n, uint8_t* out) {
    const uint8_t* chain = iv;
    for (size_t i = 0; i < n; i += 16) {
      uint8_t block[16];
      commutil::sm4::Crypt(in + i, block, rk, 31, -1);
      for (size_t j = 0; j < 16; ++j) out[i + j] = block[j] ^ chain[j];
      chain = in + i;
    }
  };
  if (secured) cbcEncrypt(plainOut.data(), body, frameIn.data());  // an answer to take apart
  if (!secured) frameIn = plainOut;
  uint16_t crc = 0;
  for (auto _ : state) {
    if (secured) {
      cbcEncrypt(plainOut.data(), body, frameOut.data());
    } else {
      std::memcpy(frameOut.data(), plainOut.data(), body);
    }
    crc ^= ModuleFrame_Crc16(frameOut.data(), payload);
    std::memcpy(wire.data(), frameOut.data(), payload);  // to the transfer
    crc ^= ModuleFrame_Crc16(frameIn.data(), payload);
    if (secured) {
      cbcDecrypt(frameIn.data(), payload, plainIn.data());
      std::memcpy(reply.data(), plainIn.data() + 1, body - 1);  // to the caller
    } else {
      std::memcpy(reply.data(), frameIn.data() + 1, body - 1);
    }
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(wire.data());
    benchmark::DoNotOptimize(reply.data());
    benchmark::ClobberMemory();
  }
}

// The USB double's own share: the same transfers as one command (write
// sizes and replayed answer packets as recorded) made straight through
// libusb on a second device whose model only hands back those packets.
// Floor plus this is what the library can at best cost on the double.
class Canned : public usbdouble::DeviceModel {
 public:
  explicit Canned(std::vector<std::vector<uint8_t>> reads) : reads_(std::move(reads)) {}
  int Write(uint8_t, const uint8_t*, size_t) override { return 0; }
  int Read(uint8_t, size_t, std::vector<uint8_t>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    *out = reads_[next_++ % reads_.size()];
    return 1;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> reads_;
  size_t next_ = 0;
};

void BM_DoubleTransfers(benchmark::State& state) {
  Session s(Hid(state), Secured(state), Bytes(state));
  if (!s.ready()) {
    state.SkipWithError("recording the simulated mouse's answer failed");
    return;
  }
  const std::vector<size_t> writes = s.replayer().WriteSizes();
  const std::vector<std::vector<uint8_t>> reads = s.replayer().Reads();
  usbdouble::DeviceSpec spec;
  spec.bus = 2;
  spec.address = 9;
  spec.vendorId = 0x1D6B;
  spec.productId = 0x7FFE;
  spec.interfaceClass = Hid(state) ? 3 : 0xFF;
  usbdouble::PlugDevice(spec, std::make_shared<Canned>(reads));
  libusb_context* ctx = nullptr;
  libusb_device_handle* h = nullptr;
  if (libusb_init(&ctx) != 0 || (h = libusb_open_device_with_vid_pid(ctx, spec.vendorId, spec.productId)) == nullptr) {
    if (ctx != nullptr) libusb_exit(ctx);
    state.SkipWithError("second device not reachable");
    return;
  }
  std::vector<uint8_t> out(65536, 0x42), in(65536);
  uint64_t n = 0;
  for (auto _ : state) {
    int done = 0;
    for (size_t w : writes) libusb_bulk_transfer(h, spec.endpointOut, out.data(), static_cast<int>(w), &done, 1000);
    for (const auto& r : reads) {
      libusb_bulk_transfer(h, spec.endpointIn, in.data(), static_cast<int>(std::max<size_t>(r.size(), 64)), &done,
                           1000);
    }
    if ((++n & 63) == 0) usbdouble::ClearTrace();
  }
  state.counters["transfers"] = static_cast<double>(writes.size() + reads.size());
  libusb_close(h);
  libusb_exit(ctx);
}

// 100,000 replayed commands: operator new calls per command, the largest
// block asked for, and how far the heap grew (glibc's arena top).
void BM_Allocations(benchmark::State& state) {
  Session s(Hid(state), Secured(state), Bytes(state));
  if (!s.ready()) {
    state.SkipWithError("recording the simulated mouse's answer failed");
    return;
  }
  for (int i = 0; i < 1000; ++i) s.Send();  // settle caches and pools
  const size_t before = mallinfo2().arena;
  gAllocs = 0;
  gLargest = 0;
  gCount = true;
  uint64_t commands = 0;
  for (auto _ : state) {
    if (!s.Send()) {
      state.SkipWithError("replayed command failed");
      break;
    }
    ++commands;
  }
  gCount = false;
  const size_t after = mallinfo2().arena;
  state.counters["allocs_per_cmd"] = commands ? static_cast<double>(gAllocs) / static_cast<double>(commands) : 0;
  state.counters["largest_alloc"] = static_cast<double>(gLargest.load());
  state.counters["frame_bytes"] = static_cast<double>(10 + (Secured(state) ? 16 * ((1 + Bytes(state)) / 16 + 1)
                                                                           : 1 + Bytes(state)));
  state.counters["heap_growth"] = static_cast<double>(after > before ? after - before : 0);
}

constexpr int64_t kSizes[] = {64, 1024};

std::vector<benchratio::Goal> Register() {
  std::vector<benchratio::Goal> goals;
  for (int hid = 0; hid <= 1; ++hid) {
    for (int secured = 0; secured <= 1; ++secured) {
      for (int64_t bytes : kSizes) {
        const std::string args = "/hid:" + std::to_string(hid) + "/secured:" + std::to_string(secured) +
                                 "/bytes:" + std::to_string(bytes);
        double maxRatio = 0, maxNs = 0;
        if (secured && bytes == 1024) {
          maxRatio = 1.15;
          maxNs = 20000;
        } else if (!secured && bytes == 64) {
          maxNs = 1000;
        }
        goals.push_back({"BM_Command" + args + "/process_time", "BM_Floor" + args, maxRatio, maxNs});
        goals.push_back({"BM_Command" + args + "/process_time",
                         "BM_Floor" + args + "+BM_DoubleTransfers" + args + "/process_time", maxRatio, 0});
      }
    }
  }
  return goals;
}

}  // namespace

BENCHMARK(BM_Command)
    ->ArgNames({"hid", "secured", "bytes"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)
    ->ArgNames({"hid", "secured", "bytes"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleTransfers)
    ->ArgNames({"hid", "secured", "bytes"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Allocations)
    ->ArgNames({"hid", "secured", "bytes"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}})
    ->Iterations(100000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return benchratio::Main(argc, argv, Register()); }
