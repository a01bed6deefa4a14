// The output convention on every function that hands back bytes: a null
// buffer asks for the length, a buffer one byte short is refused (and gets
// the needed length, except digests, HMACs and RSA signing), an exact buffer
// is filled, and nothing is written past the capacity (the short buffers are
// heap blocks of exactly that size, so the sanitizer sees any overrun).
#include <gtest/gtest.h>

#include <functional>

#include "COSAPI/DeviceIo/CommUtility/CommUtilBase64.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilKeccak.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilRSA.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;
using Call = std::function<CommUtilRet(uint8_t* out, uint64_t* outLen)>;

// One function under test with its other arguments already bound, leaving the output buffer and
// its length open. needed is the exact result length and must be at least 1, because the test also
// allocates needed - 1 bytes.
struct Entry {
  std::string name;
  Call call;
  uint64_t needed;
  bool reportsOnShort;
};

// Fixed inputs, plus keys and ciphertexts derived from them once. The decrypting entries need real
// ciphertexts, as unpadding or an integrity check would refuse arbitrary bytes.
struct Material {
  Bytes k16 = Bytes(16, 0x21), k24 = Bytes(24, 0x22), k32 = Bytes(32, 0x23), iv16 = Bytes(16, 0x24),
        iv8 = Bytes(8, 0x25);
  Bytes data = B("sixteen byte msg");
  Bytes big = Bytes(120, 0x33);  // one byte more than a padded 1024-bit block takes
  Bytes sm4Padded;  // SM4-CBC of data with padding, 32 bytes
  Bytes sm2Pub, sm2Priv, sm2Ct;
  RsaKey rsa;
  Bytes rsaCtRaw, rsaCtPad;
  Bytes ecPriv = Bytes(32, 0x31), ecPub, ecComp, ecSig, hash = Bytes(32, 0x41);
};

// Built on the first call and then shared by both tests, so the RSA key is generated once. The
// object is deliberately not freed: the entries keep references and pointers into it.
Material* M() {
  static Material* m = [] {
    auto* x = new Material;
    // n is both capacity on entry and length on return, so it is set again before each call that
    // uses it.
    uint64_t n = 32;
    // The message already fills a 16-byte block, so padding adds a whole block: 16 + 16 = 32.
    x->sm4Padded.resize(32);
    CommUtil_sm4_cbc(x->k16.data(), x->iv16.data(), x->data.data(), 16, x->sm4Padded.data(), &n, 1, 1);
    x->sm2Pub.resize(64);
    x->sm2Priv.resize(32);
    uint64_t pl = 64, kl = 32;
    CommUtil_sm2_genkey(x->sm2Pub.data(), &pl, x->sm2Priv.data(), &kl);
    // SM2 adds 96 bytes to the message: 64 for a curve point without its mark byte and 32 for the
    // SM3 hash. With 16 bytes of text that makes 112.
    x->sm2Ct.resize(112);
    n = 112;
    CommUtil_sm2_encrypt(x->sm2Pub.data(), 64, x->data.data(), 16, x->sm2Ct.data(), &n);
    MakeRsaKey(1024, &x->rsa);
    Bytes block(128, 0x11);
    // Raw RSA needs a number below the modulus. A 1024-bit modulus has its top bit set, so a
    // leading zero byte guarantees that.
    block[0] = 0;
    x->rsaCtRaw.resize(128);
    n = 128;
    CommUtil_rsa_public_encrypt(x->rsa.n.data(), 128, block.data(), 128, x->rsaCtRaw.data(), &n);
    x->rsaCtPad.resize(128);
    n = 128;
    CommUtil_rsa_public_encrypt_padding(x->rsa.n.data(), 128, x->data.data(), 16, x->rsaCtPad.data(), &n);
    // The next steps build on each other: the compressed point is made from this public key, which
    // comes from the fixed private key.
    x->ecPub.resize(64);
    n = 64;
    CommUtil_ec_private2public_ex(0, x->ecPriv.data(), 32, x->ecPub.data(), &n);
    x->ecComp.resize(33);
    n = 33;
    CommUtil_ec_point2compress_ex(0, x->ecPub.data(), 64, x->ecComp.data(), &n);
    x->ecSig.resize(64);
    n = 64;
    // No public key is passed here, while the ec_signature entry supplies one, so both ways of
    // calling are used. The signature becomes the input of ec_recover_public.
    CommUtil_ec_signature_ex(0, x->ecPriv.data(), 32, nullptr, 0, x->hash.data(), 32, x->ecSig.data(), &n);
    return x;
  }();
  return m;
}

std::vector<Entry> Entries() {
  // Binds to the shared object and not to a local copy, so the lambdas may capture m by reference
  // and still be called after this function has returned.
  Material& m = *M();
  const uint8_t* d = m.data.data();
  const uint64_t dl = m.data.size();
  std::vector<Entry> e;
  using namespace std::placeholders;
  // The entries outlive this function: locals are captured by value.
  // Ciphers report the real result length, also after unpadding.
  e.push_back({"sm4_ecb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_sm4_ecb(m.k16.data(), d, 16, o, l, 1, 1); }, 32, true});
  // The last two arguments switch padding on and select decryption. The length query must answer
  // 16, not the 32 bytes of ciphertext, so the padding has to be examined even when no buffer is
  // given.
  e.push_back({"sm4_cbc_decrypt", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_sm4_cbc(m.k16.data(), m.iv16.data(), m.sm4Padded.data(), 32, o, l, 1, 0);
               }, 16, true});
  // Five bytes without padding stay five bytes, because OFB and CFB work as stream modes and need
  // no full block.
  e.push_back({"sm4_ofb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_sm4_ofb(m.k16.data(), m.iv16.data(), d, 5, o, l, 0, 1); }, 5, true});
  e.push_back({"sm4_cfb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_sm4_cfb(m.k16.data(), m.iv16.data(), d, 5, o, l, 0, 1); }, 5, true});
  e.push_back({"aes256_ecb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_aes256_ecb(m.k32.data(), d, 16, o, l, 0, 1); }, 16, true});
  // Padding fills 10 bytes up to one block of 16. In aes128_ecb the input is already a full block,
  // so the result grows to 32.
  e.push_back({"aes256_cbc", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_aes256_cbc(m.k32.data(), m.iv16.data(), d, 10, o, l, 1, 1); }, 16, true});
  e.push_back({"aes128_ecb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_aes128_ecb(m.k16.data(), d, 16, o, l, 1, 1); }, 32, true});
  e.push_back({"aes128_cbc", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_aes128_cbc(m.k16.data(), m.iv16.data(), d, 16, o, l, 0, 1); }, 16, true});
  // The DES block is 8 bytes, so 16 bytes of input grow to 24 with padding, and the 9 bytes of the
  // CBC entry below grow to 16.
  e.push_back({"3des_ecb", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_3des_ede3_ecb(m.k24.data(), d, 16, o, l, 1, 1); }, 24, true});
  e.push_back({"3des_cbc", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_3des_ede3_cbc(m.k24.data(), m.iv8.data(), d, 9, o, l, 1, 1); }, 16, true});
  e.push_back({"2des_mac8", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_2des_mac8(m.k24.data(), m.iv8.data(), d, 16, o, l); }, 8, true});
  // Digests and HMACs leave the length alone when the buffer is short.
  e.push_back({"sha1", std::bind(CommUtil_sha1, d, dl, _1, _2), 20, false});
  e.push_back({"sha256", std::bind(CommUtil_sha256, d, dl, _1, _2), 32, false});
  e.push_back({"sha512", std::bind(CommUtil_sha512, d, dl, _1, _2), 64, false});
  e.push_back({"ripemd160", std::bind(CommUtil_ripemd160, d, dl, _1, _2), 20, false});
  e.push_back({"sm3", std::bind(CommUtil_sm3, d, dl, _1, _2), 32, false});
  e.push_back({"keccak256", std::bind(CommUtil_sha3, d, dl, _1, _2), 32, false});
  e.push_back({"hmac_sha1", std::bind(CommUtil_hmac_sha1, d, 4, d, dl, _1, _2), 20, false});
  e.push_back({"hmac_sha256", std::bind(CommUtil_hmac_sha256, d, 4, d, dl, _1, _2), 32, false});
  e.push_back({"hmac_sha512", std::bind(CommUtil_hmac_sha512, d, 4, d, dl, _1, _2), 64, false});
  // The key length is given in bits: 161 bits round up to 21 bytes. That is one byte more than a
  // SHA-1 HMAC yields, so a second block has to be derived and cut.
  e.push_back({"pbkdf2", [d](uint8_t* o, uint64_t* l) { return CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, d, 8, d + 8, 4, 2, 161, o, l); }, 21, true});
  // Three bytes encode to four characters; the fifth is room for the string terminator.
  e.push_back({"base64_encode", [d](uint8_t* o, uint64_t* l) { return CommUtil_EncodeBase64(d, 3, reinterpret_cast<char*>(o), l); }, 5, true});
  // Eight characters with one padding sign decode to 3 + 2 = 5 bytes, "fooba".
  e.push_back({"base64_decode", [](uint8_t* o, uint64_t* l) { return CommUtil_DecodeBase64("Zm9vYmE=", 8, o, l); }, 5, true});
  // SM2 and RSA.
  e.push_back({"sm2_genkey_public", [](uint8_t* o, uint64_t* l) {
                 // The private key gets a buffer of full size, so that the capacity of the public
                 // key alone decides the outcome.
                 uint8_t priv[32];
                 uint64_t pl = sizeof priv;
                 return CommUtil_sm2_genkey(o, l, priv, &pl);
               }, 64, true});
  e.push_back({"sm2_signature", [&m, d, dl](uint8_t* o, uint64_t* l) { return CommUtil_sm2_signature(m.sm2Priv.data(), 32, nullptr, 0, d, dl, o, l); }, 64, true});
  e.push_back({"sm2_signature_core", [&m](uint8_t* o, uint64_t* l) { return CommUtil_sm2_signature_core(m.sm2Priv.data(), 32, m.hash.data(), 32, o, l); }, 64, true});
  e.push_back({"sm2_encrypt", [&m, d](uint8_t* o, uint64_t* l) { return CommUtil_sm2_encrypt(m.sm2Pub.data(), 64, d, 16, o, l); }, 112, true});
  e.push_back({"sm2_decrypt", [&m](uint8_t* o, uint64_t* l) { return CommUtil_sm2_decrypt(m.sm2Priv.data(), 32, m.sm2Ct.data(), 112, o, l); }, 16, true});
  e.push_back({"rsa_private_sig", [&m, d, dl](uint8_t* o, uint64_t* l) {
                 return CommUtil_rsa_private_sig(m.rsa.n.data(), 128, m.rsa.d.data(), 128, d, dl, o, l);
               }, 128, false});
  // The earlier ciphertext serves as input because it is a result modulo n and therefore already
  // below the modulus.
  e.push_back({"rsa_public_encrypt", [&m](uint8_t* o, uint64_t* l) { return CommUtil_rsa_public_encrypt(m.rsa.n.data(), 128, m.rsaCtRaw.data(), 128, o, l); }, 128, true});
  // 120 bytes do not fit into one padded block, so the output is two blocks of 128 bytes.
  e.push_back({"rsa_public_encrypt_padding", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_rsa_public_encrypt_padding(m.rsa.n.data(), 128, m.big.data(), m.big.size(), o, l);
               }, 256, true});
  // Raw decryption hands back the whole 128-byte block, leading zero included, whereas the padded
  // variant below returns just the 16 message bytes.
  e.push_back({"rsa_private_decrypt", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_rsa_private_decrypt(m.rsa.n.data(), 128, m.rsa.d.data(), 128, m.rsaCtRaw.data(), 128, o, l);
               }, 128, true});
  e.push_back({"rsa_private_decrypt_padding", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_rsa_private_decrypt_padding(m.rsa.n.data(), 128, m.rsa.d.data(), 128, m.rsaCtPad.data(), 128, o, l);
               }, 16, true});
  // Curve utilities.
  e.push_back({"ec_private2public", [&m](uint8_t* o, uint64_t* l) { return CommUtil_ec_private2public_ex(0, m.ecPriv.data(), 32, o, l); }, 64, true});
  // One mark byte for the parity of Y and the 32 bytes of X: 33.
  e.push_back({"ec_point2compress", [&m](uint8_t* o, uint64_t* l) { return CommUtil_ec_point2compress_ex(0, m.ecPub.data(), 64, o, l); }, 33, true});
  e.push_back({"ec_compress2point", [&m](uint8_t* o, uint64_t* l) { return CommUtil_ec_compress2point_ex(0, m.ecComp.data(), 33, o, l); }, 64, true});
  // Adds the point to itself, which takes the doubling formula and not the general addition.
  e.push_back({"ec_point_add", [&m](uint8_t* o, uint64_t* l) { return CommUtil_ec_point_add_ex(0, m.ecPub.data(), 64, m.ecPub.data(), 64, o, l); }, 64, true});
  e.push_back({"ec_get_order", [](uint8_t* o, uint64_t* l) { return CommUtil_ec_get_order_ex(3, o, l); }, 32, true});
  e.push_back({"ec_signature", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_ec_signature_ex(0, m.ecPriv.data(), 32, m.ecPub.data(), 64, m.hash.data(), 32, o, l);
               }, 64, true});
  e.push_back({"ec_recover_public", [&m](uint8_t* o, uint64_t* l) {
                 return CommUtil_ec_recover_public_ex(0, 0, m.hash.data(), 32, m.ecSig.data(), 64, o, l);
               }, 64, true});
  // Ed25519 public keys are 32 bytes, not the 64 of an X and Y pair. The signature entry below
  // passes the message itself, since Ed25519 does its own hashing.
  e.push_back({"ed25519_private2public", [&m](uint8_t* o, uint64_t* l) { return CommUtil_ec_private2public_ex(2, m.ecPriv.data(), 32, o, l); }, 32, true});
  e.push_back({"ed25519_signature", [&m, d, dl](uint8_t* o, uint64_t* l) {
                 return CommUtil_ec_signature_ex(2, m.ecPriv.data(), 32, nullptr, 0, d, dl, o, l);
               }, 64, true});
  return e;
}

// Takes every entry through four calls: no length pointer, no buffer, one byte short and exact.
// SCOPED_TRACE adds the entry's name to a failure, as the assertions are the same for all.
TEST(CommUtilCapacity, EveryByteReturningFunction) {
  for (const Entry& e : Entries()) {
    SCOPED_TRACE(e.name);
    uint8_t scratch[8];
    EXPECT_EQ(e.call(scratch, nullptr), COMMUTIL_RET_ARGUMENTBAD);

    // An arbitrary start value that matches no entry, so a length query that leaves it unchanged
    // is noticed.
    uint64_t len = 12345;
    ASSERT_EQ(e.call(nullptr, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, e.needed);

    std::unique_ptr<uint8_t[]> shortBuf(new uint8_t[e.needed - 1]);
    len = e.needed - 1;
    EXPECT_EQ(e.call(shortBuf.get(), &len), COMMUTIL_RET_BUFFER_TOO_SMALL);
    // Functions that do not report must leave the length as it was passed in, at needed - 1.
    EXPECT_EQ(len, e.reportsOnShort ? e.needed : e.needed - 1);

    std::unique_ptr<uint8_t[]> exact(new uint8_t[e.needed]);
    // Set again because the short call may have changed it.
    len = e.needed;
    EXPECT_EQ(e.call(exact.get(), &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, e.needed);
  }
}

// The results of the exact calls are right, not just the right size, for a
// few functions whose output is only known after the work is done.
TEST(CommUtilCapacity, ExactBuffersHoldTheResult) {
  Material& m = *M();
  // Exactly as long as the message. The SM4 ciphertext holds 32 bytes, so its padding must be
  // removed before anything is copied here.
  uint8_t plain[16];
  uint64_t len = sizeof plain;
  ASSERT_EQ(CommUtil_sm4_cbc(m.k16.data(), m.iv16.data(), m.sm4Padded.data(), 32, plain, &len, 1, 0), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(plain, plain + len), m.data);
  // Each call overwrites len with the result length, so the capacity is restored before the next
  // one.
  len = sizeof plain;
  ASSERT_EQ(CommUtil_sm2_decrypt(m.sm2Priv.data(), 32, m.sm2Ct.data(), 112, plain, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(plain, plain + len), m.data);
  len = sizeof plain;
  ASSERT_EQ(CommUtil_rsa_private_decrypt_padding(m.rsa.n.data(), 128, m.rsa.d.data(), 128, m.rsaCtPad.data(), 128,
                                                 plain, &len),
            COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(plain, plain + len), m.data);
}

}  // namespace
