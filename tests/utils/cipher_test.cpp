/*
 * Checks the SM4 functions and the AES-256 context functions against published vectors and against
 * OpenSSL's EVP ciphers. Most cases draw random keys and data, compute the expected bytes with the
 * Evp helper, and compare both sides as hex text. The SM4 cases also pin zero padding, in-place
 * use and the handling of bad arguments. The AES cases follow a context from init through block
 * calls to done, and check that contexts do not disturb each other, also across threads.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/utils/TestSupport.h"
#include "utils/Aes256.h"
#include "utils/Sm4.h"

using namespace utiltest;

namespace {

// Reference through OpenSSL EVP without padding; the input must be whole blocks.
Bytes Evp(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& in, int enc) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv ? iv->data() : nullptr, enc), 1);
  // Has to come before the final call: with padding on, encryption would append a further 16-byte
  // block and the outputs could not match. CFB and OFB act as stream ciphers in EVP, so partial
  // lengths pass through them as well.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Bytes ZeroPadded(Bytes b) {
  // Rounds up to whole blocks: 17 gives (17 + 15) / 16 * 16 = 32, while 0, 16 and 32 stay as they
  // are.
  b.resize((b.size() + 15) / 16 * 16, 0);
  return b;
}

// GB/T 32907 examples: one block, and the same block encrypted 1,000,000 times.
TEST(UtilSm4, StandardVectors) {
  // In this example the plaintext is the same 16 bytes as the key, which is why key is also passed
  // as the input block.
  const Bytes key = H("0123456789abcdeffedcba9876543210");
  unsigned int rk[32];
  sm4_set_key(key.data(), rk);
  unsigned char block[16];
  sm4_encrypt(key.data(), block, rk);
  EXPECT_EQ(Hex(block, 16), "681edf34d206965e86b3e94f536e4246");
  // Takes the same round keys as encryption. SM4 decryption is the same cipher with the round keys
  // in reverse order, so the reversal is left to sm4_decrypt and callers must not reverse rk.
  // Input and output are the same block here.
  sm4_decrypt(block, block, rk);
  EXPECT_EQ(Hex(block, 16), Hex(key));

  std::memcpy(block, key.data(), 16);
  for (int i = 0; i < 1000000; ++i) sm4_encrypt(block, block, rk);
  EXPECT_EQ(Hex(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

// Whole-block ECB, CBC, CFB and OFB agree with OpenSSL on random data,
// including in-place use; the stream modes also on partial lengths.
TEST(UtilSm4, ModesAgreeWithOpenSsl) {
  for (int round = 0; round < 30; ++round) {
    const Bytes key = Random(16), iv = Random(16);
    // Gives 0 to 39 blocks, so empty input can occur too.
    const size_t blocks = Random(1)[0] % 40;
    const Bytes plain = Random(blocks * 16);
    const unsigned len = static_cast<unsigned>(plain.size());
    Bytes out(plain.size() + 16), back(plain.size() + 16);

    sm4_ecb_encrypt(plain.data(), out.data(), len, key.data(), 1);
    EXPECT_EQ(Hex(out.data(), len), Hex(Evp(EVP_sm4_ecb(), key, nullptr, plain, 1)));
    sm4_ecb_encrypt(out.data(), back.data(), len, key.data(), 0);
    EXPECT_EQ(Hex(back.data(), len), Hex(plain));

    sm4_cbc_encrypt(plain.data(), out.data(), len, key.data(), iv.data(), 1);
    EXPECT_EQ(Hex(out.data(), len), Hex(Evp(EVP_sm4_cbc(), key, &iv, plain, 1)));
    // Decrypts over its own input. CBC needs each cipher block again to unmask the next one, so
    // the function must save it before the plaintext replaces it.
    Bytes inPlace(out.begin(), out.begin() + len);
    sm4_cbc_encrypt(inPlace.data(), inPlace.data(), len, key.data(), iv.data(), 0);
    EXPECT_EQ(Hex(inPlace), Hex(plain));

    // Takes 0 to 15 bytes off, so 48 becomes 33 to 48 and only the last block can be partial. The
    // check for zero keeps the unsigned subtraction from wrapping.
    const unsigned streamLen = len > 0 ? len - Random(1)[0] % 16 : 0;
    const Bytes part(plain.begin(), plain.begin() + streamLen);
    const Bytes evpCfb = Evp(EVP_sm4_cfb128(), key, &iv, part, 1);
    const Bytes evpOfb = Evp(EVP_sm4_ofb(), key, &iv, part, 1);
    sm4_cfb_encrypt(part.data(), out.data(), streamLen, key.data(), iv.data(), 1);
    EXPECT_EQ(Hex(out.data(), streamLen), Hex(evpCfb));
    // In CFB the ciphertext feeds the next keystream block, also when decrypting, so this in-place
    // call fails if a cipher byte is overwritten before it is kept.
    sm4_cfb_encrypt(out.data(), out.data(), streamLen, key.data(), iv.data(), 0);
    EXPECT_EQ(Hex(out.data(), streamLen), Hex(part));
    sm4_ofb_encrypt(part.data(), out.data(), streamLen, key.data(), iv.data());
    EXPECT_EQ(Hex(out.data(), streamLen), Hex(evpOfb));
    // OFB has no direction flag: the keystream does not depend on the data, so applying the same
    // call twice gives back the input.
    sm4_ofb_encrypt(out.data(), out.data(), streamLen, key.data(), iv.data());
    EXPECT_EQ(Hex(out.data(), streamLen), Hex(part));
  }
}

// A partial last block is zero-padded and processed whole.
TEST(UtilSm4, PartialBlocksAreZeroPadded) {
  const Bytes key = Random(16), iv = Random(16);
  const Bytes plain = Random(17);
  // Two whole blocks, because 17 bytes of input produce 32 bytes of output.
  unsigned char out[32];
  sm4_ecb_encrypt(plain.data(), out, 17, key.data(), 1);
  EXPECT_EQ(Hex(out, 32), Hex(Evp(EVP_sm4_ecb(), key, nullptr, ZeroPadded(plain), 1)));

  // These lengths end inside the first block (1, 15) or the second (20, 31). None is a multiple of
  // 16, so d[len] below is still inside the buffer and can show a write past the end.
  for (unsigned len : {1u, 15u, 20u, 31u}) {
    const Bytes p = Random(len);
    const Bytes expected = Evp(EVP_sm4_cbc(), key, &iv, ZeroPadded(p), 1);
    Bytes c(expected.size());
    sm4_cbc_encrypt(p.data(), c.data(), len, key.data(), iv.data(), 1);
    EXPECT_EQ(Hex(c), Hex(expected));
    // Decryption reads the whole last block and writes only len bytes.
    Bytes d(expected.size(), 0xEE);
    sm4_cbc_encrypt(c.data(), d.data(), len, key.data(), iv.data(), 0);
    EXPECT_EQ(Hex(d.data(), len), Hex(p));
    EXPECT_EQ(d[len], 0xEE);
    // The MAC is the last cipher block.
    unsigned char mac[16];
    sm4_cbc_mac(p.data(), mac, len, key.data(), iv.data());
    // For len 20 the expected ciphertext is 32 bytes, so the MAC is compared with bytes 16 to 31.
    EXPECT_EQ(Hex(mac, 16), Hex(expected.data() + expected.size() - 16, 16));
  }
}

TEST(UtilSm4, CbcOfOneBlockIsEcbOfPlainXorIv) {
  const Bytes key = Random(16), iv = Random(16), plain = Random(16);
  Bytes x(16);
  // CBC XORs the first plaintext block with the IV before encrypting, so doing that by hand and
  // using ECB must give the same block.
  for (int i = 0; i < 16; ++i) x[i] = plain[i] ^ iv[i];
  unsigned char a[16], b[16];
  sm4_cbc_encrypt(plain.data(), a, 16, key.data(), iv.data(), 1);
  sm4_ecb_encrypt(x.data(), b, 16, key.data(), 1);
  EXPECT_EQ(Hex(a, 16), Hex(b, 16));
}

TEST(UtilSm4, BadArgumentsLeaveOutputUntouched) {
  const Bytes key = Random(16), iv = Random(16), plain = Random(32);
  // A non-zero fill, so that a function clearing its output on error would be noticed as well. The
  // calls below cover a direction flag of 2, a null IV, key or input, and a length of zero.
  Bytes out(32, 0x5A);
  const Bytes before = out;
  sm4_ecb_encrypt(plain.data(), out.data(), 32, key.data(), 2);
  sm4_cbc_encrypt(plain.data(), out.data(), 32, key.data(), iv.data(), 2);
  sm4_cbc_encrypt(plain.data(), out.data(), 32, key.data(), nullptr, 1);
  sm4_cfb_encrypt(plain.data(), out.data(), 32, nullptr, iv.data(), 1);
  sm4_ofb_encrypt(nullptr, out.data(), 32, key.data(), iv.data());
  sm4_cbc_mac(plain.data(), out.data(), 0, key.data(), iv.data());
  EXPECT_EQ(out, before);
  // Stream modes write exactly the length.
  sm4_cfb_encrypt(plain.data(), out.data(), 5, key.data(), iv.data(), 1);
  // The two calls may write bytes 0 to 4 and 8 to 12. The checks below cover the rest: 3 bytes
  // from 5 and 19 bytes from 13, up to the end at 32.
  sm4_ofb_encrypt(plain.data(), out.data() + 8, 5, key.data(), iv.data());
  EXPECT_EQ(Hex(out.data() + 5, 3), Hex(before.data() + 5, 3));
  EXPECT_EQ(Hex(out.data() + 13, 19), Hex(before.data() + 13, 19));
}

// FIPS 197 C.3 and A.3 (last round-key pair), and random blocks against EVP.
TEST(UtilAes256, StandardVectorsAndOpenSsl) {
  aes256_context ctx;
  const Bytes key = H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  aes256_init(&ctx, key.data());
  Bytes block = H("00112233445566778899aabbccddeeff");
  aes256_encrypt_ecb(&ctx, block.data());
  EXPECT_EQ(Hex(block), "8ea2b7ca516745bfeafc49904b496089");
  aes256_decrypt_ecb(&ctx, block.data());
  EXPECT_EQ(Hex(block), "00112233445566778899aabbccddeeff");

  aes256_init(&ctx, H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").data());
  // AES-256 expands its key to 15 round keys of 16 bytes. Decryption starts from the end of that
  // schedule, so deckey has to hold the last two right after init.
  EXPECT_EQ(Hex(ctx.deckey, 32), "fe4890d1e6188d0b046df344706c631e9baa51917f7fcaa5e5a0a06b58b0b966");

  for (int i = 0; i < 50; ++i) {
    const Bytes k = Random(32), p = Random(16);
    aes256_init(&ctx, k.data());
    Bytes b = p;
    aes256_encrypt_ecb(&ctx, b.data());
    EXPECT_EQ(Hex(b), Hex(Evp(EVP_aes_256_ecb(), k, nullptr, p, 1)));
    aes256_decrypt_ecb(&ctx, b.data());
    EXPECT_EQ(Hex(b), Hex(p));
  }
  aes256_done(&ctx);
  // After done, every byte of the context must be zero. Two hex digits per byte also fix its size
  // at 96 bytes, so adding a member means changing this line.
  EXPECT_EQ(Hex(reinterpret_cast<unsigned char*>(&ctx), sizeof ctx), std::string(2 * 96, '0'));
}

// Each call takes its key from the context it is given, however contexts
// interleave on a thread, across threads, and after one has been wiped.
TEST(UtilAes256, BlocksFollowTheirContextsKey) {
  const Bytes k1 = Random(32), k2 = Random(32), p = Random(16);
  const std::string c1 = Hex(Evp(EVP_aes_256_ecb(), k1, nullptr, p, 1));
  const std::string c2 = Hex(Evp(EVP_aes_256_ecb(), k2, nullptr, p, 1));
  // Works on a copy of p, so each call starts from the same block whatever ran before.
  auto run = [&p](aes256_context* ctx, bool enc) {
    Bytes b = p;
    if (enc) {
      aes256_encrypt_ecb(ctx, b.data());
    } else {
      aes256_decrypt_ecb(ctx, b.data());
    }
    return b;
  };
  aes256_context a, b;
  aes256_init(&a, k1.data());
  aes256_init(&b, k2.data());
  // Alternating the contexts would expose round keys cached per thread and not tied to the
  // context.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Hex(run(&a, true)), c1);
    EXPECT_EQ(Hex(run(&b, true)), c2);
    // p is not a ciphertext, but AES maps any block to a block in both directions, so decrypting
    // it has a definite result to compare.
    EXPECT_EQ(Hex(run(&a, false)), Hex(Evp(EVP_aes_256_ecb(), k1, nullptr, p, 0)));
  }
  // Wiping one context leaves the other working; the wiped memory keyed
  // again gives the new key's result.
  aes256_done(&a);
  EXPECT_EQ(Hex(run(&b, true)), c2);
  // Same address, different key: a cache that recognised contexts by address alone would still
  // answer with the result for k1.
  aes256_init(&a, k2.data());
  EXPECT_EQ(Hex(run(&a, true)), c2);
  aes256_init(&a, k1.data());
  EXPECT_EQ(Hex(run(&a, true)), c1);

  std::vector<std::thread> threads;
  std::vector<std::string> got(4);
  for (size_t t = 0; t < got.size(); ++t) {
    // t is captured by value because the loop changes it. The rest is by reference: keys and block
    // are only read, and each thread writes its own element of got, which was sized beforehand, so
    // no lock is needed. The results are compared only after the joins.
    threads.emplace_back([&, t] {
      aes256_context own;
      aes256_init(&own, t % 2 ? k2.data() : k1.data());
      for (int i = 0; i < 100; ++i) got[t] = Hex(run(&own, true));
      aes256_done(&own);
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], t % 2 ? c2 : c1) << "thread " << t;
  aes256_done(&a);
  aes256_done(&b);
}

}  // namespace
