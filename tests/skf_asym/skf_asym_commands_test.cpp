// The ECC and RSA commands against a scripted link: the APDUs byte for
// byte, the replies they accept and refuse, the output rule and the
// refusals that send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "COSAPI/key/SKFAsymReplies.h"
#include "skf/ScriptedSkf.h"
#include "skf_asym/AsymVectors.h"

namespace {

using asymvec::Bytes;
using asymvec::Cat;
using asymvec::Fill;
using skftest::ScriptedSkf;
namespace v = asymvec;

// Application and container identifiers for the calls that work on a key pair held in the key.
// eccVerify, RSAVerify and the ext calls take neither, because their key comes in as an argument.
constexpr uint16_t A = v::kApp, C = v::kContainer;

// ---- command bytes ----------------------------------------------------------

struct CommandRow {
  const char* name;
  Bytes reply;  // data the scripted key answers with
  // Takes the object as a parameter instead of capturing one, so the loop can run each row on a
  // fresh link with nothing left from the row before.
  std::function<VeskRet(ScriptedSkf&)> call;
  // The whole command is compared, header and length fields included, so a change in field order
  // or field width fails here.
  Bytes apdu;
};

// One table row per command. Each row pairs a well-formed reply with the exact bytes the call must
// send. The contents of the outputs are checked in the reply tests further down, so here the calls
// only have to succeed.
TEST(SkfAsymCommands, ApdusByteForByte) {
  uint32_t bits = 0, agreement = 0;
  uint16_t handle = 0;
  uint8_t flag = 0;
  Bytes out(4096);
  size_t len = 0;
  // The length argument goes in as the buffer's capacity and comes back as the bytes written.
  // Without this reset, a 64-byte result in one row would leave the next row with a capacity of 64
  // and could make it fail as too small.
  auto cap = [&]() -> size_t* {
    len = out.size();
    return &len;
  };
  // The two blobs differ in content and in length, 3 and 4 bytes, so swapping them or their counts
  // in the import command shows up in the compared bytes.
  const Bytes wrapped = {0xA1, 0xA2, 0xA3}, pair = {0xB1, 0xB2, 0xB3, 0xB4};
  const Bytes modulus1024 = Fill(128, 0xAB), modulus2048 = Fill(256, 0xAB), sig1024 = Fill(128, 0x5A);
  // The temporary point has its own fill, so it cannot be mistaken for the peer's public point in
  // the agreement rows, where both are 64 bytes long.
  const Bytes encPriv = Fill(32, 0x77), temp = Fill(64, 0x99);
  // The lambdas capture the locals above by reference and run only in the loop below, so those
  // locals must stay in scope until the loop ends.
  const std::vector<CommandRow> rows = {
      {"genECCKeyPair", v::kPoint,
       [&](ScriptedSkf& s) { return s.genECCKeyPair(nullptr, nullptr, A, C, v::kBits, out.data(), cap()); },
       v::kGenECCKeyPair},
      {"importECCKeyPair", {},
       [&](ScriptedSkf& s) {
         return s.importECCKeyPair(nullptr, nullptr, A, C, 1, 2, v::kBits, v::kCipher.data(), v::kCipher.size(),
                                   v::kBits, v::kPoint.data(), v::kPoint.size(), encPriv.data(), encPriv.size());
       },
       v::kImportECCKeyPair},
      {"eccSignData type 1", v::kSignatureReply,
       [&](ScriptedSkf& s) {
         return s.eccSignData(nullptr, nullptr, A, C, 1, v::kId.data(), v::kId.size(), v::kData.data(),
                              v::kData.size(), &bits, out.data(), cap());
       },
       v::kECCSignDataWithId},
      {"eccSignData type 2", v::kSignatureReply,
       [&](ScriptedSkf& s) {
         // Type 2 signs without an ID. The null pointer with a length of 99 must be neither
         // refused nor read, and nothing of it may reach the command. Type 1 does need the ID, as
         // the refusal table shows.
         return s.eccSignData(nullptr, nullptr, A, C, 2, nullptr, 99, v::kData.data(), v::kData.size(), &bits,
                              out.data(), cap());
       },
       v::kECCSignDataNoId},
      {"eccVerify", {},
       [&](ScriptedSkf& s) {
         return s.eccVerify(nullptr, nullptr, v::kBits, v::kPoint.data(), v::kPoint.size(), v::kData.data(),
                            v::kData.size(), v::kSignature.data(), v::kSignature.size());
       },
       v::kECCVerify},
      {"eccExportSessionKey", v::kCipherReply,
       [&](ScriptedSkf& s) {
         return s.eccExportSessionKey(nullptr, nullptr, A, C, v::kBits, v::kPoint.data(), v::kPoint.size(), 0x401,
                                      &bits, out.data(), cap(), &handle);
       },
       v::kECCExportSessionKey},
      {"eccExportSessionKeyEx", v::kCipherReply,
       [&](ScriptedSkf& s) {
         // The scripted reply still ends with a two-byte handle that this form does not read. The
         // call succeeds, so bytes after the cipher are tolerated.
         return s.eccExportSessionKeyEx(nullptr, nullptr, A, C, v::kKey, v::kBits, v::kPoint.data(),
                                        v::kPoint.size(), &bits, out.data(), cap());
       },
       v::kECCExportSessionKeyEx},
      {"extECCEncrypt", v::kCipherReply,
       [&](ScriptedSkf& s) {
         return s.extECCEncrypt(nullptr, nullptr, v::kBits, v::kPoint.data(), v::kPoint.size(), v::kData.data(),
                                v::kData.size(), &bits, out.data(), cap());
       },
       v::kExtECCEncrypt},
      {"extECCDecrypt", v::kPlainReply,
       [&](ScriptedSkf& s) {
         return s.extECCDecrypt(nullptr, nullptr, v::kBits, v::kPrivate.data(), v::kPrivate.size(),
                                v::kCipher.data(), v::kCipher.size(), out.data(), cap());
       },
       v::kExtECCDecrypt},
      {"extECCSign", v::kSignature,
       [&](ScriptedSkf& s) {
         return s.extECCSign(nullptr, nullptr, v::kBits, v::kPrivate.data(), v::kPrivate.size(), v::kData.data(),
                             v::kData.size(), out.data(), cap());
       },
       v::kExtECCSign},
      {"generateAgreementDataWithECC", v::kAgreementReply,
       [&](ScriptedSkf& s) {
         return s.generateAgreementDataWithECC(nullptr, nullptr, A, C, 0x401, v::kId.data(), v::kId.size(), &bits,
                                               out.data(), cap(), &agreement);
       },
       v::kGenerateAgreementData},
      {"generateAgreementDataAndKeyWithECC", v::kAgreementKeyReply,
       [&](ScriptedSkf& s) {
         // Two IDs of different length, the 8-byte kId and the 2-byte "AB", show which one goes
         // first on the wire and that each has its own length.
         return s.generateAgreementDataAndKeyWithECC(nullptr, nullptr, A, C, 0x401, v::kBits, v::kPoint.data(),
                                                     v::kPoint.size(), v::kBits, temp.data(), temp.size(),
                                                     v::kId.data(), v::kId.size(),
                                                     reinterpret_cast<const uint8_t*>("AB"), 2, &bits, out.data(),
                                                     cap(), &handle);
       },
       v::kGenerateAgreementDataAndKey},
      {"generateKeyWithECC", {0x00, 0x00, 0x00, 0x2A},
       [&](ScriptedSkf& s) {
         // The agreement handle is a 32-bit value with a different digit in each low byte, so a
         // wrong byte order or a cut to 16 bits would change the command.
         return s.generateKeyWithECC(nullptr, nullptr, A, C, 0x00010203, v::kBits, v::kPoint.data(),
                                     v::kPoint.size(), v::kBits, temp.data(), temp.size(), v::kId.data(),
                                     v::kId.size(), &handle);
       },
       v::kGenerateKey},
      {"exportPublicKey", v::kEccPublicKeyReply,
       [&](ScriptedSkf& s) { return s.exportPublicKey(nullptr, nullptr, A, C, 1, &flag, &bits, out.data(), cap()); },
       v::kExportPublicKey},
      {"genRSAKeyPair", modulus1024,
       [&](ScriptedSkf& s) { return s.genRSAKeyPair(nullptr, nullptr, A, C, 1024, out.data(), cap()); },
       v::kGenRSAKeyPair},
      {"importRSAKeyPair", {},
       [&](ScriptedSkf& s) {
         return s.importRSAKeyPair(nullptr, nullptr, A, C, 0x401, wrapped.data(), 3, 1, pair.data(), 4);
       },
       v::kImportRSAKeyPair},
      {"RSASignData", sig1024,
       [&](ScriptedSkf& s) {
         return s.RSASignData(nullptr, nullptr, A, C, 0, 4, v::kData.data(), v::kData.size(), out.data(), cap());
       },
       v::kRSASignData},
      {"RSAVerify", {},
       [&](ScriptedSkf& s) {
         // The signature length has to agree with the bit length: 1024 / 8 = 128 bytes. The
         // refusal table covers 127.
         return s.RSAVerify(nullptr, nullptr, 5, 1, 1024, modulus1024.data(), modulus1024.size(), v::kData.data(),
                            v::kData.size(), sig1024.data(), sig1024.size());
       },
       v::kRSAVerify},
      {"RSAExportSessionKey", {0x00, 0x09, 0xEE},
       [&](ScriptedSkf& s) {
         // The reply is a two-byte handle, 0x0009, followed by a single byte of wrapped key. The
         // wrapped key's length is not tied to the 1024 bits given.
         return s.RSAExportSessionKey(nullptr, nullptr, A, C, 0x401, 1024, modulus1024.data(), modulus1024.size(),
                                      out.data(), cap(), &handle);
       },
       v::kRSAExportSessionKey},
      {"RSAExportSessionKeyEx", modulus2048,
       [&](ScriptedSkf& s) {
         // Nothing but the wrapped key comes back in this form, since the caller supplies the
         // session key and no handle is created.
         return s.RSAExportSessionKeyEx(nullptr, nullptr, A, C, v::kKey, 2048, modulus2048.data(),
                                        modulus2048.size(), out.data(), cap());
       },
       v::kRSAExportSessionKeyEx},
      {"extRSAPubKeyOperation", sig1024,
       [&](ScriptedSkf& s) {
         return s.extRSAPubKeyOperation(nullptr, nullptr, 1024, modulus1024.data(), modulus1024.size(),
                                        sig1024.data(), sig1024.size(), out.data(), cap());
       },
       v::kExtRSAPubKeyOperation},
  };
  for (const CommandRow& r : rows) {
    ScriptedSkf skf;
    skf.link_.Reply(r.reply);
    EXPECT_EQ(r.call(skf), VESK_RET_OK) << r.name;
    // This must be an ASSERT, because the next line indexes the first element and would read past
    // an empty vector if the call had sent nothing.
    ASSERT_EQ(skf.link_.sent_.size(), 1u) << r.name;
    EXPECT_EQ(skf.link_.sent_[0], r.apdu) << r.name;
  }
}

// ---- replies ------------------------------------------------------------------

TEST(SkfAsymReplies, EccCipherFormsDropTheCount) {
  // The reply holds the bit length (4 bytes), the point (64), the hash (32), a count (4), the
  // cipher bytes and a handle (2). The output leaves out the bit length, count and handle, so 64 +
  // 32 + 16 = 112 bytes come out.
  ScriptedSkf skf;
  uint32_t bits = 0;
  uint16_t handle = 0;
  // The 0xEE fill shows how far the copy went: byte 112 is the first one past the result and has
  // to keep it.
  Bytes out(200, 0xEE);
  size_t len = out.size();
  skf.link_.Reply(v::kCipherReply);
  ASSERT_EQ(skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, v::kPoint.data(), 64, 0x401, &bits, out.data(),
                                    &len, &handle),
            VESK_RET_OK);
  EXPECT_EQ(len, 112u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 112), v::kCipherOut);
  EXPECT_EQ(out[112], 0xEE);
  EXPECT_EQ(bits, 256u);
  EXPECT_EQ(handle, 7);

  // The Ex form and encryption read no handle after the cipher.
  const Bytes noHandle(v::kCipherReply.begin(), v::kCipherReply.end() - 2);
  skf.link_.Reply(noHandle);
  len = out.size();
  ASSERT_EQ(skf.eccExportSessionKeyEx(nullptr, nullptr, A, C, 1, 256, v::kPoint.data(), 64, &bits, out.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), v::kCipherOut);
  skf.link_.Reply(noHandle);
  len = out.size();
  ASSERT_EQ(skf.extECCEncrypt(nullptr, nullptr, 256, v::kPoint.data(), 64, v::kData.data(), 3, &bits, out.data(),
                              &len),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), v::kCipherOut);
  // Without its handle the session-key export's reply is short.
  skf.link_.Reply(noHandle);
  // A value no reply here contains, so the check below proves that the refused reply did not write
  // the handle.
  handle = 0x5555;
  EXPECT_EQ(skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, v::kPoint.data(), 64, 0x401, &bits, out.data(),
                                    &len, &handle),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(handle, 0x5555);
}

// The output size is known only from the reply, so a size query really runs the command on the
// key. A caller who asks for the size and then calls again with a buffer has sent the command
// twice.
TEST(SkfAsymReplies, SizeQueryAndShortBufferAfterTheCommand) {
  ScriptedSkf skf;
  uint32_t bits = 0;
  uint16_t handle = 0;
  size_t len = 0;
  skf.link_.Reply(v::kCipherReply);
  // With a null buffer the incoming length of 0 is not treated as a capacity. The call succeeds,
  // reports 112 and still hands out the handle.
  ASSERT_EQ(skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, v::kPoint.data(), 64, 0x401, &bits, nullptr, &len,
                                    &handle),
            VESK_RET_OK);
  EXPECT_EQ(len, 112u);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(skf.link_.sent_.size(), 1u);
  // Short: refused, the caller's length kept, bits and handle already out.
  Bytes out(111);
  // The buffer is one byte short of the 112 needed, the closest case that must still be refused.
  len = out.size();
  // Cleared so that the values checked below can only come from the refused call. The caller does
  // get the handle in that case and must not take the error to mean that nothing was created.
  bits = 0, handle = 0;
  skf.link_.Reply(v::kCipherReply);
  EXPECT_EQ(skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, v::kPoint.data(), 64, 0x401, &bits, out.data(),
                                    &len, &handle),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 111u);
  EXPECT_EQ(bits, 256u);
  EXPECT_EQ(handle, 7);

  // genECCKeyPair: a size query generates as well; a short buffer keeps its length.
  skf.link_.Reply(v::kPoint);
  ASSERT_EQ(skf.genECCKeyPair(nullptr, nullptr, A, C, 256, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 64u);
  Bytes point(32);
  // Room for 32 bytes where a 256-bit point needs 64. The length stays at 32 instead of changing
  // to the size required, so it cannot be used to size a retry.
  len = point.size();
  skf.link_.Reply(v::kPoint);
  EXPECT_EQ(skf.genECCKeyPair(nullptr, nullptr, A, C, 256, point.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 32u);
  // Two exports and two key generations. The size query and the refused short buffer each cost a
  // command.
  EXPECT_EQ(skf.link_.sent_.size(), 4u);
}

// The expected size is bits / 4, two coordinates of bits / 8 each, rounded down only once at the
// end. For 255 bits that gives 63, while rounding each coordinate first would give 31 + 31 = 62.
// The reply must match exactly, so 65 bytes for 256 bits are refused as well as 63.
TEST(SkfAsymReplies, GeneratedPointMustMatchTheBits) {
  struct Row {
    uint32_t bits;
    size_t replyLen;
    VeskRet expected;
  };
  for (const Row& r : {Row{256, 64, VESK_RET_OK}, Row{256, 63, VESK_RET_RECEIVE_DATA_INVALID},
                       Row{256, 65, VESK_RET_RECEIVE_DATA_INVALID}, Row{255, 63, VESK_RET_OK},
                       Row{512, 128, VESK_RET_OK}}) {
    ScriptedSkf skf;
    skf.link_.Reply(Fill(r.replyLen, 0x11));
    Bytes out(200, 0xEE);
    size_t len = out.size();
    EXPECT_EQ(skf.genECCKeyPair(nullptr, nullptr, A, C, r.bits, out.data(), &len), r.expected) << r.bits;
    if (r.expected == VESK_RET_OK) {
      EXPECT_EQ(len, r.replyLen);
    } else {
      // A reply of the wrong length must leave both the caller's length and the buffer as they
      // were.
      EXPECT_EQ(len, 200u);
      EXPECT_EQ(out[0], 0xEE);
    }
  }
}

// The bit length is written as soon as its four bytes are present, before the signature's length
// is tested against it. A refused call may therefore have changed the bits, but not the buffer.
TEST(SkfAsymReplies, SignatureBitsBeforeTheLengthTest) {
  struct Row {
    Bytes reply;
    VeskRet expected;
    uint32_t bits;  // what the bit-length output holds after the call
  };
  // The signature needs bits / 4 bytes after the four-byte header, 64 for 256 bits. With one byte
  // missing the call fails but the bits read 256. With three bytes in all there is no header, so
  // the old 0xABCD stays. A claim of 0xFFFFFFFF bits with one byte behind it must fail on length
  // and not on the copy.
  const std::vector<Row> rows = {
      {v::kSignatureReply, VESK_RET_OK, 256},
      {Cat({v::kSignatureReply, {0xFF, 0xFF}}), VESK_RET_OK, 256},  // trailing bytes ignored
      {Bytes(v::kSignatureReply.begin(), v::kSignatureReply.end() - 1), VESK_RET_RECEIVE_DATA_INVALID, 256},
      {{0x00, 0x00, 0x01}, VESK_RET_RECEIVE_DATA_INVALID, 0xABCD},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, VESK_RET_RECEIVE_DATA_INVALID, 0xFFFFFFFF},  // huge bits, few bytes
  };
  for (const Row& r : rows) {
    ScriptedSkf skf;
    skf.link_.Reply(r.reply);
    uint32_t bits = 0xABCD;
    // Exactly the size of the signature, so the success rows can compare the whole buffer.
    Bytes out(64, 0xEE);
    size_t len = out.size();
    EXPECT_EQ(skf.eccSignData(nullptr, nullptr, A, C, 2, nullptr, 0, v::kData.data(), 3, &bits, out.data(), &len),
              r.expected);
    EXPECT_EQ(bits, r.bits);
    if (r.expected == VESK_RET_OK) {
      EXPECT_EQ(out, v::kSignature);
    } else {
      EXPECT_EQ(out, Fill(64, 0xEE));
    }
  }
}

// This reply carries no bit length of its own, so the size comes from the caller's bits: 256 / 4 =
// 64 bytes. Longer replies are cut to that and shorter ones refused.
TEST(SkfAsymReplies, ExternalSignatureKeepsTheFirstBitsOverFour) {
  ScriptedSkf skf;
  Bytes reply = Fill(70, 0x66);
  // The first byte past the signature differs from the fill, so a copy that ran on would not pass
  // for part of the signature.
  reply[64] = 0x01;
  skf.link_.Reply(reply);
  Bytes out(80);
  size_t len = out.size();
  ASSERT_EQ(skf.extECCSign(nullptr, nullptr, 256, v::kPrivate.data(), 32, v::kData.data(), 3, out.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), v::kSignature);
  // One byte short of 64. The length is still 64 from the call before, so the buffer is large
  // enough and the refusal comes from the reply.
  skf.link_.Reply(Fill(63, 0x66));
  EXPECT_EQ(skf.extECCSign(nullptr, nullptr, 256, v::kPrivate.data(), 32, v::kData.data(), 3, out.data(), &len),
            VESK_RET_RECEIVE_DATA_INVALID);
}

// All rows pass the same arguments, so the kind of key is told from the reply alone: the flag
// becomes 1 for ECC and 0 for RSA. An RSA key is the modulus followed by a four-byte exponent, 256
// + 4 = 260 bytes in the second row.
TEST(SkfAsymReplies, PublicKeyKinds) {
  struct Row {
    Bytes reply;
    VeskRet expected;
    uint8_t flag;
    size_t keyLen;
  };
  const std::vector<Row> rows = {
      {v::kEccPublicKeyReply, VESK_RET_OK, 1, 64},
      {v::kRsaPublicKeyReply, VESK_RET_OK, 0, 260},
      {Cat({{0, 0, 0x04, 0}, Fill(128, 0xAB)}), VESK_RET_RECEIVE_DATA_INVALID, 0x77, 0},  // 1024 bits, no exponent
      {{0, 0, 1}, VESK_RET_RECEIVE_DATA_INVALID, 0x77, 0},
  };
  for (const Row& r : rows) {
    ScriptedSkf skf;
    skf.link_.Reply(r.reply);
    // Starts as neither 0 nor 1, so the refused rows can show that the flag is not written until
    // the reply has passed its length check.
    uint8_t flag = 0x77;
    uint32_t bits = 0;
    Bytes out(300);
    size_t len = out.size();
    EXPECT_EQ(skf.exportPublicKey(nullptr, nullptr, A, C, 0, &flag, &bits, out.data(), &len), r.expected);
    EXPECT_EQ(flag, r.flag);
    if (r.expected == VESK_RET_OK) {
      // An ASSERT, because the length is used to build the range compared on the next line.
      ASSERT_EQ(len, r.keyLen);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), Bytes(r.reply.begin() + 4, r.reply.end()));
    }
  }
}

// Agreement replies carry the bit length, the point and a four-byte handle field, 4 + 64 + 4 = 72
// bytes for 256 bits. The plain form returns the field as a 32-bit value, the key-making form as a
// 16-bit one.
TEST(SkfAsymReplies, AgreementHandles) {
  ScriptedSkf skf;
  uint32_t bits = 0, agreement = 0;
  uint16_t handle = 0;
  Bytes out(64);
  size_t len = out.size();
  skf.link_.Reply(v::kAgreementReply);
  ASSERT_EQ(skf.generateAgreementDataWithECC(nullptr, nullptr, A, C, 0x401, v::kId.data(), 8, &bits, out.data(), &len,
                                             &agreement),
            VESK_RET_OK);
  EXPECT_EQ(agreement, 0x00010203u);
  EXPECT_EQ(out, Fill(64, 0x88));
  skf.link_.Reply(v::kAgreementKeyReply);
  // Together with the null buffer this is a size query. The handle must still be delivered, as the
  // command has already run.
  len = 0;
  ASSERT_EQ(skf.generateAgreementDataAndKeyWithECC(nullptr, nullptr, A, C, 0x401, 256, v::kPoint.data(), 64, 256,
                                                   v::kPoint.data(), 64, v::kId.data(), 8, v::kId.data(), 8, &bits,
                                                   nullptr, &len, &handle),
            VESK_RET_OK);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(len, 64u);
  // Reply cut inside the handle field: nothing out.
  skf.link_.Reply(Bytes(v::kAgreementReply.begin(), v::kAgreementReply.end() - 1));
  // Set apart from the 0x00010203 of the first call, so a handle written from the cut reply would
  // be noticed.
  agreement = 0x99;
  EXPECT_EQ(skf.generateAgreementDataWithECC(nullptr, nullptr, A, C, 0x401, v::kId.data(), 8, &bits, out.data(),
                                             &len, &agreement),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(agreement, 0x99u);
  // The handle is the low half of a four-byte field: 0x1234002A gives 0x002A, and the fifth byte
  // is ignored.
  skf.link_.Reply({0x12, 0x34, 0x00, 0x2A, 0xFF});
  ASSERT_EQ(skf.generateKeyWithECC(nullptr, nullptr, A, C, 1, 256, v::kPoint.data(), 64, 256, v::kPoint.data(), 64,
                                   v::kId.data(), 8, &handle),
            VESK_RET_OK);
  EXPECT_EQ(handle, 0x2A);
  // Two bytes would be enough for the 16-bit value, but the field is four bytes wide, so this
  // reply is too short.
  skf.link_.Reply({0x00, 0x2A});
  EXPECT_EQ(skf.generateKeyWithECC(nullptr, nullptr, A, C, 1, 256, v::kPoint.data(), 64, 256, v::kPoint.data(), 64,
                                   v::kId.data(), 8, &handle),
            VESK_RET_RECEIVE_DATA_INVALID);
}

// The plaintext follows a four-byte count, and that count, not the size of the reply, decides how
// many bytes are copied. A count of 5 with only 4 bytes behind it is refused, and the length stays
// at the caller's 16.
TEST(SkfAsymReplies, DecryptedCount) {
  ScriptedSkf skf;
  Bytes out(16);
  size_t len = out.size();
  skf.link_.Reply(v::kPlainReply);
  ASSERT_EQ(skf.extECCDecrypt(nullptr, nullptr, 256, v::kPrivate.data(), 32, v::kCipher.data(), v::kCipher.size(),
                              out.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(len, 4u);
  skf.link_.Reply({0x00, 0x00, 0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF});  // count past the data
  len = out.size();
  EXPECT_EQ(skf.extECCDecrypt(nullptr, nullptr, 256, v::kPrivate.data(), 32, v::kCipher.data(), v::kCipher.size(),
                              out.data(), &len),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(len, 16u);
}

// Offsets taken from the reply never reach past what was received.
TEST(SkfAsymReplies, OffsetsBoundedByTheReceivedBytes) {
  // Each reply stops or lies at a different step of the parse: no bytes, a cut bit length, a bit
  // length with no point, a count beyond the end and a hash one byte short. The sums must be
  // checked against the received size before any pointer is moved.
  const std::vector<Bytes> bad = {
      {},
      {0x00, 0x00, 0x01},
      {0xFF, 0xFF, 0xFF, 0xFF},                                   // bits for a huge point
      Cat({v::kBits256, Fill(64 + 32, 0), {0xFF, 0xFF, 0xFF, 0xFF}}),  // count past the end
      Cat({v::kBits256, Fill(64 + 31, 0)}),                       // hash cut
  };
  // These calls go straight to the readers, with no command around them, so a failure points at
  // the parsing itself.
  for (const Bytes& reply : bad) {
    SKFEccCipherReply cipher;
    EXPECT_EQ(SKF_ReadEccCipher(reply.data(), reply.size(), false, &cipher), VESK_RET_RECEIVE_DATA_INVALID);
    SKFSpan plain;
    // Only replies that are wrong as a counted block go on to the next check. Those are the empty
    // one, the three-byte one and the one whose count is 0xFFFFFFFF with no data behind it.
    if (reply.size() >= 4 && reply[0] == 0) continue;  // a small count may fit
    EXPECT_EQ(SKF_ReadCounted(reply.data(), reply.size(), &plain), VESK_RET_RECEIVE_DATA_INVALID);
  }
  // Agreement data: the handle field must follow the point.
  for (const Bytes& reply : {bad[0], bad[1], bad[2], Cat({v::kBits256, Fill(67, 0)})}) {
    // The last reply has 67 bytes after the bit length, the 64-byte point and three bytes of the
    // four-byte handle field.
    SKFAgreementReply agreement;
    EXPECT_EQ(SKF_ReadAgreement(reply.data(), reply.size(), &agreement), VESK_RET_RECEIVE_DATA_INVALID);
  }
  ScriptedSkf skf;
  uint32_t bits = 0;
  Bytes out(300);
  size_t len = out.size();
  // The same replies sent through a whole command, which has to pass the reader's refusal on to
  // its caller.
  for (const Bytes& reply : bad) {
    skf.link_.Reply(reply);
    EXPECT_EQ(skf.extECCEncrypt(nullptr, nullptr, 256, v::kPoint.data(), 64, v::kData.data(), 3, &bits, out.data(),
                                &len),
              VESK_RET_RECEIVE_DATA_INVALID);
  }
}

// ---- refusals before anything is sent -------------------------------------------

TEST(SkfAsymRefusals, NullPointersAndBadEnumerations) {
  // One object serves the whole table, so a single look at the link at the end proves that no row
  // sent anything.
  ScriptedSkf skf;
  uint32_t bits = 0, agreement = 0;
  uint16_t handle = 0;
  uint8_t flag = 0;
  // Most rows pair this with a null buffer, which by itself is a valid size query. The refusal
  // therefore has to come from the argument the row is named after.
  size_t len = 10;
  // These three pointers stand in for points, keys, IDs and signatures alike. The contents do not
  // matter, as the calls must fail on pointers, lengths and codes alone.
  const uint8_t* p = v::kPoint.data();
  const uint8_t* d = v::kData.data();
  const uint8_t* c = v::kCipher.data();
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob{};
  // Limits worked out from the bits are tried one step outside. A 256-bit cipher needs at least 64
  // + 32 = 96 bytes, so 95 fails. A 1024-bit signature needs 128, so 127 fails. 2056 is the next
  // whole byte above the 2048-bit limit. Signature types other than 1 and 2 are refused, as are
  // hash codes 3 and 8.
  const std::vector<std::pair<const char*, std::function<VeskRet()>>> calls = {
      {"gen null length", [&] { return skf.genECCKeyPair(nullptr, nullptr, A, C, 256, nullptr, nullptr); }},
      {"import null cipher",
       [&] { return skf.importECCKeyPair(nullptr, nullptr, A, C, 1, 2, 256, nullptr, 100, 256, p, 64, p, 32); }},
      {"import null public",
       [&] { return skf.importECCKeyPair(nullptr, nullptr, A, C, 1, 2, 256, c, 100, 256, nullptr, 64, p, 32); }},
      {"import null private",
       [&] { return skf.importECCKeyPair(nullptr, nullptr, A, C, 1, 2, 256, c, 100, 256, p, 64, nullptr, 32); }},
      {"import short cipher", [&] { return skf.importECCKeyPair(nullptr, nullptr, A, C, 1, 2, 256, c, 95, 256, p, 64, p, 32); }},
      {"sign type 0", [&] { return skf.eccSignData(nullptr, nullptr, A, C, 0, p, 8, d, 3, &bits, nullptr, &len); }},
      {"sign type 3", [&] { return skf.eccSignData(nullptr, nullptr, A, C, 3, p, 8, d, 3, &bits, nullptr, &len); }},
      {"sign type 1 no ID",
       [&] { return skf.eccSignData(nullptr, nullptr, A, C, 1, nullptr, 8, d, 3, &bits, nullptr, &len); }},
      {"sign null data", [&] { return skf.eccSignData(nullptr, nullptr, A, C, 2, p, 8, nullptr, 3, &bits, nullptr, &len); }},
      {"sign null bits", [&] { return skf.eccSignData(nullptr, nullptr, A, C, 2, p, 8, d, 3, nullptr, nullptr, &len); }},
      {"verify null signature", [&] { return skf.eccVerify(nullptr, nullptr, 256, p, 64, d, 3, nullptr, 64); }},
      {"export null handle",
       [&] { return skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, p, 64, 0x401, &bits, nullptr, &len, nullptr); }},
      {"exportEx null key",
       [&] { return skf.eccExportSessionKeyEx(nullptr, nullptr, A, C, 1, 256, nullptr, 64, &bits, nullptr, &len); }},
      {"encrypt null plain",
       [&] { return skf.extECCEncrypt(nullptr, nullptr, 256, p, 64, nullptr, 3, &bits, nullptr, &len); }},
      {"decrypt short cipher",
       [&] { return skf.extECCDecrypt(nullptr, nullptr, 256, p, 32, c, 64 + 31, nullptr, &len); }},
      {"decrypt null key", [&] { return skf.extECCDecrypt(nullptr, nullptr, 256, nullptr, 32, c, 100, nullptr, &len); }},
      {"ext sign null length", [&] { return skf.extECCSign(nullptr, nullptr, 256, p, 32, d, 3, nullptr, nullptr); }},
      {"agreement null handle",
       [&] { return skf.generateAgreementDataWithECC(nullptr, nullptr, A, C, 1, p, 8, &bits, nullptr, &len, nullptr); }},
      {"agreement key null ID",
       [&] {
         return skf.generateAgreementDataAndKeyWithECC(nullptr, nullptr, A, C, 1, 256, p, 64, 256, p, 64, nullptr, 8,
                                                       p, 8, &bits, nullptr, &len, &handle);
       }},
      {"key null temp point",
       [&] { return skf.generateKeyWithECC(nullptr, nullptr, A, C, 1, 256, p, 64, 256, nullptr, 64, p, 8, &handle); }},
      {"public key null flag",
       [&] { return skf.exportPublicKey(nullptr, nullptr, A, C, 1, nullptr, &bits, nullptr, &len); }},
      {"genExt zero bits", [&] { return skf.genExtRSAKey(nullptr, nullptr, 0, &blob); }},
      {"genExt over 2048", [&] { return skf.genExtRSAKey(nullptr, nullptr, 2056, &blob); }},
      {"genExt null blob", [&] { return skf.genExtRSAKey(nullptr, nullptr, 1024, nullptr); }},
      {"genRSA zero bits", [&] { return skf.genRSAKeyPair(nullptr, nullptr, A, C, 0, nullptr, &len); }},
      {"importRSA zero wrapped", [&] { return skf.importRSAKeyPair(nullptr, nullptr, A, C, 1, p, 0, 1, p, 4); }},
      {"importRSA zero parameter", [&] { return skf.importRSAKeyPair(nullptr, nullptr, A, C, 1, p, 3, 0, p, 4); }},
      {"importRSA zero pair", [&] { return skf.importRSAKeyPair(nullptr, nullptr, A, C, 1, p, 3, 1, p, 0); }},
      {"importRSA null wrapped", [&] { return skf.importRSAKeyPair(nullptr, nullptr, A, C, 1, nullptr, 3, 1, p, 4); }},
      {"RSA sign hash 3", [&] { return skf.RSASignData(nullptr, nullptr, A, C, 0, 3, d, 3, nullptr, &len); }},
      {"RSA verify 127-byte signature",
       [&] { return skf.RSAVerify(nullptr, nullptr, 0, 1, 1024, p, 64, d, 3, c, 127); }},
      {"RSA verify hash 8", [&] { return skf.RSAVerify(nullptr, nullptr, 0, 8, 1024, p, 64, d, 3, c, 128); }},
      {"RSA export null handle",
       [&] { return skf.RSAExportSessionKey(nullptr, nullptr, A, C, 1, 1024, p, 64, nullptr, &len, nullptr); }},
      {"RSA exportEx null key",
       [&] { return skf.RSAExportSessionKeyEx(nullptr, nullptr, A, C, 1, 1024, nullptr, 64, nullptr, &len); }},
      {"RSA public op null input",
       [&] { return skf.extRSAPubKeyOperation(nullptr, nullptr, 1024, p, 64, nullptr, 3, nullptr, &len); }},
      {"RSA private op null blob",
       [&] { return skf.extRSAPriKeyOperation(nullptr, nullptr, nullptr, d, 3, nullptr, &len); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), VESK_RET_ARGUMENTBAD) << name;
  }
  // The blob's fields hold keys of up to 2048 bits. At 4096 bits the modulus alone would take 512
  // bytes and be read past its field, so the length must be checked before any component is
  // copied.
  blob.BitLen = 4096;
  EXPECT_EQ(skf.extRSAPriKeyOperation(nullptr, nullptr, &blob, d, 3, nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
  (void)agreement;
  (void)flag;
}

TEST(SkfAsymRefusals, TooLongForOneCommand) {
  ScriptedSkf skf;
  const Bytes big(0x10000, 0x01);
  // The body holds at most 0xFFFF bytes. Key field and count take 4 + 64 + 4 = 72, leaving 65463
  // for the plaintext, and this buffer has 65464.
  const Bytes almost(0xFFFF - (4 + 64 + 4) + 1, 0x01);  // one byte over with the key field and count
  uint32_t bits = 0;
  size_t len = 0;
  EXPECT_EQ(skf.eccSignData(nullptr, nullptr, A, C, 2, nullptr, 0, big.data(), big.size(), &bits, nullptr, &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.extECCEncrypt(nullptr, nullptr, 256, v::kPoint.data(), 64, almost.data(), almost.size(), &bits,
                              nullptr, &len),
            VESK_RET_DATA_LEN_ERROR);
  // The bit length is chosen to match the 65536-byte signature, so the call gets past the check on
  // signature length and fails on the size alone.
  EXPECT_EQ(skf.RSAVerify(nullptr, nullptr, 0, 1, 0x10000 * 8, big.data(), 4, v::kData.data(), 3, big.data(),
                          big.size()),
            VESK_RET_DATA_LEN_ERROR);  // its length field has two bytes
  // The modulus passed is short, so the body would fit. It is the expected reply of 65536 bytes
  // that cannot be written in two bytes.
  EXPECT_EQ(skf.RSAExportSessionKeyEx(nullptr, nullptr, A, C, 1, 0x10000 * 8, v::kPoint.data(), 64, nullptr, &len),
            VESK_RET_DATA_LEN_ERROR);  // Le has two bytes
  EXPECT_TRUE(skf.link_.sent_.empty());
  // One byte less goes out.
  const Bytes fits(almost.size() - 1, 0x01);
  skf.link_.Reply(v::kCipherReply);
  EXPECT_EQ(skf.extECCEncrypt(nullptr, nullptr, 256, v::kPoint.data(), 64, fits.data(), fits.size(), &bits, nullptr,
                              &len),
            VESK_RET_OK);
  // Four header bytes and a three-byte length, then the largest possible body of 72 + 65463 =
  // 65535 bytes, then the two bytes of Le.
  EXPECT_EQ(skf.link_.sent_.back().size(), 7u + 0xFFFF + 2u);
}

// Each call also has bad arguments, so the code returned shows which check runs first. A missing
// channel and a missing marker must both win over VESK_RET_ARGUMENTBAD.
TEST(SkfAsymRefusals, ChannelAndMarkerComeFirst) {
  ScriptedSkf skf;
  size_t len = 0;
  skf.link_.present_ = false;
  EXPECT_EQ(skf.genECCKeyPair(nullptr, nullptr, A, C, 256, nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(skf.genExtRSAKey(nullptr, nullptr, 0, nullptr), VESK_RET_BASEAPI_INVALID);
  skf.link_.present_ = true;
  skf.DropMarker();
  // Type 9 and the null data and bits would each be refused on their own, but the marker is tested
  // before them.
  EXPECT_EQ(skf.eccSignData(nullptr, nullptr, A, C, 9, nullptr, 0, nullptr, 0, nullptr, nullptr, &len),
            VESK_RET_PARSER_INVALID);
  EXPECT_EQ(skf.RSAVerify(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0), VESK_RET_PARSER_INVALID);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

TEST(SkfAsymRefusals, StatusWordsWriteNothing) {
  ScriptedSkf skf;
  uint32_t bits = 0x1234;
  uint16_t handle = 0x5678;
  Bytes out(200, 0xEE);
  size_t len = out.size();
  // The data is a complete, valid reply and only the status word is an error. The status must be
  // looked at first, or the bits and the handle would be written from a failed command.
  skf.link_.Reply(v::kCipherReply, 0x6A82);
  EXPECT_EQ(skf.eccExportSessionKey(nullptr, nullptr, A, C, 256, v::kPoint.data(), 64, 0x401, &bits, out.data(),
                                    &len, &handle),
            VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(bits, 0x1234u);
  EXPECT_EQ(handle, 0x5678);
  EXPECT_EQ(len, 200u);
  // A rejected signature is the mapped status word, not a reply-length code.
  skf.link_.Reply({}, 0x6982);
  EXPECT_EQ(skf.eccVerify(nullptr, nullptr, 256, v::kPoint.data(), 64, v::kData.data(), 3, v::kSignature.data(), 64),
            VESK_RET_DEV_NEED_PIN);
  // A failure of the link itself is returned unchanged. The arguments are valid, with 512 / 8 = 64
  // signature bytes, so the call does get as far as the link.
  skf.link_.failure_ = VESK_RET_DEV_TIMEOUT;
  EXPECT_EQ(skf.RSAVerify(nullptr, nullptr, 0, 1, 512, v::kPoint.data(), 64, v::kData.data(), 3,
                          v::kSignature.data(), 64),
            VESK_RET_DEV_TIMEOUT);
}

// ---- RSA key blob ------------------------------------------------------------------

Bytes RsaReply(uint16_t bits) {
  // Modulus and private exponent take bits / 8 bytes each and the five CRT parts bits / 16 each.
  // That makes 128 + 4 + 128 + 5 * 64 = 580 bytes for 1024 bits and 1156 for 2048.
  const size_t e = bits / 8, h = bits / 16;
  // Every component has its own fill, so a part read from the wrong offset or stored in the wrong
  // field is noticed.
  return Cat({Fill(e, 0x01), {0x00, 0x01, 0x00, 0x01}, Fill(e, 0x02), Fill(h, 0x03), Fill(h, 0x04), Fill(h, 0x05),
              Fill(h, 0x06), Fill(h, 0x07)});
}

TEST(SkfAsymRsa, GeneratedKeyFillsTheFieldStarts) {
  ScriptedSkf skf;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  // Marks all bytes first, so the checks below can tell what was written. A component shorter than
  // its field goes at the field's start, and the rest is neither cleared nor padded.
  std::memset(&blob, 0xEE, sizeof blob);
  skf.link_.Reply(Cat({RsaReply(1024), Fill(500, 0x99)}));  // more than parsed: ignored
  ASSERT_EQ(skf.genExtRSAKey(nullptr, nullptr, 1024, &blob), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_[0], v::kGenExtRSAKey1024);
  // The reply starts at the modulus, so the algorithm ID and bit length are set by the method and
  // not read from the key.
  EXPECT_EQ(blob.AlgID, 0x00010000u);
  EXPECT_EQ(blob.BitLen, 1024u);
  EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 128), Fill(128, 0x01));
  EXPECT_EQ(Bytes(blob.Modulus + 128, blob.Modulus + 256), Fill(128, 0xEE));
  EXPECT_EQ(Bytes(blob.PublicExponent, blob.PublicExponent + 4), Bytes({0, 1, 0, 1}));
  EXPECT_EQ(Bytes(blob.PrivateExponent, blob.PrivateExponent + 128), Fill(128, 0x02));
  EXPECT_EQ(Bytes(blob.Prime1, blob.Prime1 + 64), Fill(64, 0x03));
  EXPECT_EQ(Bytes(blob.Prime1 + 64, blob.Prime1 + 128), Fill(64, 0xEE));
  EXPECT_EQ(Bytes(blob.Coefficient, blob.Coefficient + 64), Fill(64, 0x07));
  EXPECT_EQ(Bytes(blob.Coefficient + 64, blob.Coefficient + 128), Fill(64, 0xEE));

  // A 2048-bit key asks for 9 x 256 + 4 = 2308 bytes and fills every field.
  skf.link_.Reply(RsaReply(2048));
  ASSERT_EQ(skf.genExtRSAKey(nullptr, nullptr, 2048, &blob), VESK_RET_OK);
  const Bytes& sent = skf.link_.sent_.back();
  EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), Bytes({0x09, 0x04}));
  // At 2048 bits each CRT part is 128 bytes, so the half that kept its 0xEE after the first key is
  // now overwritten.
  EXPECT_EQ(Bytes(blob.Coefficient, blob.Coefficient + 128), Fill(128, 0x07));
}

TEST(SkfAsymRsa, ShortGeneratedKeyLeavesTheBlob) {
  ScriptedSkf skf;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0xEE, sizeof blob);
  const Bytes full = RsaReply(1024);
  // 579 of the 580 bytes. Only the last byte of the last component is missing, so a reader that
  // stored parts as it went would have filled nearly the whole blob by then.
  skf.link_.Reply(Bytes(full.begin(), full.end() - 1));
  EXPECT_EQ(skf.genExtRSAKey(nullptr, nullptr, 1024, &blob), VESK_RET_RECEIVE_DATA_INVALID);
  _COSAPI_SKF_RSAPRIVATEKEYBLOB untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  // Comparing the raw memory also covers the algorithm ID and bit length. Both blobs were set with
  // memset, so any padding bytes are equal too.
  EXPECT_EQ(std::memcmp(&blob, &untouched, sizeof blob), 0);
}

TEST(SkfAsymRsa, PrivateOperationSendsTheComponents) {
  ScriptedSkf skf;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0xEE, sizeof blob);
  // This value does not appear in the expected command: the blob's algorithm ID is not sent.
  blob.AlgID = 0x12345678;
  blob.BitLen = 1024;
  std::memset(blob.Modulus, 0x01, 128);
  std::memset(blob.PublicExponent, 0x09, 4);
  std::memset(blob.PrivateExponent, 0x02, 128);
  uint8_t* crt[] = {blob.Prime1, blob.Prime2, blob.Prime1Exponent, blob.Prime2Exponent, blob.Coefficient};
  // Fills 3 to 7 in the order the parts are sent. Only the first 64 bytes of each field are set,
  // so a 0xEE in the command would mean that more was sent than the bit length allows.
  for (int i = 0; i < 5; ++i) std::memset(crt[i], 3 + i, 64);
  skf.link_.Reply(Fill(128, 0x42));
  Bytes out(128);
  size_t len = out.size();
  ASSERT_EQ(skf.extRSAPriKeyOperation(nullptr, nullptr, &blob, v::kData.data(), 3, out.data(), &len), VESK_RET_OK);
  // 584 key bytes (bit length, then the components), the input length and the input.
  const Bytes expected = Cat({{0x80, 0x62, 0x00, 0x00, 0x00, 0x02, 0x4F}, {0, 0, 0x04, 0}, Fill(128, 0x01),
                              Fill(4, 0x09), Fill(128, 0x02), Fill(64, 3), Fill(64, 4), Fill(64, 5), Fill(64, 6),
                              Fill(64, 7), {0, 0, 0, 3}, v::kData});
  EXPECT_EQ(skf.link_.sent_[0], expected);
  EXPECT_EQ(out, Fill(128, 0x42));
}

// The handle is written as soon as its two bytes are there, before the wrapped key is measured
// against the buffer. As with the ECC export, VESK_RET_BUFFER_TOO_SMALL can come with a valid
// handle.
TEST(SkfAsymRsa, ExportedSessionKeyHandleBeforeTheCopy) {
  ScriptedSkf skf;
  uint16_t handle = 0;
  Bytes out(2, 0xEE);
  size_t len = out.size();
  // A handle with nothing after it is a valid reply with an empty wrapped key, so the length
  // becomes 0.
  skf.link_.Reply({0x00, 0x09});
  ASSERT_EQ(skf.RSAExportSessionKey(nullptr, nullptr, A, C, 1, 1024, v::kPoint.data(), 64, out.data(), &len, &handle),
            VESK_RET_OK);
  EXPECT_EQ(handle, 9);
  EXPECT_EQ(len, 0u);
  // Three bytes of wrapped key against room for two. The new handle, 10, is delivered all the
  // same, and the length stays at 2.
  skf.link_.Reply({0x00, 0x0A, 0x01, 0x02, 0x03});
  len = 2;
  EXPECT_EQ(skf.RSAExportSessionKey(nullptr, nullptr, A, C, 1, 1024, v::kPoint.data(), 64, out.data(), &len, &handle),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(handle, 10);
  EXPECT_EQ(len, 2u);
  // One byte cannot hold the handle, so the call fails before writing and the 10 from the previous
  // call stays.
  skf.link_.Reply({0x00});
  EXPECT_EQ(skf.RSAExportSessionKey(nullptr, nullptr, A, C, 1, 1024, v::kPoint.data(), 64, out.data(), &len, &handle),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(handle, 10);
}

// Header byte 2 is 1 for a zero flag and 2 for the non-zero flags tried, 5 and 0xFF. Header byte 3
// is a code for the hash and not its value: 1, 2 and 4 are sent as 1, 2 and 3.
TEST(SkfAsymRsa, FlagAndHashCodes) {
  struct Row {
    uint8_t flag;
    uint32_t hash;
    uint8_t p1, p2;
  };
  for (const Row& r : {Row{0, 1, 1, 1}, Row{0, 2, 1, 2}, Row{0, 4, 1, 3}, Row{5, 4, 2, 3}, Row{0xFF, 1, 2, 1}}) {
    ScriptedSkf skf;
    size_t len = 0;
    // No reply is scripted here. The test relies on the link's default answer counting as success
    // with a null buffer, since only the command sent matters.
    ASSERT_EQ(skf.RSASignData(nullptr, nullptr, A, C, r.flag, r.hash, v::kData.data(), 3, nullptr, &len), VESK_RET_OK);
    EXPECT_EQ(skf.link_.sent_[0][2], r.p1);
    EXPECT_EQ(skf.link_.sent_[0][3], r.p2);
  }
}

}  // namespace
