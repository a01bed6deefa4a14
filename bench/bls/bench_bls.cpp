// BLS12-381 (curve id 4) through the curve utilities, and the layers that
// dominate: hashing to G2 and the pairing. noble_ratio.sh runs this beside
// the same operations of @noble/curves and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsHashToCurve.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsPairing.h"
#include "COSAPI/DeviceIo/CommUtility/ec/BlsSignature.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"

namespace {

constexpr uint32_t kBls = COMMUTIL_CURVE_BLS12_381;

// The same key and message as the noble side (noble takes the key big-endian).
std::vector<uint8_t> Key() {
  std::vector<uint8_t> k(32);
  // The bytes repeat every seven: 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, then 0x01 again. Byte
  // 0 is 0x01 and byte 31 is 0x34 (31 % 7 = 3), both below the leading 0x73 of the group order, so
  // the key is a valid non-zero scalar in either byte order.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x11 * (i % 7) + 1);
  return k;
}
const std::vector<uint8_t> kMsg(32, 0x5a);

// The sizes are those of compressed points: 48 bytes for a public key in G1, 96 for a signature in
// G2.
struct Signed {
  uint8_t pk[48];
  uint8_t sig[96];
};

Signed MakeSigned() {
  Signed s{};
  const std::vector<uint8_t> k = Key();
  uint64_t len = sizeof s.pk;
  CommUtil_ec_private2public_ex(kBls, k.data(), k.size(), s.pk, &len);
  // The length goes in by pointer holding the buffer's size, so it must be set anew for the larger
  // signature buffer.
  len = sizeof s.sig;
  CommUtil_ec_signature_ex(kBls, k.data(), k.size(), nullptr, 0, kMsg.data(), kMsg.size(), s.sig, &len);
  return s;
}

void BM_BlsPublicKey(benchmark::State& state) {
  const std::vector<uint8_t> k = Key();
  uint8_t pk[48];
  for (auto _ : state) {
    // Set inside the loop because the call gets a pointer to it and may change it; each pass
    // starts from the full buffer size.
    uint64_t len = sizeof pk;
    if (CommUtil_ec_private2public_ex(kBls, k.data(), k.size(), pk, &len) != COMMUTIL_RET_OK) {
      state.SkipWithError("public key failed");
    }
    benchmark::DoNotOptimize(pk);
  }
}
BENCHMARK(BM_BlsPublicKey)->Unit(benchmark::kMillisecond);

void BM_BlsSign(benchmark::State& state) {
  const std::vector<uint8_t> k = Key();
  uint8_t sig[96];
  for (auto _ : state) {
    uint64_t len = sizeof sig;
    if (CommUtil_ec_signature_ex(kBls, k.data(), k.size(), nullptr, 0, kMsg.data(), kMsg.size(), sig, &len) !=
        COMMUTIL_RET_OK) {
      state.SkipWithError("sign failed");
    }
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_BlsSign)->Unit(benchmark::kMillisecond);

void BM_BlsVerify(benchmark::State& state) {
  // Key derivation and signing happen once, before the loop, so only verification is timed.
  const Signed s = MakeSigned();
  for (auto _ : state) {
    if (CommUtil_ec_verify_signature_ex(kBls, s.pk, sizeof s.pk, kMsg.data(), kMsg.size(), s.sig, sizeof s.sig) !=
        COMMUTIL_RET_OK) {
      state.SkipWithError("verify failed");
    }
  }
}
BENCHMARK(BM_BlsVerify)->Unit(benchmark::kMillisecond);

void BM_BlsHashToG2(benchmark::State& state) {
  using namespace commutil::bls;
  // Declared before the loop, so its set-up is not timed, and it outlives each point the loop
  // creates, since locals are destroyed in reverse order.
  BlsScope scope;
  for (auto _ : state) {
    // The message is the one BM_BlsSign signs, so this figure can be set against the signing time.
    // The size less one leaves the ciphersuite text's closing NUL out of the hashed domain tag.
    const G2 h =
        HashToG2(kMsg.data(), kMsg.size(), reinterpret_cast<const uint8_t*>(kCiphersuite), sizeof kCiphersuite - 1);
    benchmark::DoNotOptimize(h.z.c0.bn());
  }
}
BENCHMARK(BM_BlsHashToG2)->Unit(benchmark::kMillisecond);

void BM_BlsPairing(benchmark::State& state) {
  using namespace commutil::bls;
  BlsScope scope;
  // Fixed inputs made outside the loop, so one pass is one pairing. The BLS verification equation,
  // e(g1, sig) = e(pk, H(m)), has two, besides the hash to G2.
  const G1 p = G1Generator();
  const G2 q = G2Generator();
  for (auto _ : state) {
    const Fp12 e = Pairing(p, q);
    benchmark::DoNotOptimize(e.c0.c0.c0.bn());
  }
}
BENCHMARK(BM_BlsPairing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
