// Module frame wrap plus read-back under the SM4 link, per payload size.
#include <benchmark/benchmark.h>

#include <vector>

#include "COSAPI/protocol/CmdSet_SModule.h"

namespace {

// Each timed pass wraps one command into a frame and parses that same frame back into a reply, so
// the time covers both directions under one key, with key set-up and composing left outside the
// loop.
void BM_SealedFrameRoundTrip(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // An argument of 0 would wrap n - 1 to a huge size.
  std::vector<uint8_t> data(n - 1, 0x5A);  // command byte plus data = n
  CmdCryptParam link;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {0};
  link.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof key, iv, sizeof iv);
  CmdSet_SModule cmd;
  cmd.compose(0x5F, data.data(), data.size());
  CmdSet_SModule reply;
  reply.resetInData();
  SecureBytes frame;
  frame.reserve(n + 64);
  for (auto _ : state) {
    frame.clear();
    if (ModuleFrame_Build(&link, cmd, &frame) != VESK_RET_OK) state.SkipWithError("wrap failed");
    // One reply object serves each pass, so its length is set again before parsing.
    reply.setReplyLength(CMDSET_BUFFER_LEN);
    if (ModuleFrame_Parse(&link, frame.data(), frame.size(), &reply) != VESK_RET_OK) {
      state.SkipWithError("unwrap failed");
    }
    benchmark::DoNotOptimize(reply.status);
  }
  // Payload counts once per round trip: 1000 passes at 256 report 256000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_SealedFrameRoundTrip)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
