// Session keys, ciphers, digests and MACs end to end: both SKF key
// families connected to the SKF peer on the USB double, every result
// checked with OpenSSL EVP on this side (SM4, SM3, SHA, SM2, RSA).
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/key/SKFRecords.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/WBFKey.h"
#include "skf_symm/SkfSymmVectors.h"
#include "skfpeer/SkfPeer.h"
#include "skfpeer/SkfPeerRig.h"

namespace {

using skfpeer::Bytes;
using skfpeer::Misbehaviour;
using skfpeer::SkfPeer;
using skfpeer::Wire;

constexpr uint32_t kSm4Ecb = symmvec::kSm4Ecb;
constexpr uint32_t kSm4Cbc = symmvec::kSm4Cbc;
constexpr uint32_t kSm4Mac = symmvec::kSm4Mac;
// Algorithm numbers given to digestInit, digest and digestFinal; DigestsAgreeWithOpenSsl pairs
// each one with the EVP_MD that must produce the same bytes.
constexpr uint32_t kSm3 = 1, kSha1 = 2, kSha256 = 4;

using skfpeer::KeyFamily;
using skfpeer::kHidKeyDevType;
using skfpeer::kWbfKeyDevType;
using skfpeer::U;
using Family = KeyFamily;

// Repeatable test data, counted modulo 256: Pattern(16, 0x21) begins 21 2E 3B. As 13 is odd, no
// value recurs within 256 bytes, so a lost, swapped or shifted block shows up in a comparison.
// Length 0 gives an empty vector.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// ---- the OpenSSL side ------------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct KeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, KeyCtxFree>;

// Reference cipher for both directions. The IV is ignored for ECB, so callers may pass {}. A
// failure is recorded against the running test and gives an empty result instead of stopping it.
Bytes Sm4(bool cbc, const Bytes& key, const Bytes& iv, const Bytes& in, bool padding, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds at most one 16-byte block, so 32 spare bytes always hold what Update and Final
  // write.
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  // The order matters: padding is set after the init and before any data, and the && chain stops
  // at the first step that fails.
  const bool ok = EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                                    cbc ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  // Update and Final each report their own share. Encrypting 20 padded bytes gives 16 from Update
  // and 16 from Final, 32 in all.
  out.resize(ok ? static_cast<size_t>(n + tail) : 0);
  return out;
}

// SM4 CBC-MAC: the last block of the CBC cipher text.
Bytes Sm4CbcMac(const Bytes& key, const Bytes& iv, const Bytes& in, bool padding) {
  const Bytes c = Sm4(true, key, iv, in, padding, true);
  // A failed or empty encryption has no last block, and end() - 16 would then point before the
  // buffer. For 40 bytes with padding the cipher text is 48 bytes and the MAC is bytes 32 to 47.
  return c.size() < 16 ? Bytes() : Bytes(c.end() - 16, c.end());
}

Bytes Hash(const EVP_MD* md, const Bytes& in) {
  // Sized for the largest digest OpenSSL has, then cut to the length it reports: 32 bytes for SM3
  // and SHA-256, 20 for SHA-1.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr), 1);
  out.resize(n);
  return out;
}

Bytes PrivateDer(EVP_PKEY* key) {
  // Starting from null makes i2d_PrivateKey allocate the buffer itself, so it has to go back
  // through OPENSSL_free. On an encoding error n is not positive and the result stays empty.
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// X and Y of an SM2 public key, 32 bytes each.
Bytes Sm2PublicXY(EVP_PKEY* key) {
  // Room for an uncompressed point: one form byte, then 32 bytes each of X and Y. The check for 65
  // below fails if OpenSSL hands out a compressed point, which would carry no Y.
  Bytes point(65);
  size_t n = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n), 1);
  EXPECT_EQ(n, 65u);
  return Bytes(point.begin() + 1, point.end());
}

// Encrypts with the public half of an SM2 or RSA key. SM2 gives a DER SEQUENCE, which
// Sm2WrappedLayout must still convert; RSA gives the bare block, usable as it is.
Bytes PublicEncrypt(EVP_PKEY* key, const Bytes& in) {
  KeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t n = 0;
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  if (EVP_PKEY_is_a(key, "RSA")) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  }
  // With a null output this call only reports how much room is needed, which may be more than the
  // real result.
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &n, in.data(), in.size()), 1);
  Bytes out(n);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size()), 1);
  // The second call sets n to the true length. An SM2 result varies by a few bytes from run to run
  // because its DER integers have no fixed width.
  out.resize(n);
  return out;
}

// The SM2 cipher text as the key takes it: X | Y | hash | cipher bytes,
// read from OpenSSL's SEQUENCE { x, y, hash, cipher }.
Bytes Sm2WrappedLayout(const Bytes& der) {
  // The decoder moves the pointer it is given past what it has read, so it works on a separate
  // variable.
  const unsigned char* p = der.data();
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  Bytes out;
  // Any other shape is a non-fatal failure with an empty result, so the caller has to check the
  // size before relying on it.
  if (seq == nullptr || sk_ASN1_TYPE_num(seq) != 4) {
    ADD_FAILURE() << "no SM2 cipher text";
  } else {
    for (int i = 0; i < 2; ++i) {
      // DER integers drop leading zero bytes and gain one when the top bit is set, so a coordinate
      // may take 31 or 33 bytes there. Going through a BIGNUM and padding to 32 restores the fixed
      // width that the offsets in the key's layout depend on.
      BIGNUM* bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
      Bytes coordinate(32);
      BN_bn2binpad(bn, coordinate.data(), 32);
      BN_free(bn);
      out.insert(out.end(), coordinate.begin(), coordinate.end());
    }
    // The hash has 32 bytes and the cipher bytes are as long as the plain text, so a 16-byte
    // session key ends up as 64 + 32 + 16 = 112 bytes.
    for (int i = 2; i < 4; ++i) {
      const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
      out.insert(out.end(), s->data, s->data + s->length);
    }
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

// ---- the fixture ----------------------------------------------------------------------

class SkfSymmOnPeer : public skfpeer::SkfPeerRig {
 protected:
  void SetUp() override {
    // A fatal failure inside Connect only leaves Connect itself; this wrapper ends SetUp too,
    // before skf_ is used on a connection that was not made.
    ASSERT_NO_FATAL_FAILURE(Connect(2000));
    // The container is created inside this application, so the application has to be open first.
    // The tests pass both handles to each key, cipher and MAC call.
    app_ = OpenAppAsUser();
    ASSERT_EQ(skf_->createContainer(D(), &devCtx_, app_, U("keys"), 4, &container_), VESK_RET_OK);
  }

  // Returns handle 0 when the import fails. The failure is recorded but the test goes on, so later
  // calls with that handle may fail as well.
  uint16_t ImportKey(const Bytes& key, uint32_t alg = kSm4Ecb) {
    uint16_t handle = 0;
    EXPECT_EQ(skf_->importSymmKey(D(), &devCtx_, app_, container_, alg, key.data(), key.size(), &handle), VESK_RET_OK);
    return handle;
  }

  // A cipher or MAC result by the two-call rule would run the data twice
  // through the key's context; these calls pass a buffer straight away.
  using DataCall = VeskRet (SKFAPI::*)(SKFAPI::Dev, SKFAPI::Ctx, uint16_t, uint16_t, uint16_t, const uint8_t*, size_t,
                                       uint8_t*, size_t*);
  Bytes Run(DataCall call, uint16_t key, const Bytes& in, VeskRet expect = VESK_RET_OK) {
    // data() of an empty vector may be null. Pointing at this byte with length 0 keeps "no data"
    // apart from a null argument.
    static const uint8_t kNone = 0;
    // 64 spare bytes cover a block of padding on top of the input, and also a 16-byte MAC when the
    // input is empty.
    Bytes out(in.size() + 64);
    size_t len = out.size();
    EXPECT_EQ((skf_->*call)(D(), &devCtx_, app_, container_, key, in.empty() ? &kNone : in.data(), in.size(),
                            out.data(), &len),
              expect);
    // len went in as the capacity and comes back as the result's length. When a failure was
    // expected there is no result, so the vector is emptied.
    out.resize(expect == VESK_RET_OK ? len : 0);
    return out;
  }

  uint16_t app_ = 0;
  uint16_t container_ = 0;
};

TEST_P(SkfSymmOnPeer, PlainKeysReachTheKey) {
  const Bytes key = Pattern(16, 0x21);
  const uint16_t imported = ImportKey(key);
  EXPECT_EQ(peer_->SessionKeyBytes("APP", imported), key);
  uint16_t set = 0;
  const Bytes other = Pattern(16, 0x77);
  // In the frame checked below, the length 0x18 is 24: two 2-byte handles, a 4-byte algorithm and
  // 16 key bytes. The closing 00 02 asks for the new 2-byte handle.
  ASSERT_EQ(skf_->setSymmKey(D(), &devCtx_, app_, container_, kSm4Cbc, other.data(), 16, &set), VESK_RET_OK);
  EXPECT_NE(set, imported);
  EXPECT_EQ(peer_->SessionKeyBytes("APP", set), other);
  // The command as the frame carried it, the same on both families.
  EXPECT_EQ(peer_->Log().back().raw,
            symmvec::Cat({{0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x18},
                          {static_cast<uint8_t>(app_ >> 8), static_cast<uint8_t>(app_),
                           static_cast<uint8_t>(container_ >> 8), static_cast<uint8_t>(container_)},
                          {0x00, 0x00, 0x04, 0x02},
                          other,
                          {0x00, 0x02}}));

  // The key refuses what it cannot hold; the handle stays as it was.
  uint16_t handle = 0x7777;
  // One byte short of an SM4 key. The marker 0x7777 in handle must survive this and the next two
  // refusals.
  EXPECT_NE(skf_->importSymmKey(D(), &devCtx_, app_, container_, kSm4Ecb, key.data(), 15, &handle), VESK_RET_OK);
  EXPECT_EQ(skf_->importSymmKey(D(), &devCtx_, app_, 0x7EEE, kSm4Ecb, key.data(), 16, &handle),
            VESK_RET_FILE_NOT_FOUND);
  // Algorithms go to the key unchecked; this key has no SM1.
  EXPECT_NE(skf_->importSymmKey(D(), &devCtx_, app_, container_, 0x101, key.data(), 16, &handle), VESK_RET_OK);
  // The refused command is still in the log, which proves that the key and not the library turned
  // it down. The algorithm starts at 11, after 7 header bytes and two 2-byte handles, with its
  // high byte first.
  const Bytes sent = peer_->Log().back().raw;
  EXPECT_EQ(Bytes(sent.begin() + 11, sent.begin() + 15), (Bytes{0, 0, 1, 1}));
  EXPECT_EQ(handle, 0x7777);

  // Once destroyed, the handle must be dead for every later use: no stored bytes, no Init and no
  // second destroy.
  ASSERT_EQ(skf_->destroySessionKey(D(), &devCtx_, app_, container_, imported), VESK_RET_OK);
  EXPECT_TRUE(peer_->SessionKeyBytes("APP", imported).empty());
  EXPECT_NE(skf_->encryptInit(D(), &devCtx_, app_, container_, imported, kSm4Ecb, nullptr, 0, 0, 0), VESK_RET_OK);
  EXPECT_NE(skf_->destroySessionKey(D(), &devCtx_, app_, container_, imported), VESK_RET_OK);
}

// One row of the cipher test. Without padding the length has to be a multiple of 16, since the key
// refuses partial blocks.
struct CipherCase {
  bool cbc;
  bool padding;
  size_t length;
};

TEST_P(SkfSymmOnPeer, CiphersAgreeWithOpenSsl) {
  const Bytes key = Pattern(16, 0x42), iv = Pattern(16, 0x90);
  const uint16_t handle = ImportKey(key);
  // The padded rows grow to the next whole block: 20 becomes 32, 0 becomes a single block of
  // padding, 33 becomes 48 and 64 becomes 80. The unpadded ones keep their length.
  const CipherCase cases[] = {{false, false, 32}, {false, true, 20}, {false, true, 0},
                              {true, true, 33},   {true, false, 48}, {true, true, 64}};
  for (const CipherCase& c : cases) {
    SCOPED_TRACE(std::string(c.cbc ? "CBC" : "ECB") + (c.padding ? " padded " : " ") + std::to_string(c.length));
    const uint32_t alg = c.cbc ? kSm4Cbc : kSm4Ecb;
    // ECB passes neither pointer nor length; a length of 16 with a null IV would be refused as a
    // bad argument.
    const uint8_t* ivp = c.cbc ? iv.data() : nullptr;
    const size_t ivLen = c.cbc ? iv.size() : 0;
    const Bytes plain = Pattern(c.length, 0x05);
    const Bytes expect = Sm4(c.cbc, key, iv, plain, c.padding, true);

    // One shot each way.
    ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, alg, ivp, ivLen, c.padding, 0), VESK_RET_OK);
    // The one-shot call needs data; nothing at all goes through the Final.
    EXPECT_EQ(Run(plain.empty() ? &SKFAPI::encryptFinal : &SKFAPI::encrypt, handle, plain), expect);
    // Each finished operation uses up its context, so every direction and every variant below
    // begins with its own Init on the same key handle.
    ASSERT_EQ(skf_->decryptInit(D(), &devCtx_, app_, container_, handle, alg, ivp, ivLen, c.padding, 0), VESK_RET_OK);
    EXPECT_EQ(Run(&SKFAPI::decrypt, handle, expect), plain);

    // In pieces: update, update, final with the rest.
    ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, alg, ivp, ivLen, c.padding, 0), VESK_RET_OK);
    // The cuts mostly miss block boundaries, so the context has to carry bytes from call to call.
    // For length 33, a is 11 and b is 16, which gives pieces of 11, 5 and 17 bytes.
    const size_t a = plain.size() / 3, b = plain.size() / 2;
    Bytes pieces = Run(&SKFAPI::encryptUpdate, handle, Bytes(plain.begin(), plain.begin() + static_cast<long>(a)));
    const Bytes middle =
        Run(&SKFAPI::encryptUpdate, handle, Bytes(plain.begin() + static_cast<long>(a), plain.begin() + static_cast<long>(b)));
    const Bytes last = Run(&SKFAPI::encryptFinal, handle, Bytes(plain.begin() + static_cast<long>(b), plain.end()));
    // Only the joined output is compared. How many bytes each call returns is left open, as a
    // partial block may be held back until a later call.
    pieces.insert(pieces.end(), middle.begin(), middle.end());
    pieces.insert(pieces.end(), last.begin(), last.end());
    EXPECT_EQ(pieces, expect);

    ASSERT_EQ(skf_->decryptInit(D(), &devCtx_, app_, container_, handle, alg, ivp, ivLen, c.padding, 0), VESK_RET_OK);
    Bytes back = Run(&SKFAPI::decryptUpdate, handle, expect);
    // The whole cipher text has gone in already; this call without data ends the operation and
    // fetches whatever the Update held back.
    const Bytes tail = Run(&SKFAPI::decryptFinal, handle, {});
    back.insert(back.end(), tail.begin(), tail.end());
    EXPECT_EQ(back, plain);
  }
  // The Init command as the frame carried it: the padding type reduced to 1.
  ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Cbc, iv.data(), 16, 5, 0), VESK_RET_OK);
  // The last 8 bytes are two 4-byte numbers with nothing after them: the padding argument, passed
  // as 5 and sent as 1, and a zero.
  const Bytes sent = peer_->Log().back().raw;
  ASSERT_EQ(sent.size(), 7u + 36u);
  EXPECT_EQ(Bytes(sent.end() - 8, sent.end()), (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST_P(SkfSymmOnPeer, CipherFaultsLeaveTheCallerAlone) {
  const Bytes key = Pattern(16, 0x42);
  const uint16_t handle = ImportKey(key);
  // Unpadded data that is not whole blocks, and a padded cipher text with
  // broken padding: the key refuses, the caller's buffer is untouched.
  ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Ecb, nullptr, 0, 0, 0), VESK_RET_OK);
  // The 0xEE fill shows any byte written to the buffer despite a failure; len likewise has to keep
  // its 64.
  Bytes out(64, 0xEE);
  size_t len = out.size();
  const Bytes odd = Pattern(17, 1);
  EXPECT_NE(skf_->encrypt(D(), &devCtx_, app_, container_, handle, odd.data(), odd.size(), out.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(len, out.size());
  EXPECT_EQ(out, Bytes(64, 0xEE));
  ASSERT_EQ(skf_->decryptInit(D(), &devCtx_, app_, container_, handle, kSm4Ecb, nullptr, 0, 1, 0), VESK_RET_OK);
  // This block decrypts to sixteen zero bytes. Valid padding ends in a count from 1 to 16, so a
  // last byte of 0 has to be refused.
  const Bytes garbage = Sm4(false, key, {}, Bytes(16, 0x00), false, true);
  // len is still 64 here, so a small buffer cannot be the reason for the failure.
  EXPECT_NE(skf_->decrypt(D(), &devCtx_, app_, container_, handle, garbage.data(), 16, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(out, Bytes(64, 0xEE));

  // A size query is the command itself: the context is gone after it.
  ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Ecb, nullptr, 0, 1, 0), VESK_RET_OK);
  // 17 bytes with padding fill two blocks, so the query has to report 32. That value stays in len
  // and gives the next call enough room; its failure can only come from the spent context.
  len = 0;
  ASSERT_EQ(skf_->encrypt(D(), &devCtx_, app_, container_, handle, odd.data(), odd.size(), nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 32u);
  EXPECT_NE(skf_->encrypt(D(), &devCtx_, app_, container_, handle, odd.data(), odd.size(), out.data(), &len),
            VESK_RET_OK);

  // One byte short: BUFFER_TOO_SMALL and the caller's length kept.
  ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Ecb, nullptr, 0, 1, 0), VESK_RET_OK);
  len = 31;
  EXPECT_EQ(skf_->encrypt(D(), &devCtx_, app_, container_, handle, odd.data(), odd.size(), out.data(), &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 31u);

  // A reply cut short of the handle.
  Misbehaviour cut;
  // The fault is set up for instruction 0xA2 and leaves one data byte in the reply, too little for
  // a 2-byte handle. It has to be injected before the import that it should hit.
  cut.ins = 0xA2;
  cut.dataLength = 1;
  peer_->Inject(cut);
  uint16_t h = 0x7777;
  EXPECT_EQ(skf_->importSymmKey(D(), &devCtx_, app_, container_, kSm4Ecb, key.data(), 16, &h),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(h, 0x7777);
  // An IV length without an IV never reaches the key.
  peer_->ClearLog();
  // The log was emptied just before, so finding it still empty after both calls proves that the
  // arguments were rejected on this side.
  EXPECT_EQ(skf_->macInit(D(), &devCtx_, app_, container_, handle, kSm4Mac, nullptr, 16, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Cbc, nullptr, 16, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(peer_->Log().empty());
}

TEST_P(SkfSymmOnPeer, MacsAgreeWithOpenSsl) {
  const Bytes key = Pattern(16, 0x61), iv = Pattern(16, 0x31);
  const uint16_t handle = ImportKey(key, kSm4Mac);
  const Bytes data = Pattern(40, 0x11);
  // Padding is on because 40 bytes are not whole blocks; the MAC runs over 48.
  ASSERT_EQ(skf_->macInit(D(), &devCtx_, app_, container_, handle, kSm4Mac, iv.data(), 16, 1, 0), VESK_RET_OK);
  EXPECT_EQ(Run(&SKFAPI::mac, handle, data), Sm4CbcMac(key, iv, data, true));

  // Unpadded, in pieces, the last call without data; a zero IV.
  const Bytes blocks = Pattern(48, 0x23);
  ASSERT_EQ(skf_->macInit(D(), &devCtx_, app_, container_, handle, kSm4Mac, nullptr, 0, 0, 0), VESK_RET_OK);
  // The first piece ends 4 bytes into the second block, so the key has to keep a partial block
  // between updates. 20 + 28 gives the 48 bytes that an unpadded MAC needs.
  ASSERT_EQ(skf_->macUpdate(D(), &devCtx_, app_, container_, handle, blocks.data(), 20), VESK_RET_OK);
  ASSERT_EQ(skf_->macUpdate(D(), &devCtx_, app_, container_, handle, blocks.data() + 20, 28), VESK_RET_OK);
  EXPECT_EQ(Run(&SKFAPI::macFinal, handle, {}), Sm4CbcMac(key, Bytes(16, 0), blocks, false));
  // 7 header bytes, three 2-byte handles and 2 bytes of Le make 15, so the Final without data
  // really sends none.
  EXPECT_EQ(peer_->Log().back().raw.size(), 7u + 6u + 2u);  // handles and Le 16

  // The context went with the result.
  uint8_t out[16];
  // The buffer holds a full MAC, so the refusal is not about room.
  size_t len = sizeof out;
  EXPECT_NE(skf_->macFinal(D(), &devCtx_, app_, container_, handle, nullptr, 0, out, &len), VESK_RET_OK);
}

TEST_P(SkfSymmOnPeer, DigestsAgreeWithOpenSsl) {
  const struct {
    uint32_t alg;
    const EVP_MD* md;
  } hashes[] = {{kSm3, EVP_sm3()}, {kSha1, EVP_sha1()}, {kSha256, EVP_sha256()}};
  const Bytes data = Pattern(300, 0x3C);
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.alg);
    const Bytes expect = Hash(h.md, data);
    // No signer key and no ID: the result is the plain hash, comparable with Hash().
    ASSERT_EQ(skf_->digestInit(D(), &devCtx_, h.alg, 0, nullptr, 0, nullptr, 0), VESK_RET_OK);
    Bytes out(64);
    size_t len = out.size();
    ASSERT_EQ(skf_->digest(D(), &devCtx_, h.alg, data.data(), data.size(), out.data(), &len), VESK_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), expect);

    ASSERT_EQ(skf_->digestInit(D(), &devCtx_, h.alg, 0, nullptr, 0, nullptr, 0), VESK_RET_OK);
    ASSERT_EQ(skf_->digestUpdate(D(), &devCtx_, data.data(), 100), VESK_RET_OK);
    // An update of zero bytes has to succeed and leave the running digest alone; the data is split
    // as 100 + 0 + 200.
    ASSERT_EQ(skf_->digestUpdate(D(), &devCtx_, data.data() + 100, 0), VESK_RET_OK);
    // The one-shot digest replaced len with the digest's size, so the full capacity is set again.
    len = out.size();
    ASSERT_EQ(skf_->digestFinal(D(), &devCtx_, h.alg, data.data() + 100, 200, out.data(), &len), VESK_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), expect);

    // A size query closes the digest on the key like any Final.
    ASSERT_EQ(skf_->digestInit(D(), &devCtx_, h.alg, 0, nullptr, 0, nullptr, 0), VESK_RET_OK);
    len = 0;
    ASSERT_EQ(skf_->digestFinal(D(), &devCtx_, h.alg, nullptr, 0, nullptr, &len), VESK_RET_OK);
    EXPECT_EQ(len, expect.size());
    // len now holds the digest's size, which is enough room; the call fails because the query
    // before it has already ended the digest.
    EXPECT_NE(skf_->digestFinal(D(), &devCtx_, h.alg, nullptr, 0, out.data(), &len), VESK_RET_OK);
  }
}

TEST_P(SkfSymmOnPeer, SignerDigestVerifiesAnSm2Signature) {
  Key sm2(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  ASSERT_TRUE(sm2);
  const Bytes id = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
  const Bytes message = Pattern(77, 0x4D);
  // OpenSSL signs SM3(Z | message).
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, sm2.get(), nullptr), 1);
  // Z is derived from the ID and the public key and is hashed ahead of the message, so the ID has
  // to be set before EVP_DigestSign sees any data.
  ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
  // A DER signature of two 32-byte numbers takes at most 2 + 2 * 35 = 72 bytes, so 80 is enough;
  // sigLen gives the real length.
  Bytes signature(80);
  size_t sigLen = signature.size();
  ASSERT_EQ(EVP_DigestSign(md, signature.data(), &sigLen, message.data(), message.size()), 1);
  // This frees pctx as well, because the digest context owns it.
  EVP_MD_CTX_free(md);
  signature.resize(sigLen);

  // The key's digest with the signer's key and ID is that same value.
  const Bytes xy = Sm2PublicXY(sm2.get());
  ASSERT_EQ(skf_->digestInit(D(), &devCtx_, kSm3, 256, xy.data(), xy.size(), id.data(), id.size()), VESK_RET_OK);
  Bytes e(32);
  size_t len = e.size();
  ASSERT_EQ(skf_->digest(D(), &devCtx_, kSm3, message.data(), message.size(), e.data(), &len), VESK_RET_OK);
  ASSERT_EQ(len, 32u);
  // A bare verify takes the digest as given and adds no Z of its own. It can succeed only if the
  // key has already mixed Z into e.
  KeyCtx verify(EVP_PKEY_CTX_new_from_pkey(nullptr, sm2.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), e.data(), e.size()), 1);
  // Without the signer it is the bare SM3, which the signature does not match.
  ASSERT_EQ(skf_->digestInit(D(), &devCtx_, kSm3, 256, xy.data(), xy.size(), nullptr, 16), VESK_RET_OK);
  // The null ID in the Init above turns the signer off, although a public key and an ID length of
  // 16 were passed with it.
  ASSERT_EQ(skf_->digest(D(), &devCtx_, kSm3, message.data(), message.size(), e.data(), &len), VESK_RET_OK);
  EXPECT_EQ(e, Hash(EVP_sm3(), message));
}

TEST_P(SkfSymmOnPeer, WrappedSessionKeys) {
  const Bytes session = Pattern(16, 0xA7);
  const Bytes plain = Pattern(32, 0x01);

  // ECC form: an SM2 cipher text under the container's key.
  Key sm2(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  ASSERT_TRUE(sm2);
  // The peer needs the private half before the import, since it unwraps the session key with it.
  peer_->SetContainerWrapKey(container_, PrivateDer(sm2.get()));
  const Bytes wrapped = Sm2WrappedLayout(PublicEncrypt(sm2.get(), session));
  // A fatal check, because the offsets used below to damage the cipher text rely on this exact
  // layout.
  ASSERT_EQ(wrapped.size(), 64u + 32u + 16u);
  uint16_t handle = 0;
  ASSERT_EQ(skf_->importSessionKey(D(), &devCtx_, app_, container_, kSm4Ecb, 1, 256, wrapped.data(), wrapped.size(),
                                   &handle),
            VESK_RET_OK);
  EXPECT_EQ(peer_->SessionKeyBytes("APP", handle), session);
  // Reading the stored bytes is not enough: the unwrapped key also has to work in a cipher like an
  // imported plain one.
  ASSERT_EQ(skf_->encryptInit(D(), &devCtx_, app_, container_, handle, kSm4Ecb, nullptr, 0, 0, 0), VESK_RET_OK);
  EXPECT_EQ(Run(&SKFAPI::encrypt, handle, plain), Sm4(false, session, {}, plain, false, true));
  // A cipher text that was tampered with does not unwrap.
  Bytes broken = wrapped;
  // Offset 96 is the first cipher byte, after 64 bytes of coordinates and 32 of hash. Flipping one
  // bit changes the decrypted key, so the hash no longer matches.
  broken[64 + 32] ^= 0x01;
  uint16_t none = 0x7777;
  EXPECT_NE(skf_->importSessionKey(D(), &devCtx_, app_, container_, kSm4Ecb, 1, 256, broken.data(), broken.size(),
                                   &none),
            VESK_RET_OK);
  EXPECT_EQ(none, 0x7777);

  // Plain form: RSA PKCS#1 v1.5 under the container's key.
  Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  // The key size above is a size_t on purpose: EVP_PKEY_Q_keygen is variadic and reads that type
  // for RSA, so a plain int could be read wrongly.
  ASSERT_TRUE(rsa);
  // Replaces the SM2 key of the same container, so from here on the container unwraps with RSA.
  peer_->SetContainerWrapKey(container_, PrivateDer(rsa.get()));
  const Bytes rsaWrapped = PublicEncrypt(rsa.get(), session);
  // The two zeros take the place of the 1 and 256 of the ECC form, and the wrapped block goes in
  // just as OpenSSL wrote it, 128 bytes for a 1024-bit key.
  ASSERT_EQ(skf_->importSessionKey(D(), &devCtx_, app_, container_, kSm4Ecb, 0, 0, rsaWrapped.data(),
                                   rsaWrapped.size(), &handle),
            VESK_RET_OK);
  EXPECT_EQ(peer_->SessionKeyBytes("APP", handle), session);
}

// Runs each test once per family. The last field becomes the test's suffix, as in
// PlainKeysReachTheKey/SKFCore, so it has to be unique and made only of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Families, SkfSymmOnPeer,
                         ::testing::Values(Family{Wire::Hid, 9, kHidKeyDevType, "SKFCore"},
                                           Family{Wire::Wbf, 169, kWbfKeyDevType, "SKFUKeyCore"}),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace
