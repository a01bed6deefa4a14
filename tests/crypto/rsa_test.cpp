/*
 * Checks the CommUtil RSA calls against OpenSSL at three key sizes, then their argument checks
 * with one 1024-bit key. The fixture makes a fresh key before each sized test; the calls under
 * test get n and d as plain bytes, while RefSign and RefDecrypt use the full key to give the
 * expected answers. Lengths of outputs go both ways: the caller passes the capacity in and reads
 * the size written back.
 */
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRSA.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;

// Keys are built from n and d only; the reference operations use the whole
// OpenSSL key (with CRT parts) generated alongside.
class RsaTest : public ::testing::TestWithParam<unsigned> {
 protected:
  // GetParam is the modulus size in bits. A fatal failure in SetUp makes gtest skip the test body,
  // so the tests can rely on a filled key_.
  void SetUp() override { ASSERT_TRUE(MakeRsaKey(GetParam(), &key_)); }

  // Uses EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that return
  // void.
  Bytes RefSign(const Bytes& msg) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    Bytes sig(key_.n.size());
    size_t len = sig.size();
    // No padding is chosen here; for a plain RSA key OpenSSL then signs with PKCS#1 v1.5, which
    // the comparison in the signature test depends on.
    EXPECT_EQ(EVP_DigestSignInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key_.full, nullptr), 1);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()), 1);
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
  }

  // The padding mode decides what comes back: RSA_PKCS1_PADDING strips the padding and gives the
  // message part, RSA_NO_PADDING gives the whole block with its leading zeros.
  bool RefDecrypt(const Bytes& block, int padding, Bytes* out) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_.full, nullptr);
    out->resize(block.size());
    size_t len = out->size();
    // The padding can be set only after the init call. The chain stops at the first failure, and
    // the context is freed on both paths.
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0 &&
                    EVP_PKEY_decrypt(ctx, out->data(), &len, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out->resize(len);
    return ok;
  }

  RsaKey key_;
};

TEST_P(RsaTest, SignatureMatchesOpensslAndVerifies) {
  const Bytes msg = B("firmware image digest");
  const size_t nLen = key_.n.size();
  Bytes sig(nLen);
  uint64_t len = sig.size();
  ASSERT_EQ(CommUtil_rsa_private_sig(key_.n.data(), nLen, key_.d.data(), nLen, msg.data(), msg.size(), sig.data(), &len),
            COMMUTIL_RET_OK);
  ASSERT_EQ(len, nLen);
  // PKCS#1 v1.5 is deterministic: the same bytes as OpenSSL's own signer.
  EXPECT_EQ(Hex(sig), Hex(RefSign(msg)));
  EXPECT_EQ(CommUtil_rsa_public_verify(key_.n.data(), nLen, msg.data(), msg.size(), sig.data(), sig.size()),
            COMMUTIL_RET_OK);
  // One flipped bit in the middle keeps the length right and the leading bytes unchanged, so the
  // refusal comes from the RSA check and not from an argument check.
  sig[nLen / 2] ^= 0x40;
  EXPECT_EQ(CommUtil_rsa_public_verify(key_.n.data(), nLen, msg.data(), msg.size(), sig.data(), sig.size()),
            COMMUTIL_RET_CRYPTO_CALC_FAIL);
}

TEST_P(RsaTest, PaddedEncryptionChunksAndDecrypts) {
  const size_t nLen = key_.n.size();
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a block carries nLen - 11. For 1024 bits that
  // is 117, the text is 2 * 117 + 5 = 239 bytes, and the last 5 need a third block: 384 bytes of
  // ciphertext.
  Bytes plain(2 * (nLen - 11) + 5);
  // The bytes count up and wrap at 256. The block capacities 117, 245 and 501 are no multiples of
  // 256, so blocks joined in the wrong order would not compare equal.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  uint64_t need = 0;
  // A null output asks for the size alone, returned through need.
  ASSERT_EQ(CommUtil_rsa_public_encrypt_padding(key_.n.data(), nLen, plain.data(), plain.size(), nullptr, &need),
            COMMUTIL_RET_OK);
  ASSERT_EQ(need, 3 * nLen);
  Bytes ct(need);
  uint64_t len = ct.size();
  ASSERT_EQ(CommUtil_rsa_public_encrypt_padding(key_.n.data(), nLen, plain.data(), plain.size(), ct.data(), &len),
            COMMUTIL_RET_OK);
  // Each block decrypts with the reference key.
  Bytes joined;
  for (size_t off = 0; off < ct.size(); off += nLen) {
    Bytes part;
    ASSERT_TRUE(RefDecrypt(Bytes(ct.begin() + off, ct.begin() + off + nLen), RSA_PKCS1_PADDING, &part));
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, plain);

  // Sized by the ciphertext, which is longer than the text; backLen then gives the true length,
  // 239 of 384 bytes for 1024 bits.
  Bytes back(ct.size());
  uint64_t backLen = back.size();
  ASSERT_EQ(CommUtil_rsa_private_decrypt_padding(key_.n.data(), nLen, key_.d.data(), nLen, ct.data(), ct.size(),
                                                 back.data(), &backLen),
            COMMUTIL_RET_OK);
  back.resize(backLen);
  EXPECT_EQ(back, plain);
}

TEST_P(RsaTest, RawEncryptionRoundTrip) {
  const size_t nLen = key_.n.size();
  // Without padding a block is simply a number that must be below n; a leading zero byte ensures
  // that for both blocks. The round trip also shows that those zeros are kept.
  Bytes plain(2 * nLen, 0x5a);
  plain[0] = plain[nLen] = 0;  // below the modulus
  Bytes ct(plain.size());
  uint64_t len = ct.size();
  ASSERT_EQ(CommUtil_rsa_public_encrypt(key_.n.data(), nLen, plain.data(), plain.size(), ct.data(), &len),
            COMMUTIL_RET_OK);
  Bytes ref;
  ASSERT_TRUE(RefDecrypt(Bytes(ct.begin(), ct.begin() + nLen), RSA_NO_PADDING, &ref));
  EXPECT_EQ(ref, Bytes(plain.begin(), plain.begin() + nLen));
  Bytes back(ct.size());
  uint64_t backLen = back.size();
  ASSERT_EQ(CommUtil_rsa_private_decrypt(key_.n.data(), nLen, key_.d.data(), nLen, ct.data(), ct.size(), back.data(),
                                         &backLen),
            COMMUTIL_RET_OK);
  back.resize(backLen);
  EXPECT_EQ(back, plain);
  // Raw input must be whole blocks.
  len = ct.size();
  // plain holds 2 * nLen bytes, so nLen + 1 can be read and the broken block size is the one thing
  // wrong.
  EXPECT_EQ(CommUtil_rsa_public_encrypt(key_.n.data(), nLen, plain.data(), nLen + 1, ct.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
}

// 1024 and 2048 bits, and 4096 bits, beyond a fixed 256-byte work area.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaTest, ::testing::Values(1024u, 2048u, 4096u));

TEST(RsaArguments, ModulusAndExponentLengths) {
  RsaKey key;
  ASSERT_TRUE(MakeRsaKey(1024, &key));
  const Bytes msg(300, 7);
  // The 100-byte modulus has a non-zero top byte, and the raw calls below get exactly 100 bytes of
  // input, so the modulus length is what has to be refused.
  Bytes n100(100, 0xff), out(1024);
  uint64_t len = out.size();
  EXPECT_EQ(CommUtil_rsa_private_sig(n100.data(), 100, key.d.data(), 100, msg.data(), 10, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_rsa_public_verify(n100.data(), 100, msg.data(), 10, out.data(), 100), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_rsa_public_encrypt(n100.data(), 100, msg.data(), 100, out.data(), &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_rsa_public_encrypt_padding(n100.data(), 100, msg.data(), 10, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_rsa_private_decrypt(n100.data(), 100, key.d.data(), 100, msg.data(), 100, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_rsa_private_decrypt_padding(n100.data(), 100, key.d.data(), 100, msg.data(), 100, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  // d must be exactly as long as n.
  EXPECT_EQ(CommUtil_rsa_private_sig(key.n.data(), 128, key.d.data(), 127, msg.data(), 10, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  // 300 bytes: three padded blocks, but not whole raw blocks.
  uint64_t need = 0;
  // 300 bytes split into 117 + 117 + 66, so 3 * 128 = 384 bytes; as raw input they are two blocks
  // of 128 and 44 left over.
  EXPECT_EQ(CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, msg.data(), 300, nullptr, &need), COMMUTIL_RET_OK);
  EXPECT_EQ(need, 384u);
  EXPECT_EQ(CommUtil_rsa_public_encrypt(key.n.data(), 128, msg.data(), 300, out.data(), &len), COMMUTIL_RET_ARGUMENTBAD);
  // Ciphertext that is not whole blocks.
  EXPECT_EQ(CommUtil_rsa_private_decrypt(key.n.data(), 128, key.d.data(), 128, msg.data(), 129, out.data(), &len),
            COMMUTIL_RET_ARGUMENTBAD);
  // A modulus with a zero top byte is shorter than its blocks.
  Bytes shortN = key.n;
  shortN[0] = 0;
  // The earlier calls shared len, so the capacity is set again. The 128-byte length passes the
  // argument check here, and the failure comes when the key is set up.
  len = out.size();
  EXPECT_EQ(CommUtil_rsa_public_encrypt_padding(shortN.data(), 128, msg.data(), 10, out.data(), &len),
            COMMUTIL_RET_CRYPTO_INIT_FAIL);
}

}  // namespace
