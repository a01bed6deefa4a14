// Throughput of the library's own SM3, SM4 (ECB, CBC), SHA-256 and AES-256
// beside OpenSSL's EVP on the same input, for 16 B, 1 KiB and 64 KiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/Aes256.h"
#include "utils/Sha256.h"
#include "utils/Sm3.h"
#include "utils/Sm4.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Run = std::function<void(const Bytes& in, Bytes& out)>;

Bytes Random(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

const Bytes kKey = Random(32);
const Bytes kIv = Random(16);

void Measure(benchmark::State& state, const Run& run) {
  const Bytes in = Random(static_cast<size_t>(state.range(0)));
  Bytes out(in.size() + 64);
  for (auto _ : state) {
    run(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

Run EvpDigest(const EVP_MD* md) {
  return [md](const Bytes& in, Bytes& out) { EVP_Digest(in.data(), in.size(), out.data(), nullptr, md, nullptr); };
}

Run EvpCipher(const EVP_CIPHER* cipher) {
  return [cipher](const Bytes& in, Bytes& out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey.data(), kIv.data());
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2);
  };
}

struct Pair {
  const char* name;
  Run ours;
  Run evp;
};

const Pair kPairs[] = {
    {"SM3", [](const Bytes& in, Bytes& out) { sm3(in.data(), static_cast<int>(in.size()), out.data()); },
     EvpDigest(EVP_sm3())},
    {"SHA256",
     [](const Bytes& in, Bytes& out) {
       VKSHA256state_st c;
       VK_SHA256_Init(&c);
       VK_SHA256_Update(&c, in.data(), static_cast<unsigned>(in.size()));
       VK_SHA256_Final(&c, out.data());
     },
     EvpDigest(EVP_sha256())},
    {"SM4_ECB",
     [](const Bytes& in, Bytes& out) {
       sm4_ecb_encrypt(in.data(), out.data(), static_cast<unsigned>(in.size()), kKey.data(), 1);
     },
     EvpCipher(EVP_sm4_ecb())},
    {"SM4_CBC",
     [](const Bytes& in, Bytes& out) {
       sm4_cbc_encrypt(in.data(), out.data(), static_cast<unsigned>(in.size()), kKey.data(), kIv.data(), 1);
     },
     EvpCipher(EVP_sm4_cbc())},
    {"AES256_ECB",
     [](const Bytes& in, Bytes& out) {
       aes256_context ctx;
       aes256_init(&ctx, kKey.data());
       for (size_t i = 0; i + 16 <= in.size(); i += 16) {
         std::copy(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i) + 16, out.begin() + static_cast<long>(i));
         aes256_encrypt_ecb(&ctx, out.data() + i);
       }
       aes256_done(&ctx);
     },
     EvpCipher(EVP_aes_256_ecb())},
};

const int kRegistered = [] {
  for (const auto& p : kPairs) {
    for (const auto* which : {"ours", "evp"}) {
      const Run run = std::string(which) == "ours" ? p.ours : p.evp;
      benchmark::RegisterBenchmark((std::string(p.name) + "/" + which).c_str(),
                                   [run](benchmark::State& s) { Measure(s, run); })
          ->Arg(16)
          ->Arg(1024)
          ->Arg(65536);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
