// Session keys, ciphers, digests and MACs against a scripted link: the
// command bytes of every operation, the checks made before anything is
// sent, the new-handle and output-copy rules and the refused lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "COSAPI/protocol/CmdSet.h"
#include "skf/ScriptedSkf.h"
#include "skf_symm/SkfSymmVectors.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;
using namespace symmvec;

// At namespace scope so that the lambdas without captures further down can use it. The same four
// bytes are spelled out in the KeyData and DigestData vectors, so the two must change together.
const uint8_t kData[] = {'a', 'b', 'c', 'd'};

// One row of the command table: an operation to run on a fresh object and the complete command it
// must send, from the class byte to the last length byte.
struct Sent {
  std::string name;
  // The lambdas capture the test's locals by reference, so the rows must not outlive the test
  // function that builds them.
  std::function<VeskRet(ScriptedSkf&)> call;
  Bytes expected;
};

TEST(SkfSymmCommands, BytesAsTheLayoutGives) {
  const Bytes key = kKey16, iv = Iv16(), wrapped = EccWrappedKey();
  const Bytes pub(64, 0x4B), id(16, 0x49);
  // Gives the empty key a valid address, so that the row tests length zero and not a missing
  // pointer.
  const uint8_t none = 0;
  uint16_t handle = 0;
  uint8_t out[64];
  size_t outLen = sizeof out;
  // A successful call replaces outLen with the length of its reply. Rows that produce output put
  // the full capacity back first, so no row depends on the one before it.
  auto reset = [&] { outLen = sizeof out; };
  // Some rows hold conversions that are easy to miss. Padding 5 goes out as flag 1, since only
  // zero or not zero counts. Hash numbers 1, 2 and 4 become P2 values 1, 2 and 3. A public key
  // without an ID sends the plain digest init. Absent data with length 4 is dropped by
  // encryptFinal, which then sends only the handles, while digestFinal sends four zero bytes.
  const std::vector<Sent> table = {
      {"importSymmKey", [&](ScriptedSkf& s) { return s.importSymmKey(nullptr, nullptr, kApp, kContainer, kSm4Ecb, key.data(), 16, &handle); },
       ImportSymmKey()},
      {"setSymmKey", [&](ScriptedSkf& s) { return s.setSymmKey(nullptr, nullptr, kApp, kContainer, kSm4Ecb, key.data(), 16, &handle); },
       SetSymmKey()},
      {"importSessionKey plain, empty",
       [&](ScriptedSkf& s) { return s.importSessionKey(nullptr, nullptr, kApp, kContainer, kSm4Ecb, 0, 0, &none, 0, &handle); },
       kImportSessionKeyEmpty},
      {"importSessionKey ECC",
       [&](ScriptedSkf& s) {
         // The 112 bytes given grow by two words, the bit length in front and the cipher length
         // before the last 16 bytes, so the inner length is 112 + 8 = 120 (0x78). With the two
         // handles, the algorithm and the inner length word the field comes to 12 + 120 = 132
         // (0x84).
         return s.importSessionKey(nullptr, nullptr, kApp, kContainer, kSm4Ecb, 1, 256, wrapped.data(), wrapped.size(), &handle);
       },
       ImportSessionKeyEcc()},
      {"encryptInit CBC, padding 5",
       [&](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, kApp, kContainer, kKey, kSm4Cbc, iv.data(), 16, 5, 0); },
       EncryptInitCbc()},
      {"encryptInit no IV", [&](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, kApp, kContainer, kKey, kSm4Ecb, nullptr, 0, 0, 0x80); },
       InitNoIv(0xA4)},
      {"encryptInit IV of length 0",
       [&](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, kApp, kContainer, kKey, kSm4Ecb, iv.data(), 0, 0, 0x80); },
       InitNoIv(0xA4)},
      {"decryptInit no IV", [&](ScriptedSkf& s) { return s.decryptInit(nullptr, nullptr, kApp, kContainer, kKey, kSm4Ecb, nullptr, 0, 0, 0x80); },
       InitNoIv(0xAC)},
      {"macInit no IV", [&](ScriptedSkf& s) { return s.macInit(nullptr, nullptr, kApp, kContainer, kKey, kSm4Ecb, nullptr, 0, 0, 0x80); },
       InitNoIv(0xBC)},
      {"encrypt", [&](ScriptedSkf& s) { reset(); return s.encrypt(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xA6, {0x00, 0x00})},
      {"encryptUpdate", [&](ScriptedSkf& s) { reset(); return s.encryptUpdate(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xA8)},
      {"encryptFinal with data", [&](ScriptedSkf& s) { reset(); return s.encryptFinal(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xAA)},
      {"encryptFinal without data", [&](ScriptedSkf& s) { reset(); return s.encryptFinal(nullptr, nullptr, kApp, kContainer, kKey, nullptr, 4, out, &outLen); },
       HandlesOnly(0xAA)},
      {"encryptFinal, length 0", [&](ScriptedSkf& s) { reset(); return s.encryptFinal(nullptr, nullptr, kApp, kContainer, kKey, kData, 0, out, &outLen); },
       HandlesOnly(0xAA)},
      {"decrypt", [&](ScriptedSkf& s) { reset(); return s.decrypt(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xAE)},
      {"decryptUpdate", [&](ScriptedSkf& s) { reset(); return s.decryptUpdate(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xB0)},
      {"decryptFinal without data", [&](ScriptedSkf& s) { reset(); return s.decryptFinal(nullptr, nullptr, kApp, kContainer, kKey, nullptr, 0, out, &outLen); },
       HandlesOnly(0xB2)},
      {"mac", [&](ScriptedSkf& s) { reset(); return s.mac(nullptr, nullptr, kApp, kContainer, kKey, kData, 4, out, &outLen); },
       KeyData(0xBE, {0x00, 0x10})},
      {"macUpdate", [&](ScriptedSkf& s) { return s.macUpdate(nullptr, nullptr, kApp, kContainer, kKey, kData, 4); }, KeyData(0xC0)},
      {"macFinal without data", [&](ScriptedSkf& s) { reset(); return s.macFinal(nullptr, nullptr, kApp, kContainer, kKey, nullptr, 0, out, &outLen); },
       HandlesOnly(0xC2, {0x00, 0x10})},
      {"destroySessionKey", [&](ScriptedSkf& s) { return s.destroySessionKey(nullptr, nullptr, 1, 2, 3); }, kDestroySessionKey},
      {"digestInit SM3", [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 1, 0, nullptr, 0, nullptr, 0); }, DigestInitPlain(0x01)},
      {"digestInit SHA-1", [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 2, 0, nullptr, 0, nullptr, 0); }, DigestInitPlain(0x02)},
      {"digestInit SHA-256", [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 4, 0, nullptr, 0, nullptr, 0); }, DigestInitPlain(0x03)},
      {"digestInit key without ID",
       [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 1, 256, pub.data(), 64, nullptr, 16); }, DigestInitPlain(0x01)},
      {"digestInit signer",
       [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 1, 256, pub.data(), 64, id.data(), 16); }, DigestInitSigner()},
      {"digest", [&](ScriptedSkf& s) { reset(); return s.digest(nullptr, nullptr, 4, kData, 4, out, &outLen); },
       DigestData(0xB6, {'a', 'b', 'c', 'd'})},
      {"digestUpdate", [&](ScriptedSkf& s) { return s.digestUpdate(nullptr, nullptr, kData, 4); }, DigestData(0xB8, {'a', 'b', 'c', 'd'})},
      {"digestFinal without data", [&](ScriptedSkf& s) { reset(); return s.digestFinal(nullptr, nullptr, 1, nullptr, 0, out, &outLen); },
       DigestData(0xBA, {})},
      // The key has always been sent zero bytes for absent data.
      {"digestFinal, absent data of 4", [&](ScriptedSkf& s) { reset(); return s.digestFinal(nullptr, nullptr, 2, nullptr, 4, out, &outLen); },
       DigestData(0xBA, Bytes(4, 0))},
  };
  for (const Sent& row : table) {
    SCOPED_TRACE(row.name);
    ScriptedSkf skf;
    // Two bytes suit every row: the imports read them as a new handle, the operations with output
    // copy them as a short result, and the rest ignore them.
    skf.link_.Reply(kHandleReply);
    ASSERT_EQ(row.call(skf), VESK_RET_OK);
    // Counts before comparing, so an extra command sent ahead of the expected one is not hidden by
    // looking only at the last.
    ASSERT_EQ(skf.link_.sent_.size(), 1u);
    EXPECT_EQ(skf.link_.sent_.back(), row.expected);
  }
  // Encrypt and decrypt differ only in INS (and the one-shot's Le).
  EXPECT_EQ(KeyData(0xA8).size(), KeyData(0xB0).size());
}

TEST(SkfSymmCommands, ChecksBeforeAnythingIsSent) {
  const Bytes key = kKey16;
  // The rows with length 0x10000 claim far more than these 16 bytes, so the length has to be
  // refused before any of the IV is read.
  const uint8_t iv[16] = {};
  uint16_t handle = 0;
  uint8_t out[16];
  size_t outLen = sizeof out;
  // Like Sent, but with the expected return code in place of the bytes, because nothing may reach
  // the link.
  struct Refused {
    std::string name;
    std::function<VeskRet(ScriptedSkf&)> call;
    VeskRet code;
  };
  // The rows fix two kinds of refusal: ARGUMENTBAD for a missing pointer or an unknown hash
  // number, DATA_LEN_ERROR for a length its field cannot hold. An IV length of 0x10000 cut to 16
  // bits would read as 0, that is, no IV at all. The one-shot encrypt and mac refuse null data
  // even with length 0, while the final calls accept it.
  const std::vector<Refused> table = {
      {"importSessionKey no handle", [&](ScriptedSkf& s) { return s.importSessionKey(nullptr, nullptr, 1, 2, 3, 0, 0, key.data(), 16, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"importSessionKey no key", [&](ScriptedSkf& s) { return s.importSessionKey(nullptr, nullptr, 1, 2, 3, 0, 0, nullptr, 16, &handle); }, VESK_RET_ARGUMENTBAD},
      {"importSymmKey no key", [&](ScriptedSkf& s) { return s.importSymmKey(nullptr, nullptr, 1, 2, 3, nullptr, 16, &handle); }, VESK_RET_ARGUMENTBAD},
      {"importSymmKey no handle", [&](ScriptedSkf& s) { return s.importSymmKey(nullptr, nullptr, 1, 2, 3, key.data(), 16, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"setSymmKey no key", [&](ScriptedSkf& s) { return s.setSymmKey(nullptr, nullptr, 1, 2, 3, nullptr, 16, &handle); }, VESK_RET_ARGUMENTBAD},
      {"setSymmKey no handle", [&](ScriptedSkf& s) { return s.setSymmKey(nullptr, nullptr, 1, 2, 3, key.data(), 16, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"encryptInit IV length, no IV", [&](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 16, 0, 0); }, VESK_RET_ARGUMENTBAD},
      {"decryptInit IV length, no IV", [&](ScriptedSkf& s) { return s.decryptInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 16, 0, 0); }, VESK_RET_ARGUMENTBAD},
      // Refused here as in the cipher inits: the key would read an IV nobody sent.
      {"macInit IV length, no IV", [&](ScriptedSkf& s) { return s.macInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 16, 0, 0); }, VESK_RET_ARGUMENTBAD},
      {"encrypt no length", [&](ScriptedSkf& s) { return s.encrypt(nullptr, nullptr, 1, 2, 3, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"encrypt no data, length 0", [&](ScriptedSkf& s) { return s.encrypt(nullptr, nullptr, 1, 2, 3, nullptr, 0, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"encryptUpdate no data", [&](ScriptedSkf& s) { return s.encryptUpdate(nullptr, nullptr, 1, 2, 3, nullptr, 4, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"encryptFinal no length", [&](ScriptedSkf& s) { return s.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"decrypt no data", [&](ScriptedSkf& s) { return s.decrypt(nullptr, nullptr, 1, 2, 3, nullptr, 4, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"decryptUpdate no length", [&](ScriptedSkf& s) { return s.decryptUpdate(nullptr, nullptr, 1, 2, 3, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"decryptFinal no length", [&](ScriptedSkf& s) { return s.decryptFinal(nullptr, nullptr, 1, 2, 3, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"mac no data, length 0", [&](ScriptedSkf& s) { return s.mac(nullptr, nullptr, 1, 2, 3, nullptr, 0, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"mac no length", [&](ScriptedSkf& s) { return s.mac(nullptr, nullptr, 1, 2, 3, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"macUpdate no data", [&](ScriptedSkf& s) { return s.macUpdate(nullptr, nullptr, 1, 2, 3, nullptr, 4); }, VESK_RET_ARGUMENTBAD},
      {"macFinal no length", [&](ScriptedSkf& s) { return s.macFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"digestInit hash 3", [&](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 3, 0, nullptr, 0, nullptr, 0); }, VESK_RET_ARGUMENTBAD},
      {"digest no data", [&](ScriptedSkf& s) { return s.digest(nullptr, nullptr, 3, nullptr, 4, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"digest hash 3", [&](ScriptedSkf& s) { return s.digest(nullptr, nullptr, 3, kData, 4, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      {"digest no length", [&](ScriptedSkf& s) { return s.digest(nullptr, nullptr, 1, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"digestUpdate no data", [&](ScriptedSkf& s) { return s.digestUpdate(nullptr, nullptr, nullptr, 4); }, VESK_RET_ARGUMENTBAD},
      {"digestFinal no length", [&](ScriptedSkf& s) { return s.digestFinal(nullptr, nullptr, 1, kData, 4, out, nullptr); }, VESK_RET_ARGUMENTBAD},
      {"digestFinal hash 8", [&](ScriptedSkf& s) { return s.digestFinal(nullptr, nullptr, 8, kData, 4, out, &outLen); }, VESK_RET_ARGUMENTBAD},
      // Lengths that would not fit their field.
      {"IV over 16 bits", [&](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, 1, 2, 3, 4, iv, 0x10000, 0, 0); }, VESK_RET_DATA_LEN_ERROR},
      {"MAC IV over 16 bits", [&](ScriptedSkf& s) { return s.macInit(nullptr, nullptr, 1, 2, 3, 4, iv, 0x10000, 0, 0); }, VESK_RET_DATA_LEN_ERROR},
  };
  for (const Refused& row : table) {
    SCOPED_TRACE(row.name);
    ScriptedSkf skf;
    EXPECT_EQ(row.call(skf), row.code);
    // No reply was scripted either. An operation that sent first and checked later would show up
    // here even if it returned the right code.
    EXPECT_TRUE(skf.link_.sent_.empty());
  }
}

TEST(SkfSymmCommands, FieldsBeyondOneCommandAreRefused) {
  // One data field carries 65535 bytes, handles and length words included.
  const Bytes big(0x10000, 0x5A);
  // handle and outLen keep their starting values through all the refused calls, and both are
  // checked once after the last of them.
  uint16_t handle = 0x7777;
  uint8_t out[16];
  size_t outLen = sizeof out;
  ScriptedSkf skf;
  // The fields beside the key take 12 bytes: two handles (4), algorithm (4) and key length (4). So
  // 65523 key bytes fill the field exactly and 65524 is the first length refused.
  EXPECT_EQ(skf.importSymmKey(nullptr, nullptr, 1, 2, 3, big.data(), 0xFFFF - 12 + 1, &handle), VESK_RET_DATA_LEN_ERROR);
  // The limit is four bytes higher than for importSymmKey because this command carries no key
  // length word, only handles and algorithm.
  EXPECT_EQ(skf.setSymmKey(nullptr, nullptr, 1, 2, 3, big.data(), 0xFFFF - 8 + 1, &handle), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.importSessionKey(nullptr, nullptr, 1, 2, 3, 0, 0, big.data(), 0xFFFF - 12 + 1, &handle), VESK_RET_DATA_LEN_ERROR);
  // The ECC form adds 20 bytes: handles, algorithm, inner length, bit length and cipher length.
  // The limit must count all of them, not just the 12 of the plain form.
  EXPECT_EQ(skf.importSessionKey(nullptr, nullptr, 1, 2, 3, 1, 256, big.data(), 0xFFFF - 20 + 1, &handle), VESK_RET_DATA_LEN_ERROR);
  // Only the three handles, 6 bytes, come before the data, so 65529 bytes fit and 65530 do not.
  // macUpdate has the same limit.
  EXPECT_EQ(skf.encrypt(nullptr, nullptr, 1, 2, 3, big.data(), 0xFFFF - 6 + 1, out, &outLen), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.macUpdate(nullptr, nullptr, 1, 2, 3, big.data(), 0xFFFF - 6 + 1), VESK_RET_DATA_LEN_ERROR);
  // Digest data travels with no handles, so the whole field is open to it and the first refused
  // length is 0x10000 itself.
  EXPECT_EQ(skf.digestUpdate(nullptr, nullptr, big.data(), 0x10000), VESK_RET_DATA_LEN_ERROR);
  // Absent data with a length would be sent as zero bytes, so it must obey the same limit as real
  // data.
  EXPECT_EQ(skf.digestFinal(nullptr, nullptr, 1, nullptr, 0x10000, out, &outLen), VESK_RET_DATA_LEN_ERROR);
  // Neither length is too large alone: 4 bytes of bit length, 65527 of key, 4 of ID length and 1
  // of ID make 65536. The check has to be on the sum.
  EXPECT_EQ(skf.digestInit(nullptr, nullptr, 1, 256, big.data(), 0xFFFF - 8, big.data(), 1), VESK_RET_DATA_LEN_ERROR);
  // 0xFFFF fits the 16-bit IV length, unlike the 0x10000 of the earlier test, but the other fields
  // take 20 bytes more and the total is 65555.
  EXPECT_EQ(skf.encryptInit(nullptr, nullptr, 1, 2, 3, 4, big.data(), 0xFFFF, 0, 0), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(skf.link_.sent_.empty());
  EXPECT_EQ(handle, 0x7777);
  EXPECT_EQ(outLen, sizeof out);
  // The largest that fits goes out whole.
  skf.link_.Reply(kHandleReply);
  // One byte less than the first refused call, which pins the limit from both sides.
  ASSERT_EQ(skf.importSymmKey(nullptr, nullptr, 1, 2, 3, big.data(), 0xFFFF - 12, &handle), VESK_RET_OK);
  // Seven bytes of header with the three-byte length, the full 65535-byte field, and two bytes of
  // Le.
  EXPECT_EQ(skf.link_.sent_.back().size(), 7u + 0xFFFF + 2u);
}

TEST(SkfSymmCommands, EccCipherTextShorterThanItsFixedPart) {
  const Bytes wrapped = EccWrappedKey();
  uint16_t handle = 0x7777;
  ScriptedSkf skf;
  // 256 bits: 64 coordinate bytes and a 32-byte hash before any cipher byte.
  EXPECT_EQ(skf.importSessionKey(nullptr, nullptr, 1, 2, 3, 1, 256, wrapped.data(), 95, &handle), VESK_RET_ARGUMENTBAD);
  // At 512 bits the coordinates alone need 128 bytes, more than the 112 passed, so the fixed part
  // has to be worked out from the bit length and not assumed to be 96.
  EXPECT_EQ(skf.importSessionKey(nullptr, nullptr, 1, 2, 3, 1, 512, wrapped.data(), wrapped.size(), &handle),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
  // Exactly the fixed part: an empty cipher.
  skf.link_.Reply(kHandleReply);
  // 96 is the smallest length accepted, one more than the 95 refused above.
  ASSERT_EQ(skf.importSessionKey(nullptr, nullptr, 1, 2, 3, 1, 256, wrapped.data(), 96, &handle), VESK_RET_OK);
  const Bytes& sent = skf.link_.sent_.back();
  // 7 bytes of header, 16 of handles, algorithm, inner length and bit length, the 96 given, and 4
  // of cipher length, 123 in all. No Le follows in this form.
  ASSERT_EQ(sent.size(), 7u + 16u + 96u + 4u);
  // The cipher length is sent as zero and not left out, so the layout stays the same when the
  // cipher is empty.
  EXPECT_EQ(Bytes(sent.end() - 4, sent.end()), (Bytes{0, 0, 0, 0}));
}

TEST(SkfSymmReplies, NewHandleFromTheFirstTwoBytes) {
  const Bytes key = kKey16;
  using Import = std::function<VeskRet(ScriptedSkf&, uint16_t*)>;
  // The three calls that create a key share one rule for reading the new handle, so each is put
  // through the same replies.
  const std::vector<Import> imports = {
      [&](ScriptedSkf& s, uint16_t* h) { return s.importSymmKey(nullptr, nullptr, 1, 2, 3, key.data(), 16, h); },
      [&](ScriptedSkf& s, uint16_t* h) { return s.setSymmKey(nullptr, nullptr, 1, 2, 3, key.data(), 16, h); },
      [&](ScriptedSkf& s, uint16_t* h) { return s.importSessionKey(nullptr, nullptr, 1, 2, 3, 0, 0, key.data(), 16, h); },
  };
  for (size_t i = 0; i < imports.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedSkf skf;
    uint16_t handle = 0x7777;
    // The third byte is surplus and must be ignored. The handle is read high byte first, so 01 02
    // gives 0x0102.
    skf.link_.Reply({0x01, 0x02, 0x03});
    ASSERT_EQ(imports[i](skf, &handle), VESK_RET_OK);
    EXPECT_EQ(handle, 0x0102);
    // Set back once here and compared once at the end of the loop, so a write by any of the
    // failing replies in between is caught.
    handle = 0x7777;
    skf.link_.Reply(kShortHandleReply);
    EXPECT_EQ(imports[i](skf, &handle), VESK_RET_RECEIVE_DATA_INVALID);
    skf.link_.Reply({});
    EXPECT_EQ(imports[i](skf, &handle), VESK_RET_RECEIVE_DATA_INVALID);
    // The reply holds a complete handle, but the status word reports an error. The handle must not
    // be taken from it.
    skf.link_.Reply(kHandleReply, 0x6A88);
    EXPECT_NE(imports[i](skf, &handle), VESK_RET_OK);
    // A single byte is half a status word, so the reply is broken before there is any question of
    // data.
    skf.link_.ReplyRaw({0x90});
    EXPECT_EQ(imports[i](skf, &handle), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(handle, 0x7777);
  }
}

TEST(SkfSymmReplies, OutputCopyRule) {
  using Op = std::function<VeskRet(ScriptedSkf&, uint8_t*, size_t*)>;
  // Ten operations return bytes and must follow the same copy rule. The final calls are given no
  // data, which also covers their shorter command; the lambdas capture nothing, so each works only
  // on what it is passed.
  const std::vector<std::pair<std::string, Op>> ops = {
      {"encrypt", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encrypt(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); }},
      {"encryptUpdate", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encryptUpdate(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); }},
      {"encryptFinal", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); }},
      {"decrypt", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decrypt(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); }},
      {"decryptUpdate", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decryptUpdate(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); }},
      {"decryptFinal", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); }},
      {"mac", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.mac(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); }},
      {"macFinal", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.macFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); }},
      {"digest", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.digest(nullptr, nullptr, 1, kData, 4, o, n); }},
      {"digestFinal", [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.digestFinal(nullptr, nullptr, 1, nullptr, 0, o, n); }},
  };
  const size_t n = kResultReply.size();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    ScriptedSkf skf;
    // Size query: sent, answered, the length reported.
    size_t len = 3;
    skf.link_.Reply(kResultReply);
    // len starts at 3, less than the 16 bytes of the reply. With a null buffer it is not treated
    // as a capacity, so the call succeeds and reports the length.
    ASSERT_EQ(op(skf, nullptr, &len), VESK_RET_OK);
    EXPECT_EQ(len, n);
    // A size query is a real command to the key, not an answer worked out on the host.
    EXPECT_EQ(skf.link_.sent_.size(), 1u);
    // One byte short: BUFFER_TOO_SMALL, length and buffer untouched.
    Bytes out(n + 4, 0xEE);
    // 15 against a reply of 16, the closest capacity that must fail. The needed length is not
    // reported in this case, so a caller learns it only from a size query.
    len = n - 1;
    skf.link_.Reply(kResultReply);
    EXPECT_EQ(op(skf, out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, n - 1);
    // Compares the whole buffer, so a partial copy before the refusal would be seen as well.
    EXPECT_EQ(out, Bytes(n + 4, 0xEE));
    // Room enough: the bytes and their length.
    len = out.size();
    skf.link_.Reply(kResultReply);
    ASSERT_EQ(op(skf, out.data(), &len), VESK_RET_OK);
    EXPECT_EQ(len, n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), kResultReply);
    // The buffer has four bytes more than the result and len offered them all, yet only the 16
    // result bytes may be written.
    EXPECT_EQ(out[n], 0xEE);
    // An error status word writes nothing.
    std::fill(out.begin(), out.end(), 0xEE);
    len = out.size();
    // The reply carries a full result beside the error status. None of it may reach the caller,
    // however much room there is.
    skf.link_.Reply(kResultReply, 0x6985);
    EXPECT_NE(op(skf, out.data(), &len), VESK_RET_OK);
    EXPECT_EQ(len, out.size());
    EXPECT_EQ(out, Bytes(n + 4, 0xEE));
    // An empty result is a result of length 0.
    skf.link_.Reply({});
    ASSERT_EQ(op(skf, out.data(), &len), VESK_RET_OK);
    EXPECT_EQ(len, 0u);
    // No status word at all.
    len = out.size();
    skf.link_.ReplyRaw({0x90});
    EXPECT_EQ(op(skf, out.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(len, out.size());
  }
}

TEST(SkfSymmReplies, PlainTextDoesNotStayInTheReplyBuffer) {
  // Reply buffers are pooled per thread; a decrypted reply must be gone
  // from the buffer before the next command takes it.
  const Bytes secret(48, 0x5C);
  ScriptedSkf skf;
  skf.link_.Reply(secret);
  Bytes out(64);
  size_t len = out.size();
  ASSERT_EQ(skf.decrypt(nullptr, nullptr, 1, 2, 3, kData, 4, out.data(), &len), VESK_RET_OK);
  // Confirms that the plain text did pass through the reply, without which its absence from the
  // buffer would prove nothing.
  ASSERT_EQ(Bytes(out.begin(), out.begin() + 48), secret);
  // Takes a buffer on the same thread that ran the decryption, because the pool belongs to the
  // thread; another thread would get buffers that never held the reply.
  uint8_t* pooled = CmdSet_TakeBuffer();
  ASSERT_NE(pooled, nullptr);
  // std::search answers the end of the range when nothing matches, so equality with the end means
  // that the plain text is nowhere in the buffer.
  EXPECT_EQ(std::search(pooled, pooled + CMDSET_BUFFER_LEN, secret.begin(), secret.end()), pooled + CMDSET_BUFFER_LEN);
  // Returns the buffer to the pool it came from, so later commands on this thread can take it
  // again.
  CmdSet_GiveBuffer(pooled);
}

TEST(SkfSymmCommands, ChannelThenMarkerFirst) {
  // Most of these calls also carry a bad argument, such as a null output length or hash number 3.
  // If arguments were looked at first, the result would be ARGUMENTBAD, so the codes expected
  // below reveal the order of the checks.
  const std::vector<std::function<VeskRet(ScriptedSkf&)>> ops = {
      [](ScriptedSkf& s) { return s.importSessionKey(nullptr, nullptr, 1, 2, 3, 0, 0, nullptr, 0, nullptr); },
      [](ScriptedSkf& s) { return s.importSymmKey(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr); },
      [](ScriptedSkf& s) { return s.setSymmKey(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr); },
      [](ScriptedSkf& s) { return s.encryptInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 1, 0, 0); },
      [](ScriptedSkf& s) { return s.encrypt(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.encryptUpdate(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.decryptInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 1, 0, 0); },
      [](ScriptedSkf& s) { return s.decrypt(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.decryptUpdate(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.decryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.digestInit(nullptr, nullptr, 3, 0, nullptr, 0, nullptr, 0); },
      [](ScriptedSkf& s) { return s.digest(nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.digestUpdate(nullptr, nullptr, nullptr, 0); },
      [](ScriptedSkf& s) { return s.digestFinal(nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.macInit(nullptr, nullptr, 1, 2, 3, 4, nullptr, 1, 0, 0); },
      [](ScriptedSkf& s) { return s.mac(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.macUpdate(nullptr, nullptr, 1, 2, 3, nullptr, 0); },
      [](ScriptedSkf& s) { return s.macFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, nullptr, nullptr); },
      [](ScriptedSkf& s) { return s.destroySessionKey(nullptr, nullptr, 1, 2, 3); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedSkf skf;
    // Only the marker is gone at this point, the channel is still there, so the code must be the
    // marker's own.
    skf.DropMarker();
    EXPECT_EQ(ops[i](skf), VESK_RET_PARSER_INVALID);
    // Now both are missing, as the marker is not put back. The channel's code wins, which shows
    // that it is checked before the marker.
    skf.link_.present_ = false;
    EXPECT_EQ(ops[i](skf), VESK_RET_BASEAPI_INVALID);
    // Checked after both calls, so neither refusal may have put a command on the link.
    EXPECT_TRUE(skf.link_.sent_.empty());
  }
}

TEST(SkfSymmCommands, ChannelFailureComesBackAsItIs) {
  ScriptedSkf skf;
  // From here on the link itself fails instead of giving a reply.
  skf.link_.failure_ = VESK_RET_DEV_TIMEOUT;
  uint8_t out[16];
  size_t len = sizeof out;
  // The link's code must come through unchanged. Turning it into a general error would stop
  // callers from telling a timeout from a refusal by the key.
  EXPECT_EQ(skf.encrypt(nullptr, nullptr, 1, 2, 3, kData, 4, out, &len), VESK_RET_DEV_TIMEOUT);
  // The capacity is still in place after the failure, so the caller can repeat the call with the
  // same variables.
  EXPECT_EQ(len, sizeof out);
  // An operation without output passes the link's code on in the same way.
  EXPECT_EQ(skf.destroySessionKey(nullptr, nullptr, 1, 2, 3), VESK_RET_DEV_TIMEOUT);
}

}  // namespace
