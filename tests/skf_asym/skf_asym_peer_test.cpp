// ECC and RSA keys on both SKF key families, end to end against the SKF
// peer on the USB double; what the peer signs and encrypts is checked with
// the test's own OpenSSL code (Sm2Oracle.h).
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/key/SKFRecords.h"
#include "skf_asym/AsymVectors.h"
#include "skf_asym/Sm2Oracle.h"
#include "skfpeer/SkfPeer.h"
#include "skfpeer/SkfPeerRig.h"

namespace {

using skfpeer::Bytes;
using skfpeer::SkfPeer;
using skfpeer::Wire;

// These two values are the selector argument of PublicKey: 1 reads back the pair that
// genECCKeyPair or genRSAKeyPair made in the container, 0 the pair brought in by importECCKeyPair.
constexpr uint8_t kSigningKey = 1;
constexpr uint8_t kEncryptionKey = 0;

using skfpeer::KeyFamily;
using skfpeer::kHidKeyDevType;
using skfpeer::kWbfKeyDevType;
using skfpeer::U;
using Family = KeyFamily;

// Takes the characters up to the terminating zero and leaves the zero out, so the lengths handed
// to the key count only text. A literal with a zero byte inside would be cut there.
Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Each test starts connected, with an application open and its handle in app_. Tests make their
// own containers, so no test depends on a key another one left behind. The family under test comes
// from the suite's parameter, and the test bodies never look at it.
class SkfAsymOnPeer : public skfpeer::SkfPeerRig {
 protected:
  void SetUp() override {
    // A fatal failure inside Connect only returns from Connect itself. The macro turns it into a
    // return from SetUp as well, so no application is opened on a link that never came up.
    ASSERT_NO_FATAL_FAILURE(Connect(5000));
    app_ = OpenAppAsUser();
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. After a failed call
  // the test therefore carries on with whatever handle holds, which is 0 unless the call wrote to
  // it.
  uint16_t Container(const char* name) {
    uint16_t handle = 0;
    EXPECT_EQ(skf_->createContainer(D(), &devCtx_, app_, U(name), std::strlen(name), &handle), VESK_RET_OK);
    return handle;
  }

  // A container with a fresh SM2 signing pair; answers its public point.
  Bytes EccContainer(const char* name, uint16_t* handle) {
    *handle = Container(name);
    // An SM2 public point is two 32-byte coordinates, X then Y, with no format byte in front. len
    // goes in as the room available and comes back as the bytes written, and the resize makes a
    // short answer visible to the caller's size check.
    Bytes point(64);
    size_t len = point.size();
    EXPECT_EQ(skf_->genECCKeyPair(D(), &devCtx_, app_, *handle, 256, point.data(), &len), VESK_RET_OK);
    point.resize(len);
    return point;
  }

  // Exports one public key of the container and trims it to the reported length. The 600 bytes are
  // more than the tests here need: 64 for an SM2 point, 132 for a 1024-bit RSA key. The caller
  // should preset flag and bits to values it does not expect, or a call that leaves them alone
  // would pass unnoticed.
  Bytes PublicKey(uint16_t container, uint8_t selector, uint8_t* flag, uint32_t* bits) {
    Bytes key(600);
    size_t len = key.size();
    EXPECT_EQ(skf_->exportPublicKey(D(), &devCtx_, app_, container, selector, flag, bits, key.data(), &len),
              VESK_RET_OK);
    key.resize(len);
    return key;
  }

  // Zero until SetUp has run; the container calls in these tests need it together with the
  // container handle.
  uint16_t app_ = 0;
};

TEST_P(SkfAsymOnPeer, SignatureVerifiesAgainstTheExportedKey) {
  uint16_t c = 0;
  const Bytes point = EccContainer("sig", &c);
  ASSERT_EQ(point.size(), 64u);
  uint8_t flag = 0;
  uint32_t bits = 0;
  // The point answered at generation and the one exported later must be the same bytes, since the
  // signatures below are checked against the first. A flag of 1 marks an ECC key; the RSA test
  // expects 0.
  EXPECT_EQ(PublicKey(c, kSigningKey, &flag, &bits), point);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(bits, 256u);

  // With a signer ID: SM3 over Z and the message.
  const Bytes id = B("1234567812345678"), message = B("the message to sign");
  Bytes sig(64);
  // bits still holds 256 from the export, so it is cleared before signing; otherwise the check
  // after the call would pass even if nothing had been written.
  size_t len = sig.size();
  bits = 0;
  ASSERT_EQ(skf_->eccSignData(D(), &devCtx_, app_, c, 1, id.data(), id.size(), message.data(), message.size(), &bits,
                              sig.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(bits, 256u);
  ASSERT_EQ(len, 64u);
  EXPECT_TRUE(sm2oracle::VerifyWithId(point, id, message, sig));
  // The signer ID is hashed into Z, so the same signature must fail under a different ID. This
  // shows that the key really used the ID it was sent and not a fixed one.
  EXPECT_FALSE(sm2oracle::VerifyWithId(point, B("another ID"), message, sig));

  // Without an ID: the data is the digest.
  const Bytes digest = asymvec::Fill(32, 0x5C);
  // With a null ID the 32 bytes go in as the finished digest and are not hashed again, which is
  // why the oracle checks them with VerifyDigest and needs no ID.
  ASSERT_EQ(skf_->eccSignData(D(), &devCtx_, app_, c, 2, nullptr, 0, digest.data(), digest.size(), &bits, sig.data(),
                              &len),
            VESK_RET_OK);
  EXPECT_TRUE(sm2oracle::VerifyDigest(point, digest, sig));
  // The key checks it too, and refuses a changed signature.
  EXPECT_EQ(skf_->eccVerify(D(), &devCtx_, 256, point.data(), 64, digest.data(), 32, sig.data(), 64), VESK_RET_OK);
  // Flips one bit in the first half of the signature, leaving its length valid. The refusal must
  // then come from the verification itself and be reported as invalid data, not as a bad argument.
  sig[10] ^= 1;
  EXPECT_EQ(skf_->eccVerify(D(), &devCtx_, 256, point.data(), 64, digest.data(), 32, sig.data(), 64),
            VESK_RET_IN_DATA_INVALID);
}

TEST_P(SkfAsymOnPeer, SessionKeyExportedUnderTheCallersKey) {
  const uint16_t c = Container("export");
  // The receiving pair is made on the host, so its private half is at hand to open what the key
  // wraps. The key is given only the public point.
  const sm2oracle::Sm2Pair mine = sm2oracle::Sm2Generate();
  ASSERT_EQ(mine.pub.size(), 64u);
  uint32_t bits = 0;
  uint16_t handle = 0;
  size_t len = 0;
  // The size query creates a key of its own.
  ASSERT_EQ(skf_->eccExportSessionKey(D(), &devCtx_, app_, c, 256, mine.pub.data(), 64, 0x401, &bits, nullptr, &len,
                                      &handle),
            VESK_RET_OK);
  // An SM2 cipher of a 16-byte session key is the 64-byte point, a 32-byte hash and as many cipher
  // bytes as plain bytes: 64 + 32 + 16 = 112.
  EXPECT_EQ(len, 64u + 32u + 16u);
  // Kept so that the next call can be shown to make another key. A caller that asks for the size
  // first ends up with two session keys and has to keep the second handle, the one that belongs to
  // the cipher it received.
  const uint16_t first = handle;
  Bytes cipher(len);
  ASSERT_EQ(skf_->eccExportSessionKey(D(), &devCtx_, app_, c, 256, mine.pub.data(), 64, 0x401, &bits, cipher.data(),
                                      &len, &handle),
            VESK_RET_OK);
  EXPECT_NE(handle, first);
  EXPECT_EQ(bits, 256u);
  // The peer gives up the raw key bytes by application name and handle, which lets the test
  // compare the unwrapped key with the one actually stored.
  const Bytes key = peer_->SessionKeyBytes("APP", handle);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(sm2oracle::Decrypt(mine, cipher), key);

  // The same key again, by its handle.
  Bytes again(200);
  len = again.size();
  ASSERT_EQ(skf_->eccExportSessionKeyEx(D(), &devCtx_, app_, c, handle, 256, mine.pub.data(), 64, &bits,
                                        again.data(), &len),
            VESK_RET_OK);
  again.resize(len);
  // SM2 encryption draws a fresh random number each time, so wrapping the same key twice must give
  // different bytes, while both ciphers open to the same key.
  EXPECT_NE(again, cipher);
  EXPECT_EQ(sm2oracle::Decrypt(mine, again), key);
}

TEST_P(SkfAsymOnPeer, ExternalKeysEncryptDecryptAndSign) {
  // Nothing in this test uses a container: the pair stays on the host and its halves travel as
  // arguments, the public point for encryption and the 32-byte scalar for decryption and signing.
  const sm2oracle::Sm2Pair mine = sm2oracle::Sm2Generate();
  const Bytes plain = B("plain text through the key");
  uint32_t bits = 0;
  Bytes cipher(300);
  size_t len = cipher.size();
  ASSERT_EQ(skf_->extECCEncrypt(D(), &devCtx_, 256, mine.pub.data(), 64, plain.data(), plain.size(), &bits,
                                cipher.data(), &len),
            VESK_RET_OK);
  cipher.resize(len);
  // The text is 26 bytes long, so the cipher is 64 + 32 + 26 = 122 bytes. The order of its parts
  // is proved by the next check, where the oracle opens it.
  EXPECT_EQ(len, 96 + plain.size());
  EXPECT_EQ(sm2oracle::Decrypt(mine, cipher), plain);

  // A cipher made here goes back through the key.
  const Bytes theirs = sm2oracle::Encrypt(mine.pub, plain);
  ASSERT_EQ(theirs.size(), 96 + plain.size());
  Bytes out(100);
  len = out.size();
  ASSERT_EQ(skf_->extECCDecrypt(D(), &devCtx_, 256, mine.priv.data(), 32, theirs.data(), theirs.size(), out.data(),
                                &len),
            VESK_RET_OK);
  out.resize(len);
  EXPECT_EQ(out, plain);
  // Shorter than point and hash: refused here.
  len = 100;
  // 95 is one byte under the 64-byte point and 32-byte hash that come before any cipher byte. Only
  // the length is short, the buffer itself is the full cipher, so it is the stated length that
  // gets refused.
  EXPECT_EQ(skf_->extECCDecrypt(D(), &devCtx_, 256, mine.priv.data(), 32, theirs.data(), 95, out.data(), &len),
            VESK_RET_ARGUMENTBAD);

  const Bytes digest = asymvec::Fill(32, 0xA7);
  Bytes sig(64);
  len = sig.size();
  // The digest is signed as given, with no signer ID involved, so the oracle verifies it directly
  // against the host's public point.
  ASSERT_EQ(skf_->extECCSign(D(), &devCtx_, 256, mine.priv.data(), 32, digest.data(), 32, sig.data(), &len),
            VESK_RET_OK);
  EXPECT_TRUE(sm2oracle::VerifyDigest(mine.pub, digest, sig));
}

TEST_P(SkfAsymOnPeer, EncryptionPairImportedUnderTheSigningKey) {
  uint16_t c = 0;
  // The signing pair has to exist first: the symmetric key that seals the new pair is encrypted to
  // this point, and only the container's signing key can open it.
  const Bytes signing = EccContainer("import", &c);
  const sm2oracle::Sm2Pair enc = sm2oracle::Sm2Generate();
  Bytes symmetric(16);
  RAND_bytes(symmetric.data(), 16);
  const Bytes wrapped = sm2oracle::Encrypt(signing, symmetric);
  ASSERT_EQ(wrapped.size(), 96u + 16u);
  // The scalar is 32 bytes and sits right-aligned in the 64-byte field. The field is exactly four
  // SM4 blocks, so ECB needs no padding and the sealed form is 64 bytes too.
  Bytes block(32, 0);  // the 64-byte private key field: zeros, then the scalar
  block.insert(block.end(), enc.priv.begin(), enc.priv.end());
  const Bytes sealed = skfpeer::Sm4Ecb(symmetric, block, true);
  // Two layers go in together: wrapped opens with the signing key and gives the symmetric key,
  // which in turn opens sealed and gives the private scalar. The public point travels in the clear
  // beside them.
  ASSERT_EQ(skf_->importECCKeyPair(D(), &devCtx_, app_, c, 1, 0x10000, 256, wrapped.data(), wrapped.size(), 256,
                                   enc.pub.data(), 64, sealed.data(), sealed.size()),
            VESK_RET_OK);
  uint8_t flag = 0;
  uint32_t bits = 0;
  // Read through the encryption selector, so the check shows that the import filled that slot of
  // the container with the point sent.
  EXPECT_EQ(PublicKey(c, kEncryptionKey, &flag, &bits), enc.pub);
  EXPECT_EQ(flag, 1);

  // A public key that is not the sealed one's.
  const sm2oracle::Sm2Pair other = sm2oracle::Sm2Generate();
  // The wrapped key and the sealed scalar are the ones just accepted; only the point differs. The
  // refusal therefore shows that the point is compared with the scalar and not stored unchecked.
  EXPECT_EQ(skf_->importECCKeyPair(D(), &devCtx_, app_, c, 1, 0x10000, 256, wrapped.data(), wrapped.size(), 256,
                                   other.pub.data(), 64, sealed.data(), sealed.size()),
            VESK_RET_IN_DATA_INVALID);
}

TEST_P(SkfAsymOnPeer, BothSidesOfAnAgreementHoldTheSameKey) {
  // Sponsor and responder are two containers in one application, so a single key plays both sides.
  // The calls must run in this order: sponsor's temporary point, responder's point and key, then
  // the sponsor's key.
  uint16_t sponsor = 0, responder = 0;
  const Bytes sponsorPub = EccContainer("sponsor", &sponsor);
  const Bytes responderPub = EccContainer("responder", &responder);
  const Bytes sponsorId = B("sponsor"), responderId = B("responder");

  uint32_t bits = 0, agreement = 0;
  Bytes sponsorTemp(64);
  size_t len = sponsorTemp.size();
  // Besides the temporary point this returns the agreement handle, which ties the sponsor's last
  // step to the state kept from this one. The sponsor's own ID is given here and is not repeated
  // at the end.
  ASSERT_EQ(skf_->generateAgreementDataWithECC(D(), &devCtx_, app_, sponsor, 0x401, sponsorId.data(),
                                               sponsorId.size(), &bits, sponsorTemp.data(), &len, &agreement),
            VESK_RET_OK);
  EXPECT_EQ(bits, 256u);
  Bytes responderTemp(64);
  len = responderTemp.size();
  uint16_t responderKey = 0, sponsorKey = 0;
  // The responder already has both public points and both IDs, so it finishes in one call, giving
  // its own temporary point and its session key. Its own ID goes first and the sponsor's second.
  ASSERT_EQ(skf_->generateAgreementDataAndKeyWithECC(
                D(), &devCtx_, app_, responder, 0x401, 256, sponsorPub.data(), 64, 256, sponsorTemp.data(), 64,
                responderId.data(), responderId.size(), sponsorId.data(), sponsorId.size(), &bits,
                responderTemp.data(), &len, &responderKey),
            VESK_RET_OK);
  ASSERT_EQ(skf_->generateKeyWithECC(D(), &devCtx_, app_, sponsor, agreement, 256, responderPub.data(), 64, 256,
                                     responderTemp.data(), 64, responderId.data(), responderId.size(), &sponsorKey),
            VESK_RET_OK);
  // Different handles mean two key objects, so the comparison below is between two results and not
  // of one key with itself.
  EXPECT_NE(sponsorKey, responderKey);
  const Bytes a = peer_->SessionKeyBytes("APP", sponsorKey), b = peer_->SessionKeyBytes("APP", responderKey);
  // Stops here if a key could not be read, since two empty results would also compare equal.
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a, b);
  // The agreement is spent.
  EXPECT_EQ(skf_->generateKeyWithECC(D(), &devCtx_, app_, sponsor, agreement, 256, responderPub.data(), 64, 256,
                                     responderTemp.data(), 64, responderId.data(), responderId.size(), &sponsorKey),
            VESK_RET_FILE_NOT_FOUND);
}

TEST_P(SkfAsymOnPeer, RsaSignatureAndSessionKey) {
  const uint16_t c = Container("rsa");
  Bytes pub(300);
  size_t len = pub.size();
  ASSERT_EQ(skf_->genRSAKeyPair(D(), &devCtx_, app_, c, 1024, pub.data(), &len), VESK_RET_OK);
  pub.resize(len);
  // An RSA public key is the 128-byte modulus followed by a 4-byte exponent. RsaPublic and the
  // verify call below take it in this form.
  ASSERT_EQ(pub.size(), 128u + 4u);
  // Starts at 1 because the expected answer is 0, so the check proves that the export wrote it.
  uint8_t flag = 1;
  uint32_t bits = 0;
  EXPECT_EQ(PublicKey(c, kSigningKey, &flag, &bits), pub);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(bits, 1024u);

  const Bytes data = B("data signed with RSA");
  Bytes sig(128);
  len = sig.size();
  // Hash number 4 stands for SHA-256, as the oracle's check with EVP_sha256 confirms. The data
  // goes in unhashed.
  ASSERT_EQ(skf_->RSASignData(D(), &devCtx_, app_, c, 0, 4, data.data(), data.size(), sig.data(), &len), VESK_RET_OK);
  ASSERT_EQ(len, 128u);
  EXPECT_TRUE(sm2oracle::RsaVerify(pub, EVP_sha256(), data, sig));
  EXPECT_EQ(skf_->RSAVerify(D(), &devCtx_, 0, 4, 1024, pub.data(), pub.size(), data.data(), data.size(), sig.data(),
                            sig.size()),
            VESK_RET_OK);
  // Same key, data and signature but hash number 2. The signature was made with 4, so it must be
  // refused as invalid data although every length is right.
  EXPECT_EQ(skf_->RSAVerify(D(), &devCtx_, 0, 2, 1024, pub.data(), pub.size(), data.data(), data.size(), sig.data(),
                            sig.size()),
            VESK_RET_IN_DATA_INVALID);

  // An encryption key pair sealed under a key wrapped for the signing key.
  Bytes symmetric(16, 0x3C);
  // Built from the exported bytes, so the wrapping below also shows that the exported modulus and
  // exponent form a usable key.
  sm2oracle::Pkey signing = sm2oracle::RsaPublic(pub);
  EVP_PKEY_CTX* wrap = EVP_PKEY_CTX_new(signing.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(wrap), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(wrap, RSA_PKCS1_PADDING), 1);
  Bytes wrappedKey(128);
  size_t wrappedLen = wrappedKey.size();
  ASSERT_EQ(EVP_PKEY_encrypt(wrap, wrappedKey.data(), &wrappedLen, symmetric.data(), symmetric.size()), 1);
  EVP_PKEY_CTX_free(wrap);
  // The 64 bytes are filler, not a real RSA pair, so success here speaks for the unwrapping of the
  // symmetric key and the passage of the fields, not for the contents.
  const Bytes sealedPair = skfpeer::Sm4Ecb(symmetric, Bytes(64, 0x71), true);
  EXPECT_EQ(skf_->importRSAKeyPair(D(), &devCtx_, app_, c, 0x401, wrappedKey.data(),
                                   static_cast<uint32_t>(wrappedLen), 1024, sealedPair.data(),
                                   static_cast<uint32_t>(sealedPair.size())),
            VESK_RET_OK);
  // Not a value under the modulus: nothing to unwrap.
  std::fill(wrappedKey.begin(), wrappedKey.end(), 0xFF);
  EXPECT_EQ(skf_->importRSAKeyPair(D(), &devCtx_, app_, c, 0x401, wrappedKey.data(),
                                   static_cast<uint32_t>(wrappedLen), 1024, sealedPair.data(),
                                   static_cast<uint32_t>(sealedPair.size())),
            VESK_RET_IN_DATA_INVALID);

  // A session key under a key made here.
  sm2oracle::Pkey mine(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  ASSERT_TRUE(mine);
  Bytes myPub(132);
  BIGNUM *n = nullptr, *e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(mine.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(mine.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  // BN_bn2binpad fills on the left with zeros to a fixed width, as the modulus-then-exponent form
  // needs. The usual exponent 65537 becomes 00 01 00 01; without the padding it would take three
  // bytes.
  BN_bn2binpad(n, myPub.data(), 128);
  BN_bn2binpad(e, myPub.data() + 128, 4);
  BN_free(n);
  BN_free(e);
  uint16_t handle = 0;
  Bytes wrapped(128);
  len = wrapped.size();
  ASSERT_EQ(skf_->RSAExportSessionKey(D(), &devCtx_, app_, c, 0x401, 1024, myPub.data(), myPub.size(), wrapped.data(),
                                      &len, &handle),
            VESK_RET_OK);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  Bytes key(128);
  size_t keyLen = key.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, key.data(), &keyLen, wrapped.data(), len), 1);
  EVP_PKEY_CTX_free(ctx);
  key.resize(keyLen);
  EXPECT_EQ(key, peer_->SessionKeyBytes("APP", handle));
  // The same session key is wrapped again by its handle. len is reset because it serves as the
  // capacity first and the result length afterwards.
  len = wrapped.size();
  EXPECT_EQ(skf_->RSAExportSessionKeyEx(D(), &devCtx_, app_, c, handle, 1024, myPub.data(), myPub.size(),
                                        wrapped.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 128u);
}

TEST_P(SkfAsymOnPeer, GeneratedRsaKeyWorksBothWays) {
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  // The fill makes it visible which bytes of the blob the call leaves alone, as the arrays have
  // room for more than a 1024-bit key needs.
  std::memset(&blob, 0xEE, sizeof blob);
  ASSERT_EQ(skf_->genExtRSAKey(D(), &devCtx_, 1024, &blob), VESK_RET_OK);
  EXPECT_EQ(blob.AlgID, 0x00010000u);
  EXPECT_EQ(blob.BitLen, 1024u);
  // A 1024-bit modulus takes bytes 0 to 127 and the coefficient, half as long, bytes 0 to 63. The
  // next byte of each must still be the fill, so values start at the front and are not zero-padded
  // to the end.
  EXPECT_EQ(blob.Modulus[128], 0xEE);
  EXPECT_EQ(blob.Coefficient[64], 0xEE);
  // The private operation and then the public one give the input back.
  Bytes input(128, 0x00);
  // Byte 0 stays zero, which keeps the number below the modulus; raw RSA cannot give back a larger
  // one. The other bytes are 1 to 127, so a shifted or reversed result would show.
  for (size_t i = 1; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
  Bytes signedBlock(128);
  size_t len = signedBlock.size();
  ASSERT_EQ(skf_->extRSAPriKeyOperation(D(), &devCtx_, &blob, input.data(), input.size(), signedBlock.data(), &len),
            VESK_RET_OK);
  // Turns the blob's fields into the modulus-then-exponent form that the public operation takes,
  // 128 + 4 bytes.
  Bytes pub(blob.Modulus, blob.Modulus + 128);
  pub.insert(pub.end(), blob.PublicExponent, blob.PublicExponent + 4);
  Bytes back(128);
  len = back.size();
  ASSERT_EQ(skf_->extRSAPubKeyOperation(D(), &devCtx_, 1024, pub.data(), pub.size(), signedBlock.data(),
                                        signedBlock.size(), back.data(), &len),
            VESK_RET_OK);
  // Compares all 128 bytes, so the leading zero has to come back too and not be dropped as an
  // insignificant digit.
  EXPECT_EQ(back, input);
}

// Faults of the key on the wire: a cut reply and a refusal write nothing.
TEST_P(SkfAsymOnPeer, FaultyRepliesWriteNothing) {
  const uint16_t c = Container("faults");
  Bytes point(64, 0xEE);
  size_t len = point.size();
  skfpeer::Misbehaviour cut;
  cut.ins = 0x70;
  // One byte less than the 64-byte point, so the reply is well formed in every other way and only
  // the length check can refuse it.
  cut.dataLength = 63;
  peer_->Inject(cut);
  EXPECT_EQ(skf_->genECCKeyPair(D(), &devCtx_, app_, c, 256, point.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(point, Bytes(64, 0xEE));
  EXPECT_EQ(len, 64u);

  // The same call now succeeds, so the injected fault was used up by one reply. It also gives the
  // container the signing pair that the next step needs.
  ASSERT_EQ(skf_->genECCKeyPair(D(), &devCtx_, app_, c, 256, point.data(), &len), VESK_RET_OK);
  // The signature cut after its bit length: the bit length is out, the signature not.
  cut.ins = 0x74;
  // Forty bytes are enough for the bit length but cannot hold the 64-byte signature behind it.
  cut.dataLength = 40;
  peer_->Inject(cut);
  const Bytes digest(32, 0x01);
  uint32_t bits = 0;
  Bytes sig(64, 0xEE);
  len = sig.size();
  EXPECT_EQ(skf_->eccSignData(D(), &devCtx_, app_, c, 2, nullptr, 0, digest.data(), 32, &bits, sig.data(), &len),
            VESK_RET_RECEIVE_DATA_INVALID);
  // The bit length is written before the signature's length is checked, so after this failure bits
  // is already set. Callers must go by the return code and not by bits.
  EXPECT_EQ(bits, 256u);
  EXPECT_EQ(sig, Bytes(64, 0xEE));

  skfpeer::Misbehaviour refuse;
  refuse.ins = 0x78;
  refuse.statusWord = 0x6982;
  peer_->Inject(refuse);
  const sm2oracle::Sm2Pair mine = sm2oracle::Sm2Generate();
  // Marker values that no successful call here would give, so that any write to them on the
  // refused command shows up.
  uint16_t handle = 0x4242;
  bits = 7;
  EXPECT_EQ(skf_->eccExportSessionKey(D(), &devCtx_, app_, c, 256, mine.pub.data(), 64, 0x401, &bits, nullptr, &len,
                                      &handle),
            VESK_RET_DEV_NEED_PIN);
  EXPECT_EQ(handle, 0x4242);
  EXPECT_EQ(bits, 7u);
}

// The wire carries the same APDU from either family.
TEST_P(SkfAsymOnPeer, ApdusAsTheTableGives) {
  // SetUp has already sent commands of its own; clearing the log makes entry 0 the verify command.
  peer_->ClearLog();
  // The results are ignored on purpose: the vectors' signature and handles need not mean anything
  // to the peer. Only the bytes sent are compared, and the size check on the log also proves one
  // command per call.
  skf_->eccVerify(D(), &devCtx_, 256, asymvec::kPoint.data(), 64, asymvec::kData.data(), 3,
                  asymvec::kSignature.data(), 64);
  uint8_t flag = 0;
  uint32_t bits = 0;
  size_t len = 0;
  skf_->exportPublicKey(D(), &devCtx_, asymvec::kApp, asymvec::kContainer, 1, &flag, &bits, nullptr, &len);
  const auto log = peer_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].raw, asymvec::kECCVerify);
  EXPECT_EQ(log[1].raw, asymvec::kExportPublicKey);
}

// Runs every test above once per family. The last argument puts the family's name into the test
// name; GoogleTest requires these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Families, SkfAsymOnPeer,
                         ::testing::Values(Family{Wire::Hid, 9, kHidKeyDevType, "Hid"},
                                           Family{Wire::Wbf, 169, kWbfKeyDevType, "Wbf"}),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace
