// Host cost of one Register and one Sign exchange in the command codec:
// encoding the command and decoding the authenticator's answer.
#include <benchmark/benchmark.h>

#include <vector>

#include "authcmd/AuthCmdVectors.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"

namespace {

using asmcore::AKProcessor;
using asmcore::TLVCommandEncoder;
namespace v = authcmd_vectors;

// The fixed values give each run the same bytes to encode. signRequest builds on this set, so a
// change to a field here changes both benchmarks.
AKProcessor::AKRequestParams registerRequest() {
  AKProcessor::AKRequestParams p;
  p.command = 0x3402;
  p.appID = v::Str("https://uaf.example.com/app-id.json");
  p.finalChallengeHash.assign(32, 0x5A);
  p.username = v::Str("alice");
  p.attestationType = 0x3E08;
  p.khAccessToken.assign(32, 0x11);
  return p;
}

// Only the command and the key ID differ from the Register request; the user name and attestation
// type set there stay in the parameters handed to the encoder.
AKProcessor::AKRequestParams signRequest() {
  AKProcessor::AKRequestParams p = registerRequest();
  p.command = 0x3403;
  p.keyID.assign(32, 0x22);
  return p;
}

// Answers the size of a real one: a 1 KiB assertion.
v::Bytes registerAnswer() {
  // The values nested here hold 9 + 32 + 65 = 106 bytes; with the 72 and 800 bytes added below
  // they make 978, and the tags and lengths bring the assertion to about 1 KiB.
  const v::Bytes krd = v::El(0x3E03, v::Cat({v::El(0x2E0B, v::Str("7E21#0C4B")), v::El(0x2E09, v::Bytes(32, 0x22)),
                                           v::El(0x2E0E, v::Bytes(65, 0x04))}));
  const v::Bytes assertion = v::El(0x3E01, v::Cat({krd, v::El(0x2E06, v::Bytes(72, 0x30)),
                                                  v::El(0x2E05, v::Bytes(800, 0x55))}));
  return v::El(0x3602, v::Cat({v::kStatusOk, v::El(0x280F, assertion)}));
}

// Much smaller than the Register answer: 120 + 72 = 192 value bytes and no 800-byte element, so
// the two benchmarks' decode times are not directly comparable.
v::Bytes signAnswer() {
  const v::Bytes assertion = v::El(0x3E02, v::Cat({v::El(0x3E04, v::Bytes(120, 0x33)), v::El(0x2E06, v::Bytes(72, 0x30))}));
  return v::El(0x3603, v::Cat({v::kStatusOk, v::El(0x280F, assertion)}));
}

void exchange(benchmark::State& state, const AKProcessor::AKRequestParams& request, const v::Bytes& answer) {
  TLVCommandEncoder codec;
  std::vector<unsigned char> command;
  // Reserved once before timing; clear() keeps the capacity, so the loop does not pay for a new
  // buffer on each pass.
  command.reserve(TLVCommandEncoder::kCommandBufferSize);
  for (auto _ : state) {
    command.clear();
    codec.encode(request, command);
    // A fresh response on each pass keeps fields of the previous decode out, and puts its
    // construction and release into the measured time.
    AKProcessor::AKResponseParams response;
    codec.decode(request.command, answer, response);
    benchmark::DoNotOptimize(response.assertion.data());
    benchmark::DoNotOptimize(command.data());
  }
}

// Request and answer are built as arguments, before the timed loop starts, so their cost stays out
// of the figure.
void BM_RegisterExchange(benchmark::State& state) { exchange(state, registerRequest(), registerAnswer()); }
void BM_SignExchange(benchmark::State& state) { exchange(state, signRequest(), signAnswer()); }

}  // namespace

BENCHMARK(BM_RegisterExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignExchange)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
