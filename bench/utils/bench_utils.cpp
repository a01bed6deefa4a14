// Throughput of the library's own primitives beside OpenSSL's EVP on the
// same input, for 16 B, 1 KiB and 64 KiB, with the ratios printed after the
// run. The goal is 1.2x of EVP at 1 KiB and 64 KiB wherever the interface
// lets a primitive hand the whole input to one call; the streaming digest
// contexts (their layout is fixed) and the block-at-a-time AES are shown
// beside EVP and, for AES, held to EVP driven the same way.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtilKeccak.h"
#include "bench/RatioReport.h"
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

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Run EvpDigest(const EVP_MD* md) {
  return [md](const Bytes& in, Bytes& out) { EVP_Digest(in.data(), in.size(), out.data(), nullptr, md, nullptr); };
}

// A fresh context per call, as a function taking the raw key must do.
Run EvpCipher(const EVP_CIPHER* cipher) {
  return [cipher](const Bytes& in, Bytes& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey.data(), kIv.data());
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2);
  };
}

// One key set-up per call and then one EVP call per 16-byte block: what a
// block-at-a-time interface can at best do through EVP.
Run EvpPerBlock(const EVP_CIPHER* cipher) {
  return [cipher](const Bytes& in, Bytes& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0;
    for (size_t i = 0; i + 16 <= in.size(); i += 16) {  // in place, as the block interface works
      std::copy(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i) + 16,
                out.begin() + static_cast<long>(i));
      EVP_EncryptUpdate(ctx.get(), out.data() + i, &n, out.data() + i, 16);
    }
  };
}

struct Pair {
  const char* name;
  Run ours;
  Run evp;
  bool heldToGoal;  // the interface takes the whole input in one call
};

std::vector<Pair> Pairs() {
  return {
      {"SM3", [](const Bytes& in, Bytes& out) { sm3(in.data(), static_cast<int>(in.size()), out.data()); },
       EvpDigest(EVP_sm3()), true},
      {"SM3_context",
       [](const Bytes& in, Bytes& out) {
         SM3state_st c;
         SM3_Init(&c);
         SM3_Update(&c, in.data(), static_cast<int>(in.size()));
         SM3_Final(out.data(), &c);
       },
       EvpDigest(EVP_sm3()), false},
      {"HMAC_SM3",
       [](const Bytes& in, Bytes& out) {
         sm3_hmac(kKey.data(), 32, in.data(), static_cast<int>(in.size()), out.data());
       },
       [](const Bytes& in, Bytes& out) {
         size_t n = 0;
         EVP_Q_mac(nullptr, "HMAC", nullptr, "SM3", nullptr, kKey.data(), 32, in.data(), in.size(), out.data(), 32,
                   &n);
       },
       true},
      {"SHA256",
       [](const Bytes& in, Bytes& out) { VK_SHA256(in.data(), static_cast<int>(in.size()), out.data()); },
       EvpDigest(EVP_sha256()), true},
      {"SHA256_context",
       [](const Bytes& in, Bytes& out) {
         VKSHA256state_st c;
         VK_SHA256_Init(&c);
         VK_SHA256_Update(&c, in.data(), static_cast<unsigned>(in.size()));
         VK_SHA256_Final(&c, out.data());
       },
       EvpDigest(EVP_sha256()), false},
      {"KECCAK256",
       [](const Bytes& in, Bytes& out) {
         uint64_t n = 32;
         CommUtil_sha3(in.data(), in.size(), out.data(), &n);
       },
       EvpDigest(EVP_sha3_256()), true},
      {"SM4_ECB",
       [](const Bytes& in, Bytes& out) {
         sm4_ecb_encrypt(in.data(), out.data(), static_cast<unsigned>(in.size()), kKey.data(), 1);
       },
       EvpCipher(EVP_sm4_ecb()), true},
      {"SM4_CBC",
       [](const Bytes& in, Bytes& out) {
         sm4_cbc_encrypt(in.data(), out.data(), static_cast<unsigned>(in.size()), kKey.data(), kIv.data(), 1);
       },
       EvpCipher(EVP_sm4_cbc()), true},
      {"AES256_ECB",
       [](const Bytes& in, Bytes& out) {
         aes256_context ctx;
         aes256_init(&ctx, kKey.data());
         for (size_t i = 0; i + 16 <= in.size(); i += 16) {
           std::copy(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i) + 16,
                     out.begin() + static_cast<long>(i));
           aes256_encrypt_ecb(&ctx, out.data() + i);
         }
         aes256_done(&ctx);
       },
       EvpCipher(EVP_aes_256_ecb()), false},
  };
}

// The module link's SM4-CBC with PKCS#7 and the key set once: OpenSSL's EVP
// with a kept context (a new IV per frame) against the table-driven SM4 of
// this library over kept round keys. The faster one carries the link.
struct KeptEvp {
  KeptEvp() : ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, kKey.data(), kIv.data());
  }
  CipherCtx ctx;
};

Run LinkEvpKept() {
  auto kept = std::make_shared<KeptEvp>();
  return [kept](const Bytes& in, Bytes& out) {
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(kept->ctx.get(), nullptr, nullptr, nullptr, kIv.data());
    EVP_EncryptUpdate(kept->ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(kept->ctx.get(), out.data() + n1, &n2);
  };
}

Run LinkTable() {
  auto rk = std::make_shared<std::vector<unsigned int>>(32);
  sm4_set_key(kKey.data(), rk->data());
  return [rk](const Bytes& in, Bytes& out) {
    unsigned char chain[16], block[16];
    std::memcpy(chain, kIv.data(), 16);
    const size_t whole = in.size() / 16 * 16;
    unsigned char* o = out.data();
    for (size_t i = 0; i <= whole; i += 16, o += 16) {
      const size_t take = i < whole ? 16 : in.size() - whole;
      const unsigned char pad = static_cast<unsigned char>(16 - take);
      for (size_t j = 0; j < 16; ++j) block[j] = static_cast<unsigned char>(chain[j] ^ (j < take ? in[i + j] : pad));
      sm4_encrypt(block, o, rk->data());
      std::memcpy(chain, o, 16);
    }
  };
}

const long kSizes[] = {16, 1024, 65536};

std::vector<benchratio::Goal> Register() {
  std::vector<benchratio::Goal> goals;
  auto add = [](const std::string& name, const Run& run) {
    benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& s) { Measure(s, run); })
        ->Arg(16)
        ->Arg(1024)
        ->Arg(65536);
  };
  for (const Pair& p : Pairs()) {
    add(std::string(p.name) + "/ours", p.ours);
    add(std::string(p.name) + "/evp", p.evp);
    for (long n : kSizes) {
      const std::string size = "/" + std::to_string(n);
      goals.push_back({std::string(p.name) + "/ours" + size, std::string(p.name) + "/evp" + size,
                       p.heldToGoal && n >= 1024 ? 1.2 : 0, 0});
    }
  }
  // AES through its one-block interface against EVP driven a block at a time.
  add("AES256_ECB/evp_per_block", EvpPerBlock(EVP_aes_256_ecb()));
  for (long n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    goals.push_back({"AES256_ECB/ours" + size, "AES256_ECB/evp_per_block" + size, n >= 1024 ? 1.2 : 0, 0});
  }
  add("SM4_CBC_link/evp_kept", LinkEvpKept());
  add("SM4_CBC_link/table", LinkTable());
  for (long n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    goals.push_back({"SM4_CBC_link/table" + size, "SM4_CBC_link/evp_kept" + size, 0, 0});
  }
  return goals;
}

}  // namespace

int main(int argc, char** argv) { return benchratio::Main(argc, argv, Register()); }
