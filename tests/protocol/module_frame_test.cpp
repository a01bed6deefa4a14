/*
 * Tests how commands become module frames and how reply frames are taken apart again: an
 * eight-byte header, a plain or SM4-CBC encrypted payload, and two CRC bytes. Command tests mostly
 * go through the codec by way of Wrap, while reply tests mostly call the parser by way of Parse.
 * Results are compared with literal bytes or with frames, checksums and ciphertext built by the
 * reference helpers. Later tests check the link cipher against OpenSSL, including key changes and
 * bad padding, and the last one checks that reply buffers are reused.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDKey.h"
#include "ProtocolTestUtil.h"

namespace {

using namespace prototest;

// Follows the codec's two-step use: a call with a null output stores the needed size in n, and a
// second call fills a buffer of that size. If the size query fails, the result is empty and the
// code stays in ret, so tests that expect a refusal look only at ret.
Bytes Wrap(CmdProtocal& codec, const CmdCryptParam* crypt, const CmdSet& cmd, VeskRet* ret,
           ProtocalParam* param = nullptr) {
  uint64_t n = 0;
  *ret = codec.wrapCmd(crypt, param, &cmd, nullptr, &n);
  if (*ret != VESK_RET_OK) return {};
  Bytes out(n);
  *ret = codec.wrapCmd(crypt, param, &cmd, out.data(), &n);
  out.resize(n);
  return out;
}

// GoogleTest builds a new fixture object for each test, so a test may replace or damage the link
// key without affecting the next one.
class ModuleFrame : public ::testing::Test {
 protected:
  void SetUp() override { InstallLink(&link); }
  CmdProtocal_HIDKey codec;
  CmdCryptParam link;
};

TEST_F(ModuleFrame, CrcMatchesReferenceAndExample) {
  EXPECT_EQ(ModuleFrame_Crc16(nullptr, 0), 0);
  const Bytes b1 = H("B1");
  EXPECT_EQ(ModuleFrame_Crc16(b1.data(), 1), 0xA402);
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ModuleFrame_Crc16(check.data(), check.size()), 0x2189);  // CRC-16/KERMIT check value
  // 300 bytes are 37 groups of eight plus a tail of four, so both the grouped and the leftover
  // path run.
  Bytes many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 7 + 3);
  EXPECT_EQ(ModuleFrame_Crc16(many.data(), many.size()), Crc16Ref(many));
  // Eight bytes at a time plus a tail: every length and start offset.
  for (size_t at = 0; at < 8; ++at) {
    // At offset 0 the length runs from 0 to 40, which covers every tail length from 0 to 7 after
    // zero to four full groups.
    for (size_t n = 0; at + n <= 40; ++n) {
      const Bytes part(many.begin() + static_cast<long>(at), many.begin() + static_cast<long>(at + n));
      ASSERT_EQ(ModuleFrame_Crc16(part.data(), part.size()), Crc16Ref(part)) << at << "+" << n;
    }
  }
}

TEST_F(ModuleFrame, PlainCommandExactBytes) {
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  VeskRet ret;
  // After EF01FFFF come a zero byte, the encryption flag (0 here) and the payload length, high
  // byte first. The CRC A402 equals the CRC of B1 alone, so the header is not covered, and it too
  // is stored high byte first.
  EXPECT_EQ(Wrap(codec, nullptr, cmd, &ret), H("EF01FFFF 0000 0001 B1 A402"));
  EXPECT_EQ(ret, VESK_RET_OK);

  // The FIDO tunnel: command 0x5F with a TLV, plain.
  const Bytes tlv = H("3434 0400 0102 0304");
  ASSERT_EQ(cmd.compose(0x5F, tlv.data(), tlv.size()), VESK_RET_OK);
  EXPECT_EQ(Wrap(codec, nullptr, cmd, &ret), PlainFrame(Cat({H("5F"), tlv})));
}

TEST_F(ModuleFrame, EncryptedCommandExactBytes) {
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  VeskRet ret;
  const Bytes f = Wrap(codec, &link, cmd, &ret);
  ASSERT_EQ(ret, VESK_RET_OK);
  // Byte 5 is the encryption flag, and bytes 6 and 7 hold the length of the ciphertext, not of the
  // body: the single byte B1 is padded to one block of 16.
  EXPECT_EQ(f[5], 0x01);
  EXPECT_EQ(f[6], 0x00);
  EXPECT_EQ(f[7], 16);
  EXPECT_EQ(f, SealedFrame(Key(), Iv(), H("B1")));

  const Bytes tlv = H("3434 0400 0102 0304 AABBCCDD");
  ASSERT_EQ(cmd.compose(0x5F, tlv.data(), tlv.size()), VESK_RET_OK);
  EXPECT_EQ(Wrap(codec, &link, cmd, &ret), SealedFrame(Key(), Iv(), Cat({H("5F"), tlv})));

  // Every frame starts from the stored IV: the same command twice is
  // byte-identical.
  EXPECT_EQ(Wrap(codec, &link, cmd, &ret), Wrap(codec, &link, cmd, &ret));
}

// Padding adds between 1 and 16 bytes, so a body that already fills its blocks grows by a whole
// one: 15 gives 16, but 16 gives 32. The frame adds 10 more bytes, eight of header and two of CRC.
TEST_F(ModuleFrame, PaddedLengths) {
  const struct {
    size_t body;
    size_t payload;
  } rows[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
  for (const auto& r : rows) {
    // The body counts the command byte too, so the data is one byte shorter than the row says.
    const Bytes data(r.body - 1, 0x42);
    CmdSet_SModule cmd;
    // compose refuses a non-null pointer with length 0, and data() of an empty vector need not be
    // null, so the one-byte body passes null explicitly.
    ASSERT_EQ(cmd.compose(0x10, data.empty() ? nullptr : data.data(), data.size()), VESK_RET_OK);
    VeskRet ret;
    const Bytes f = Wrap(codec, &link, cmd, &ret);
    ASSERT_EQ(ret, VESK_RET_OK);
    EXPECT_EQ(f.size(), r.payload + 10) << "body " << r.body;
  }
}

TEST_F(ModuleFrame, OversizedPayloadIsRefused) {
  const Bytes data(65534, 0x01);  // body 65535 fits plain
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0x10, data.data(), data.size()), VESK_RET_OK);
  SecureBytes out;
  EXPECT_EQ(ModuleFrame_Build(nullptr, cmd, &out), VESK_RET_OK);
  // 65534 data bytes and the command byte make 65535, the most a two-byte length can hold; header
  // and CRC add 10.
  EXPECT_EQ(out.size(), 65545u);
  out.clear();
  // Encrypted it pads to 65536: too long for the length field.
  EXPECT_EQ(ModuleFrame_Build(&link, cmd, &out), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(out.empty());
  // One more data byte makes the plain body 65536, which no longer fits the length field even
  // without padding.
  const Bytes more(65535, 0x01);
  ASSERT_EQ(cmd.compose(0x10, more.data(), more.size()), VESK_RET_OK);
  EXPECT_EQ(ModuleFrame_Build(nullptr, cmd, &out), VESK_RET_DATA_LEN_ERROR);
}

TEST_F(ModuleFrame, KeyAndIvLengthsAreCheckedFirst) {
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  VeskRet ret;
  CmdCryptParam empty;  // no buffers at all
  // Wrap's result is dropped on purpose: the refusal already comes from the size query, and only
  // the code matters. Missing buffers and buffers of a wrong length give different codes.
  Wrap(codec, &empty, cmd, &ret);
  EXPECT_EQ(ret, VESK_RET_ARGUMENTBAD);

  CmdCryptParam shortKey;
  const Bytes k8(8, 1);
  InstallLink(&shortKey, k8, Iv());
  Wrap(codec, &shortKey, cmd, &ret);
  EXPECT_EQ(ret, VESK_RET_DATA_LEN_ERROR);

  CmdCryptParam shortIv;
  InstallLink(&shortIv, Key(), Bytes(8, 2));
  Wrap(codec, &shortIv, cmd, &ret);
  EXPECT_EQ(ret, VESK_RET_DATA_LEN_ERROR);

  // An IV longer than 16 bytes: the first 16 are used.
  CmdCryptParam longIv;
  InstallLink(&longIv, Key(), Cat({Iv(), H("FFFF")}));
  EXPECT_EQ(Wrap(codec, &longIv, cmd, &ret), SealedFrame(Key(), Iv(), H("B1")));
}

// Pointer and length must agree: null with a length and a pointer without one are both refused,
// while null with 0 is the valid form for a command without data.
TEST_F(ModuleFrame, ComposeChecks) {
  CmdSet_SModule cmd;
  const Bytes d = H("01");
  EXPECT_EQ(cmd.compose(1, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(cmd.compose(1, d.data(), 0), VESK_RET_ARGUMENTBAD);
  CmdSet_SModuleBin bin;
  EXPECT_EQ(bin.compose(nullptr, 3), VESK_RET_ARGUMENTBAD);
}

TEST_F(ModuleFrame, BinCommandGetsCrcOfBytesAfterHeader) {
  VeskRet ret;
  CmdSet_SModuleBin bin;
  const Bytes eight = H("EF01FFFF00000001");
  // compose accepts a bare header; the refusal comes from wrapCmd, which needs at least one byte
  // after the eight header bytes to compute a CRC over.
  ASSERT_EQ(bin.compose(eight.data(), eight.size()), VESK_RET_OK);
  Wrap(codec, nullptr, bin, &ret);
  EXPECT_EQ(ret, VESK_RET_ARGUMENTBAD);
  const Bytes nine = H("EF01FFFF00000001 B1");
  ASSERT_EQ(bin.compose(nine.data(), nine.size()), VESK_RET_OK);
  // A binary command already carries its own header, so the codec only appends the CRC of the
  // bytes from offset 8 on, here B1.
  EXPECT_EQ(Wrap(codec, nullptr, bin, &ret), H("EF01FFFF00000001 B1 A402"));
}

// ---- reading replies --------------------------------------------------------

struct ParseResult {
  VeskRet ret;
  // Still 0x77 when the parser failed before it stored a status.
  uint8_t status;
  // Filled only when ret is VESK_RET_OK; otherwise empty.
  Bytes data;
};

// Runs the parser on a reply with a full-size buffer. The status is preset to 0x77 so that a test
// can tell whether the parser wrote it, and the data is copied out before the reply and its buffer
// go away.
ParseResult Parse(const CmdCryptParam* crypt, const Bytes& frame) {
  CmdSet_SModule reply;
  EXPECT_EQ(reply.resetInData(), VESK_RET_OK);
  reply.status = 0x77;
  ParseResult r;
  r.ret = ModuleFrame_Parse(crypt, frame.data(), frame.size(), &reply);
  r.status = reply.status;
  if (r.ret == VESK_RET_OK) r.data.assign(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength());
  return r;
}

TEST_F(ModuleFrame, PlainAndEncryptedRepliesDecode) {
  // The first payload byte is the status and the rest is data, so a payload of one byte is a
  // complete reply with no data.
  ParseResult r = Parse(nullptr, PlainFrame(H("00")));
  EXPECT_EQ(r.ret, VESK_RET_OK);
  EXPECT_EQ(r.status, 0x00);
  EXPECT_TRUE(r.data.empty());

  const Bytes tlvAnswer = H("3434 0200 0000");
  r = Parse(nullptr, PlainFrame(Cat({H("00"), tlvAnswer})));
  EXPECT_EQ(r.data, tlvAnswer);

  r = Parse(&link, SealedFrame(Key(), Iv(), Cat({H("E4"), tlvAnswer})));
  // A non-zero status is still a successful parse: ret tells whether the frame could be read, and
  // status carries what the reply said.
  EXPECT_EQ(r.ret, VESK_RET_OK);
  EXPECT_EQ(r.status, 0xE4);
  EXPECT_EQ(r.data, tlvAnswer);

  // A plain reply is taken as it is even when link parameters are given.
  r = Parse(&link, PlainFrame(H("F1 0102")));
  EXPECT_EQ(r.ret, VESK_RET_OK);
  EXPECT_EQ(r.data, H("0102"));
}

TEST_F(ModuleFrame, MalformedRepliesAreRefused) {
  // This frame has 13 bytes: 8 of header, a payload of 3 and 2 of CRC. A length of 4 would need 14
  // bytes and a length of 2 only 12, so both edits disagree with the real size.
  const Bytes good = PlainFrame(H("00 0102"));
  Bytes swapped = good;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  Bytes zeroLen = good;
  zeroLen[6] = zeroLen[7] = 0;
  Bytes longLen = good;
  longLen[7] = 4;
  Bytes shortLen = good;  // inner length shorter than the envelope
  shortLen[7] = 2;
  // Encrypting an empty body gives one block of pure padding. The frame and its padding are valid,
  // but nothing is left to serve as the status byte.
  const Bytes emptyPlain = FrameRef(Sm4CbcRef(Key(), Iv(), {}, true), true);
  Bytes garbledCipher = SealedFrame(Key(), Iv(), H("00"));
  // Changing one ciphertext bit scrambles the whole decrypted block, including its padding. The
  // CRC is then recomputed over the changed payload, since otherwise the frame would be refused
  // for its CRC and never reach decryption.
  garbledCipher[8] ^= 0x01;
  const uint16_t crc = Crc16Ref(Bytes(garbledCipher.begin() + 8, garbledCipher.end() - 2));
  garbledCipher[garbledCipher.size() - 2] = static_cast<uint8_t>(crc >> 8);
  garbledCipher[garbledCipher.size() - 1] = static_cast<uint8_t>(crc);

  const struct {
    const char* what;
    const CmdCryptParam* crypt;
    Bytes frame;
    VeskRet ret;
  } rows[] = {
      {"10 bytes", nullptr, H("EF01FFFF0000 0000 0000"), VESK_RET_RECEIVE_DATA_INVALID},
      {"swapped CRC", nullptr, swapped, VESK_RET_RECEIVE_DATA_INVALID},
      {"zero payload length", nullptr, zeroLen, VESK_RET_RECEIVE_DATA_INVALID},
      {"length past the end", nullptr, longLen, VESK_RET_RECEIVE_DATA_INVALID},
      {"length short of the envelope", nullptr, shortLen, VESK_RET_RECEIVE_DATA_INVALID},
      {"encrypted without link", nullptr, SealedFrame(Key(), Iv(), H("00")), VESK_RET_ARGUMENTBAD},
      {"decrypts to nothing", &link, emptyPlain, VESK_RET_RECEIVE_DATA_INVALID},
      {"bad padding", &link, garbledCipher, VESK_RET_CRYPTO_FAIL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ParseResult r = Parse(row.crypt, row.frame);
    EXPECT_EQ(r.ret, row.ret);
    EXPECT_EQ(r.status, 0x77);  // untouched
  }
}

TEST_F(ModuleFrame, ReplyCapacityAndSizeQuery) {
  CmdSet_SModule reply;
  const Bytes f = PlainFrame(H("E1 010203"));
  // Without a buffer the parse still succeeds and reports the data length, so it works as a size
  // query.
  ASSERT_EQ(ModuleFrame_Parse(nullptr, f.data(), f.size(), &reply), VESK_RET_OK);  // no buffer
  EXPECT_EQ(reply.replyLength(), 3u);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // Before a parse the reply length is the buffer's capacity, so 2 is too small for the three data
  // bytes. The status is stored before that check and survives the error.
  reply.setReplyLength(2);
  EXPECT_EQ(ModuleFrame_Parse(nullptr, f.data(), f.size(), &reply), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.status, 0xE1);  // already stored
}

TEST_F(ModuleFrame, BinReplyKeepsFrameWithoutCrc) {
  CmdSet_SModuleBin reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  const Bytes sealed = SealedFrame(Key(), Iv(), H("00 AA"));
  ASSERT_EQ(ModuleFrame_ParseBin(sealed.data(), sealed.size(), &reply), VESK_RET_OK);
  // The payload is kept encrypted, as no key is passed: 8 header bytes and one block of 16 remain
  // of the 26.
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()),
            Bytes(sealed.begin(), sealed.end() - 2));
  const Bytes ten = H("EF01FFFF0000 0000 0000");
  // The same ten bytes give VESK_RET_RECEIVE_DATA_INVALID in ModuleFrame_Parse, so the two parsers
  // report a short frame differently.
  EXPECT_EQ(ModuleFrame_ParseBin(ten.data(), ten.size(), &reply), VESK_RET_ARGUMENTBAD);
  Bytes bad = sealed;
  bad.back() ^= 1;
  EXPECT_EQ(ModuleFrame_ParseBin(bad.data(), bad.size(), &reply), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(ModuleFrame, CodecNameDispatch) {
  CmdSet_SModule cmd;
  uint64_t n = 0;
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, nullptr, nullptr, &n), VESK_RET_ARGUMENTBAD);
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  // A null output asks for the size, but a null size pointer leaves nowhere to put the answer and
  // is refused.
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  CmdSet_PureBinStream pure;  // not carried by the HID codec
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &pure, nullptr, &n), VESK_RET_CMDSET_UNSUPPORTED);
  const Bytes f = PlainFrame(H("00"));
  EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, f.data(), f.size(), &pure), VESK_RET_CMDSET_UNSUPPORTED);
  // A class whose name text claims a set it is not.
  class Impostor : public CmdSet {
   public:
    Impostor() : CmdSet(CMDSET_NAME_SMODULE) {}
  } impostor;
  // The name alone must not decide: this object carries the right name but is no CmdSet_SModule,
  // so treating it as one would be invalid.
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &impostor, nullptr, &n), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, f.data(), f.size(), &impostor), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.getSyncByteLen(&n), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(codec.checkSyncByte(0xEF, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(codec.checkSyncBytes(f.data(), 4), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(codec.getName().empty());
}

// The link cipher runs its own rounds over a key schedule kept with the
// link key; OpenSSL's SM4-CBC is the reference for every length, in place,
// after the key is replaced and when the key bytes change behind the record.
TEST_F(ModuleFrame, LinkCipherAgreesWithOpenSsl) {
  auto seal = [](const CmdCryptParam& c, const Bytes& in) {
    // Padding adds at most 16 bytes, so this always has room. n goes in as the capacity and comes
    // back as the length written.
    Bytes out(in.size() + 16, 0x77);
    uint64_t n = out.size();
    EXPECT_EQ(ModuleFrame_Sm4(c, in.data(), in.size(), out.data(), &n, true), VESK_RET_OK);
    out.resize(n);
    return out;
  };
  Bytes msg(1100);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 13 + 1);
  for (size_t n : {1, 15, 16, 17, 31, 32, 33, 64, 1024, 1100}) {
    SCOPED_TRACE(n);
    const Bytes plain(msg.begin(), msg.begin() + static_cast<long>(n));
    const Bytes sealed = seal(link, plain);
    ASSERT_EQ(sealed, Sm4CbcRef(Key(), Iv(), plain, true));
    Bytes inPlace = sealed;
    uint64_t got = inPlace.size();
    // Input and output are the same buffer. CBC needs each ciphertext block again to decrypt the
    // one after it, so the cipher must not lose a block when it overwrites it.
    ASSERT_EQ(ModuleFrame_Sm4(link, inPlace.data(), inPlace.size(), inPlace.data(), &got, false), VESK_RET_OK);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<long>(got)), plain);
  }
  // A command frame seals the command byte and data as one body.
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0x5F, msg.data(), 40), VESK_RET_OK);
  SecureBytes frame;
  ASSERT_EQ(ModuleFrame_Build(&link, cmd, &frame), VESK_RET_OK);
  EXPECT_EQ(Bytes(frame.begin(), frame.end()), SealedFrame(Key(), Iv(), Cat({H("5F"), Bytes(msg.begin(), msg.begin() + 40)})));

  const Bytes other = H("00112233445566778899aabbccddeeff");
  // Only the key is replaced; the null IV leaves the stored one in place, which is why the
  // expected value still uses Iv().
  ASSERT_EQ(link.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, other.data(), other.size(), nullptr, 0),
            VESK_RET_OK);
  EXPECT_EQ(seal(link, H("01020304")), Sm4CbcRef(other, Iv(), H("01020304"), true));
  link.key[0] ^= 0xFF;  // behind the record's back: the kept schedule no longer fits
  Bytes changed = other;
  changed[0] ^= 0xFF;
  EXPECT_EQ(seal(link, H("01020304")), Sm4CbcRef(changed, Iv(), H("01020304"), true));
}

// Bad padding fails as the cipher wrapper does and writes nothing; a short
// output buffer is answered as before.
TEST_F(ModuleFrame, LinkCipherRefusesBadPaddingWithoutWriting) {
  const Bytes plain = H("00112233445566778899aabbccddeeff0011");  // two padded blocks
  const Bytes sealed = Sm4CbcRef(Key(), Iv(), plain, true);
  const struct {
    const char* what;
    uint8_t lastByte;
    int badAt;  // another padding byte made wrong, -1 for none
  } rows[] = {{"pad 0", 0x00, -1}, {"pad 17", 0x11, -1}, {"pad bytes differ", 0x0E, 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes forged = Cat({plain, Bytes(14, 0x0E)});
    forged.back() = row.lastByte;
    if (row.badAt >= 0) forged[static_cast<size_t>(row.badAt)] ^= 0x01;
    // Encrypt the forged block set without padding, then offer it for decryption.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_sm4_cbc(), nullptr, Key().data(), Iv().data()), 1);
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    Bytes cipher(forged.size());
    int n1 = 0;
    // The input is exactly two blocks, so this call returns all the ciphertext and no final call
    // is needed.
    ASSERT_EQ(EVP_EncryptUpdate(c.get(), cipher.data(), &n1, forged.data(), static_cast<int>(forged.size())), 1);
    Bytes out(cipher.size(), 0x77);
    uint64_t n = out.size();
    EXPECT_EQ(ModuleFrame_Sm4(link, cipher.data(), cipher.size(), out.data(), &n, false), VESK_RET_CRYPTO_FAIL);
    // The first block decrypts properly, and the fault shows only in the last one, so the cipher
    // must check the padding before it writes anything to the caller's buffer.
    EXPECT_EQ(out, Bytes(cipher.size(), 0x77));
  }
  Bytes small(8);
  uint64_t n = small.size();
  EXPECT_EQ(ModuleFrame_Sm4(link, plain.data(), plain.size(), small.data(), &n, true), VESK_RET_BUFFER_TOO_SMALL);
  // On a short buffer n returns the size needed: 18 bytes pad to 32.
  EXPECT_EQ(n, 32u);
  n = 0;
  EXPECT_EQ(ModuleFrame_Sm4(link, sealed.data(), sealed.size(), nullptr, &n, false), VESK_RET_OK);
}

// Reply buffers come back to the thread that freed them and are reused.
TEST(CmdSetBuffers, RepliesReuseFreedBuffers) {
  const uint8_t* first = nullptr;
  {
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    // Kept only to compare addresses; the buffer goes back to the pool when reply leaves this
    // scope, and must do so before the second resetInData for the reuse to show.
    first = reply.replyBuffer();
    EXPECT_EQ(reply.replyLength(), CMDSET_BUFFER_LEN);
  }
  CmdSet_SModule again;
  ASSERT_EQ(again.resetInData(), VESK_RET_OK);
  EXPECT_EQ(again.replyBuffer(), first);
  // More than the pool keeps: the extra buffers are released, not kept.
  std::vector<uint8_t*> taken;
  // All eight are taken before any is returned; giving each back at once would just hand out the
  // same buffer again and never fill the pool.
  for (int i = 0; i < 8; ++i) taken.push_back(CmdSet_TakeBuffer());
  for (uint8_t* p : taken) {
    ASSERT_NE(p, nullptr);
    p[CMDSET_BUFFER_LEN - 1] = 1;  // the whole length is usable
    CmdSet_GiveBuffer(p);
  }
  CmdSet_GiveBuffer(nullptr);
}

}  // namespace
