/*
 * Checks the CommUtil SM2 calls for key generation, encryption and signatures, first against each
 * other and then against the openssl command line. Sm2Test makes a fresh raw key pair before each
 * of its tests, and Sign and Verify work with that pair. Z computes the identity hash from
 * OpenSSL's curve constants, which ties the core calls over a ready digest to the calls over a
 * message. Sm2OpensslCli writes the same pair as PEM files and trades ciphertexts and signatures
 * through a temporary directory, converting between the raw layout and DER on the way.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2Asn1.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"
#include "COSAPI/DeviceIo/CommUtility/ec/EcKey.h"
#include "crypto/CryptoTestUtil.h"

namespace {

using namespace cryptotest;

// Also what the signature calls use when no identifier is given: a signature made with null
// verifies under this one.
const char* kDefaultId = "1234567812345678";

class Sm2Test : public ::testing::Test {
 protected:
  // The buffers get their full size first, because the lengths go in as capacities. The checks on
  // pl and kl let the other tests pass 64 and 32 as fixed lengths.
  void SetUp() override {
    pub_.resize(64);
    priv_.resize(32);
    uint64_t pl = 64, kl = 32;
    ASSERT_EQ(CommUtil_sm2_genkey(pub_.data(), &pl, priv_.data(), &kl), COMMUTIL_RET_OK);
    ASSERT_EQ(pl, 64u);
    ASSERT_EQ(kl, 32u);
  }

  // A null id is passed on as null with length 0, which selects the default identifier.
  Bytes Sign(const Bytes& msg, const char* id) {
    Bytes sig(64);
    uint64_t len = sig.size();
    const size_t idLen = id ? std::strlen(id) : 0;
    EXPECT_EQ(CommUtil_sm2_signature(priv_.data(), 32, reinterpret_cast<const uint8_t*>(id), idLen, msg.data(),
                                     msg.size(), sig.data(), &len),
              COMMUTIL_RET_OK);
    EXPECT_EQ(len, 64u);
    return sig;
  }

  // Returns the code unchecked, so a test can expect a particular failure as well as success.
  CommUtilRet Verify(const Bytes& msg, const char* id, const Bytes& sig) {
    const size_t idLen = id ? std::strlen(id) : 0;
    return CommUtil_sm2_verify_signature(pub_.data(), 64, reinterpret_cast<const uint8_t*>(id), idLen, msg.data(),
                                         msg.size(), sig.data(), sig.size());
  }

  // Z = SM3(ENTL | ID | a | b | xG | yG | xA | yA), from the curve itself.
  Bytes Z(const char* id) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    EC_GROUP_get_curve(g, p, a, b, nullptr);
    uint8_t gen[65];
    // The uncompressed form is one prefix byte, then x and y of 32 bytes each; the prefix is
    // skipped when the point is added to the hash input.
    EC_POINT_point2oct(g, EC_GROUP_get0_generator(g), POINT_CONVERSION_UNCOMPRESSED, gen, sizeof gen, nullptr);
    const size_t idLen = std::strlen(id);
    // ENTL is the identifier's length in bits as two bytes, high byte first: 16 characters give
    // 128, so 00 80.
    Bytes in{static_cast<uint8_t>(idLen * 8 >> 8), static_cast<uint8_t>(idLen * 8)};
    in.insert(in.end(), id, id + idLen);
    uint8_t buf[32];
    // The padded form fills 32 bytes even when the number has leading zeros. A shorter field would
    // shift what follows and change the hash.
    BN_bn2binpad(a, buf, 32);
    in.insert(in.end(), buf, buf + 32);
    BN_bn2binpad(b, buf, 32);
    in.insert(in.end(), buf, buf + 32);
    in.insert(in.end(), gen + 1, gen + 65);
    // pub_ is already x then y without a prefix byte, so it goes in whole.
    in.insert(in.end(), pub_.begin(), pub_.end());
    BN_free(p);
    BN_free(a);
    BN_free(b);
    EC_GROUP_free(g);
    Bytes z(32);
    uint64_t len = 32;
    EXPECT_EQ(CommUtil_sm3(in.data(), in.size(), z.data(), &len), COMMUTIL_RET_OK);
    return z;
  }

  Bytes pub_, priv_;
};

TEST_F(Sm2Test, EncryptDecryptRoundTrip) {
  const Bytes key(16, 0x3c);
  // 64 bytes of C1, 32 of C3 and 16 of C2, the last as long as the plaintext, make 112.
  Bytes ct(112);
  uint64_t len = ct.size();
  ASSERT_EQ(CommUtil_sm2_encrypt(pub_.data(), 64, key.data(), key.size(), ct.data(), &len), COMMUTIL_RET_OK);
  ASSERT_EQ(len, 112u);
  Bytes back(16);
  uint64_t backLen = back.size();
  ASSERT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, ct.data(), ct.size(), back.data(), &backLen), COMMUTIL_RET_OK);
  EXPECT_EQ(back, key);

  // A changed C3 is caught.
  ct[70] ^= 1;
  // C3 fills bytes 64 to 95, so byte 70 is inside it. backLen is passed in again as the capacity.
  backLen = back.size();
  EXPECT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, ct.data(), ct.size(), back.data(), &backLen),
            COMMUTIL_RET_CRYPTO_CALC_FAIL);
}

TEST_F(Sm2Test, EncryptionArguments) {
  const Bytes msg(16, 1);
  uint8_t out[200];
  uint64_t len = sizeof out;
  EXPECT_EQ(CommUtil_sm2_encrypt(pub_.data(), 63, msg.data(), 16, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm2_encrypt(pub_.data(), 64, msg.data(), 0, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm2_encrypt(pub_.data(), 64, msg.data(), 16, out, nullptr), COMMUTIL_RET_ARGUMENTBAD);
  // Has the right length but is no point of the curve, so it passes the argument check and fails
  // when the key is set up.
  Bytes offCurve(64, 0x01);
  EXPECT_EQ(CommUtil_sm2_encrypt(offCurve.data(), 64, msg.data(), 16, out, &len), COMMUTIL_RET_CRYPTO_INIT_FAIL);
  // 95 is one byte short of the 96 that C1 and C3 take, the least a ciphertext can have.
  EXPECT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, out, 95, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm2_decrypt(priv_.data(), 31, out, 112, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  // 99 is a value the size query has to overwrite: a 96-byte input leaves 96 - 96 = 0 bytes of
  // plaintext. The query answers from the length alone, as no ciphertext has been made in out.
  len = 99;
  EXPECT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, out, 96, nullptr, &len), COMMUTIL_RET_OK);
  EXPECT_EQ(len, 0u);

  // A ciphertext cut down to its 96-byte head, and one whose C1 is no
  // point, are refused without output.
  uint8_t ct[97];
  len = sizeof ct;
  ASSERT_EQ(CommUtil_sm2_encrypt(pub_.data(), 64, msg.data(), 1, ct, &len), COMMUTIL_RET_OK);
  // The marker bytes would show if a refused decryption had written output.
  uint8_t plain[4] = {0xee, 0xee, 0xee, 0xee};
  len = sizeof plain;
  // Accepts whichever failure code comes back; what matters is that the call does not succeed.
  EXPECT_NE(CommUtil_sm2_decrypt(priv_.data(), 32, ct, 96, plain, &len), COMMUTIL_RET_OK);
  // Byte 5 belongs to the x coordinate of C1, so x and y no longer fit the curve equation.
  ct[5] ^= 0x55;
  len = sizeof plain;
  EXPECT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, ct, 97, plain, &len), COMMUTIL_RET_CRYPTO_CALC_FAIL);
  EXPECT_EQ(plain[0], 0xee);
}

// The identifier goes into Z and so into the signed hash. Verifying under another identifier
// therefore fails with the same code as a changed message.
TEST_F(Sm2Test, SignatureWithIdentifier) {
  const Bytes msg = B("message digest");
  const Bytes sig = Sign(msg, nullptr);
  EXPECT_EQ(Verify(msg, kDefaultId, sig), COMMUTIL_RET_OK);
  EXPECT_EQ(Verify(msg, nullptr, sig), COMMUTIL_RET_OK);
  EXPECT_EQ(Verify(msg, "ALICE123@YAHOO.COM", sig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);
  EXPECT_EQ(Verify(B("message digesT"), nullptr, sig), COMMUTIL_RET_CRYPTO_FINAL_FAIL);

  const Bytes alice = Sign(msg, "ALICE123@YAHOO.COM");
  EXPECT_EQ(Verify(msg, "ALICE123@YAHOO.COM", alice), COMMUTIL_RET_OK);
  EXPECT_EQ(Verify(msg, nullptr, alice), COMMUTIL_RET_CRYPTO_FINAL_FAIL);

  uint8_t out[64];
  uint64_t len = sizeof out;
  EXPECT_EQ(CommUtil_sm2_signature(priv_.data(), 31, nullptr, 0, msg.data(), msg.size(), out, &len),
            COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm2_signature(priv_.data(), 32, nullptr, 0, msg.data(), 0, out, &len), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_sm2_verify_signature(pub_.data(), 64, nullptr, 0, msg.data(), msg.size(), sig.data(), 63),
            COMMUTIL_RET_ARGUMENTBAD);
  // pub_ has 64 bytes, so a length of 65 must be refused before the key is read.
  EXPECT_EQ(CommUtil_sm2_verify_signature(pub_.data(), 65, nullptr, 0, msg.data(), msg.size(), sig.data(), 64),
            COMMUTIL_RET_ARGUMENTBAD);
}

// The message calls sign e = SM3(Z | message). Building e by hand and crossing the two kinds of
// call shows that they agree on Z, on the default identifier and on the r, s layout.
TEST_F(Sm2Test, CoreSignatureOverZAndMessage) {
  const Bytes msg = B("message digest");
  Bytes zm = Z(kDefaultId);
  zm.insert(zm.end(), msg.begin(), msg.end());
  Bytes e(32);
  uint64_t eLen = 32;
  ASSERT_EQ(CommUtil_sm3(zm.data(), zm.size(), e.data(), &eLen), COMMUTIL_RET_OK);

  Bytes sig(64);
  uint64_t len = sig.size();
  ASSERT_EQ(CommUtil_sm2_signature_core(priv_.data(), 32, e.data(), 32, sig.data(), &len), COMMUTIL_RET_OK);
  EXPECT_EQ(Verify(msg, kDefaultId, sig), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub_.data(), 64, e.data(), 32, sig.data(), 64), COMMUTIL_RET_OK);

  // And the other way: a signature over the message verifies as core over e.
  const Bytes full = Sign(msg, nullptr);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub_.data(), 64, e.data(), 32, full.data(), 64), COMMUTIL_RET_OK);
  e[0] ^= 1;
  // The core call reports a mismatch as CALC_FAIL, where the message call gives FINAL_FAIL.
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub_.data(), 64, e.data(), 32, full.data(), 64),
            COMMUTIL_RET_CRYPTO_CALC_FAIL);
  // A digest must be exactly 32 bytes: 31 is refused here, and 33 by the signing call below.
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub_.data(), 64, e.data(), 31, full.data(), 64),
            COMMUTIL_RET_ARGUMENTBAD);
  len = sig.size();
  EXPECT_EQ(CommUtil_sm2_signature_core(priv_.data(), 32, e.data(), 33, sig.data(), &len), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(Sm2KeyGen, PrivateKeysAreAlwaysFullLength) {
  // Over a few hundred keys a leading zero byte is likely (1 in 256 each);
  // every key must be 32 bytes and match its public key.
  for (int i = 0; i < 300; ++i) {
    uint8_t pub[64], priv[32], derived[64];
    uint64_t pl = sizeof pub, kl = sizeof priv, dl = sizeof derived;
    ASSERT_EQ(CommUtil_sm2_genkey(pub, &pl, priv, &kl), COMMUTIL_RET_OK);
    ASSERT_EQ(kl, 32u);
    // Deriving the public key again catches a private key whose leading zero was dropped or moved.
    // With 300 keys the chance of meeting at least one such key is 1 - (255/256)^300, about 69
    // percent.
    ASSERT_EQ(CommUtil_ec_private2public_ex(COMMUTIL_CURVE_SM2, priv, 32, derived, &dl), COMMUTIL_RET_OK);
    ASSERT_EQ(Hex(derived, 64), Hex(pub, 64));
  }
  uint64_t pl = 64, kl = 32;
  EXPECT_EQ(CommUtil_sm2_genkey(nullptr, nullptr, nullptr, &kl), COMMUTIL_RET_ARGUMENTBAD);
  // A short private buffer fails before any key is made.
  uint8_t pub[64] = {0}, priv[31];
  kl = sizeof priv;
  EXPECT_EQ(CommUtil_sm2_genkey(pub, &pl, priv, &kl), COMMUTIL_RET_BUFFER_TOO_SMALL);
  // The size needed comes back in kl even though the call failed, while pl and the zeroed pub stay
  // as they were.
  EXPECT_EQ(kl, 32u);
  EXPECT_EQ(pl, 64u);
  EXPECT_EQ(Hex(pub, 64), std::string(128, '0'));
}

// Interoperation with the openssl command line, both directions.
class Sm2OpensslCli : public Sm2Test {
 protected:
  // The base SetUp has to run first, since it makes the raw pair that is turned into an OpenSSL
  // key here.
  void SetUp() override {
    Sm2Test::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    EVP_PKEY* key = Sm2Key(pub_, &priv_);
    ASSERT_NE(key, nullptr);
    // The flag chooses the private or the public form; the commands read pub.pem with -pubin.
    ASSERT_TRUE(WritePem(key, true, dir_.file("priv.pem")));
    ASSERT_TRUE(WritePem(key, false, dir_.file("pub.pem")));
    EVP_PKEY_free(key);
  }
  int Openssl(const std::vector<std::string>& args) { return RunOpenssl(args, dir_.file("log")); }
  // Goes into the failure messages; gtest evaluates what is streamed to an assertion only when
  // that assertion fails.
  std::string Log() {
    Bytes b;
    ReadFile(dir_.file("log"), &b);
    return std::string(b.begin(), b.end());
  }
  TempDir dir_;
};

TEST_F(Sm2OpensslCli, OurCiphertextDecryptsWithOpenssl) {
  const Bytes key = H("00112233445566778899aabbccddeeff");
  uint8_t ct[112];
  uint64_t len = sizeof ct;
  ASSERT_EQ(CommUtil_sm2_encrypt(pub_.data(), 64, key.data(), 16, ct, &len), COMMUTIL_RET_OK);
  ASSERT_EQ(len, 112u);
  commutil::OsslBytesPtr der;
  size_t derLen = 0;
  // openssl reads SM2 ciphertext as an ASN.1 structure, so the raw 112 bytes have to be wrapped
  // first.
  ASSERT_TRUE(commutil::sm2::RawToDer(ct, len, &der, &derLen));
  ASSERT_TRUE(WriteFile(dir_.file("ct.der"), Bytes(der.get(), der.get() + derLen)));
  ASSERT_EQ(Openssl({"pkeyutl", "-decrypt", "-inkey", dir_.file("priv.pem"), "-in", dir_.file("ct.der"), "-out",
                     dir_.file("pt")}),
            0)
      << Log();
  Bytes pt;
  ASSERT_TRUE(ReadFile(dir_.file("pt"), &pt));
  EXPECT_EQ(pt, key);
}

TEST_F(Sm2OpensslCli, OpensslCiphertextDecryptsWithOurs) {
  const Bytes key = H("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  ASSERT_TRUE(WriteFile(dir_.file("pt"), key));
  ASSERT_EQ(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", dir_.file("pub.pem"), "-in", dir_.file("pt"), "-out",
                     dir_.file("ct.der")}),
            0)
      << Log();
  Bytes der;
  ASSERT_TRUE(ReadFile(dir_.file("ct.der"), &der));
  uint8_t raw[112];
  uint64_t rawLen = 0;
  // DER integers lose leading zeros and gain one when the top bit is set, so the length of the
  // file varies. The raw form has fixed fields and comes to 112 bytes for this key; the first call
  // asks for that size and the second uses it as the capacity.
  ASSERT_EQ(commutil::sm2::DerToRaw(der.data(), der.size(), nullptr, &rawLen), COMMUTIL_RET_OK);
  ASSERT_EQ(rawLen, 112u);  // C1x C1y C3 C2
  ASSERT_EQ(commutil::sm2::DerToRaw(der.data(), der.size(), raw, &rawLen), COMMUTIL_RET_OK);
  uint8_t back[16];
  uint64_t backLen = sizeof back;
  ASSERT_EQ(CommUtil_sm2_decrypt(priv_.data(), 32, raw, rawLen, back, &backLen), COMMUTIL_RET_OK);
  EXPECT_EQ(Bytes(back, back + backLen), key);
}

TEST_F(Sm2OpensslCli, SignaturesBothWays) {
  const Bytes msg = B("link key exchange");
  ASSERT_TRUE(WriteFile(dir_.file("msg"), msg));
  for (const char* id : {kDefaultId, "ALICE123@YAHOO.COM"}) {
    // Both sides have to hash the same identifier, so openssl is told it explicitly.
    const std::string distid = std::string("distid:") + id;
    // Ours, checked by openssl.
    const Bytes sig = Sign(msg, id);
    commutil::OsslBytesPtr der;
    size_t derLen = 0;
    // Raw signatures are r and s of 32 bytes each; openssl expects them as a DER sequence.
    ASSERT_TRUE(commutil::ec::RsToDer(sig.data(), sig.size(), &der, &derLen));
    ASSERT_TRUE(WriteFile(dir_.file("ours.sig"), Bytes(der.get(), der.get() + derLen)));
    EXPECT_EQ(Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", dir_.file("pub.pem"), "-rawin", "-digest", "sm3",
                       "-in", dir_.file("msg"), "-sigfile", dir_.file("ours.sig"), "-pkeyopt", distid}),
              0)
        << Log();

    // Theirs, checked by ours.
    ASSERT_EQ(Openssl({"pkeyutl", "-sign", "-inkey", dir_.file("priv.pem"), "-rawin", "-digest", "sm3", "-in",
                       dir_.file("msg"), "-out", dir_.file("theirs.sig"), "-pkeyopt", distid}),
              0)
        << Log();
    Bytes theirs;
    ASSERT_TRUE(ReadFile(dir_.file("theirs.sig"), &theirs));
    uint8_t rs[64];
    ASSERT_TRUE(commutil::ec::DerToRs(theirs.data(), theirs.size(), rs));
    EXPECT_EQ(Verify(msg, id, Bytes(rs, rs + 64)), COMMUTIL_RET_OK);
  }
}

}  // namespace
