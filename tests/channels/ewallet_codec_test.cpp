// The e-wallet envelope and codec without a device; what reaches the wire
// is checked on the USB double (ewallet_usb_test.cpp).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDEWallet.h"
#include "ChannelVectors.h"

namespace {

using namespace chanvec;
using prototest::Cat;
using prototest::Pattern;

// Checks the sealed envelope, the codec around it and the channel's locking and channel byte,
// mostly by calling the library without a transport. Fixed key and IV make every sealing
// repeatable, so the library's cipher text can be compared byte for byte with one made directly
// through OpenSSL. Encrypt and Decrypt wrap the static envelope calls; codec tests put the same
// key into a session record and pass that to wrapCmd or unwrapCmd. The channel tests at the end
// use a fake device to see what is written and when the lock is held.
void InstallSession(CmdCryptParam* p) {
  ASSERT_EQ(p->setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, WalletKey().data(), WalletKey().size(),
                          WalletIv().data(), WalletIv().size()),
            VESK_RET_OK);
  p->channelByte = kWalletSessionChannel;
}

// Follows the two-call pattern: a null output asks for the length, then the second call fills a
// buffer of that size. The result is cut to the length the second call reports.
Bytes Encrypt(const Bytes& content) {
  uint64_t n = 0;
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), content.data(),
                                                content.size(), nullptr, &n),
            VESK_RET_OK);
  Bytes out(n);
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), content.data(),
                                                content.size(), out.data(), &n),
            VESK_RET_OK);
  out.resize(n);
  return out;
}

// The buffer is as long as the cipher text because decryptData insists on that much room, even
// though the content is shorter. On success the content is cut to its real length; after a failure
// it keeps the cipher text's size and must not be used.
VeskRet Decrypt(const Bytes& cipher, Bytes* content) {
  uint64_t n = cipher.size();
  content->assign(n, 0);
  const VeskRet ret = CmdProtocal_HIDEWallet::decryptData(WalletKey().data(), WalletIv().data(), cipher.data(),
                                                          cipher.size(), content->data(), &n);
  if (ret == VESK_RET_OK) content->resize(n);
  return ret;
}

TEST(WalletEnvelope, PaddingAndLengthsMatchTheReference) {
  // The cipher length is the content plus the two-byte length field, rounded up to a multiple of
  // 16. So 14 bytes fill one block exactly and get no padding, 15 need 17 and grow to 32, and 300
  // need 302 and grow to 304.
  const struct {
    size_t n, cipherLen;
  } cases[] = {{1, 16}, {13, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {300, 304}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const Bytes content = Pattern(c.n);
    const Bytes sealed = Encrypt(content);
    EXPECT_EQ(sealed.size(), c.cipherLen);
    EXPECT_EQ(sealed, WalletSealed(content));
    Bytes back;
    ASSERT_EQ(Decrypt(sealed, &back), VESK_RET_OK);
    EXPECT_EQ(back, content);
  }
  // 15 content bytes: 15 padding bytes of value 15.
  const Bytes plain = Aes256CbcRef(WalletKey(), WalletIv(), Encrypt(Pattern(15)), false);
  // The text starts with 2 length bytes and 15 content bytes, so the padding begins at offset 17
  // and fills the remaining 15 of 32.
  EXPECT_EQ(Bytes(plain.begin() + 17, plain.end()), Bytes(15, 15));
}

TEST(WalletEnvelope, TwoCallRulesAndArguments) {
  const Bytes content = Pattern(20);
  // 20 content bytes need 22 with the length field, thus 32 of cipher text; a capacity of 5 is
  // refused.
  uint64_t n = 5;
  Bytes small(5);
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), content.data(), 20,
                                                small.data(), &n),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 32u);  // the needed length is reported
  // Empty content is refused even with a valid pointer and in a mere length query.
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), content.data(), 0,
                                                nullptr, &n),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), nullptr, 3, nullptr, &n),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), content.data(), 3,
                                                nullptr, nullptr),
            VESK_RET_ARGUMENTBAD);
  // More than the length field holds is refused, never cut.
  const Bytes huge = Pattern(0x10000);
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(WalletKey().data(), WalletIv().data(), huge.data(), huge.size(),
                                                nullptr, &n),
            VESK_RET_DATA_LEN_ERROR);

  const Bytes sealed = WalletSealed(content);
  n = 0;
  EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(WalletKey().data(), WalletIv().data(), sealed.data(),
                                                sealed.size(), nullptr, &n),
            VESK_RET_OK);
  // The query reports the cipher text's length, 32, and not the 20 bytes of content: an upper
  // bound for the buffer.
  EXPECT_EQ(n, sealed.size());
  // A capacity of 31 would hold the 20 content bytes but is still refused; the rule goes by the
  // cipher text.
  n = sealed.size() - 1;
  Bytes out(n);
  EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(WalletKey().data(), WalletIv().data(), sealed.data(),
                                                sealed.size(), out.data(), &n),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, sealed.size());
}

TEST(WalletEnvelope, BrokenEnvelopesAreRefused) {
  // Encrypts a text as given, without building the envelope, so that malformed ones can be sealed.
  auto seal = [](const Bytes& plain) { return Aes256CbcRef(WalletKey(), WalletIv(), plain, true); };
  // Five content bytes plus the length field make 7, followed by 9 padding bytes of value 9. The
  // second case flips the last of them to 8. In the first case the length field claims 32 bytes
  // where 14 follow.
  Bytes plain = WalletPlain(Pattern(5));
  const struct {
    const char* what;
    Bytes cipher;
    VeskRet ret;
  } cases[] = {
      {"length field beyond the text", seal(Bytes{0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
       VESK_RET_RECEIVE_DATA_INVALID},
      {"padding byte of the wrong value",
       seal([&] {
         Bytes p = plain;
         p.back() ^= 1;
         return p;
       }()),
       VESK_RET_RECEIVE_DATA_INVALID},
      {"not a whole block", Bytes(17, 0x42), VESK_RET_OK},  // any failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    const VeskRet ret = Decrypt(c.cipher, &out);
    // In this table VESK_RET_OK stands for "any error will do", not for success.
    if (c.ret == VESK_RET_OK) {
      EXPECT_NE(ret, VESK_RET_OK);
    } else {
      EXPECT_EQ(ret, c.ret);
    }
  }
  // A text of 16 bytes whose length says 0: 14 trailing bytes must be 14.
  Bytes empty = {0x00, 0x00};
  empty.insert(empty.end(), 14, 14);
  Bytes out;
  EXPECT_EQ(Decrypt(seal(empty), &out), VESK_RET_OK);
  EXPECT_TRUE(out.empty());
}

TEST(WalletCodec, DispatchAndLittleEndianStaysPlain) {
  CmdProtocal_HIDEWallet codec;
  CmdCryptParam session;
  InstallSession(&session);
  ProtocalParam_HIDEWallet param;
  uint64_t n = 0;

  CmdSet_SModule module;
  ASSERT_EQ(module.compose(0xB1, nullptr, 0), VESK_RET_OK);
  // The output pointer is null here, so the refusal by class must also come in a length query.
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &module, nullptr, &n), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, nullptr, nullptr, &n), VESK_RET_ARGUMENTBAD);

  const Bytes data = Pattern(3);
  CmdSet_UKeyEx_LittleEndian le;
  ASSERT_EQ(le.compose(0x80, 0x10, 0x01, 0x02, data.data(), data.size()), VESK_RET_OK);
  Bytes out(64);
  n = out.size();
  ASSERT_EQ(codec.wrapCmd(&session, &param, &le, out.data(), &n), VESK_RET_OK);
  out.resize(n);
  // The session is passed in, yet the APDU leaves unencrypted. The length 3 is written low byte
  // first, as 03 00 after the extended marker 00.
  EXPECT_EQ(out, Cat({H("80100102 00 0300"), data}));

  CmdSet_UKeyEx_LittleEndian reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  const Bytes answer = H("AABB 9000");
  // The reply is read as plain text too, in spite of the session. Only the length field is
  // little-endian: the status word 90 00 still reads as 0x9000.
  ASSERT_EQ(codec.unwrapCmd(&session, &param, answer.data(), answer.size(), &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(reply.replyLength(), 2u);
}

TEST(WalletCodec, SealedRepliesByKind) {
  CmdProtocal_HIDEWallet codec;
  CmdCryptParam session;
  InstallSession(&session);
  ProtocalParam_HIDEWallet param;

  // The status word travels inside the envelope, behind the data. After decryption the last two
  // bytes become statusWord and the five before them the reply data.
  const Bytes sealed = WalletSealed(H("0102030405 6A82"));
  CmdSet_UKey apdu;
  ASSERT_EQ(apdu.resetInData(), VESK_RET_OK);
  ASSERT_EQ(codec.unwrapCmd(&session, &param, sealed.data(), sealed.size(), &apdu), VESK_RET_OK);
  EXPECT_EQ(apdu.statusWord, 0x6A82);
  EXPECT_EQ(Bytes(apdu.replyBuffer(), apdu.replyBuffer() + apdu.replyLength()), H("0102030405"));

  // Fewer than the status word's two bytes inside the envelope.
  const Bytes one = WalletSealed(H("90"));
  EXPECT_EQ(codec.unwrapCmd(&session, &param, one.data(), one.size(), &apdu), VESK_RET_RECEIVE_DATA_INVALID);

  // A stream reply must find room for the whole cipher text.
  CmdSet_BinStream stream;
  ASSERT_EQ(stream.resetInData(), VESK_RET_OK);
  const Bytes content = Pattern(40);
  const Bytes sealedStream = WalletSealed(content);
  ASSERT_EQ(codec.unwrapCmd(&session, &param, sealedStream.data(), sealedStream.size(), &stream), VESK_RET_OK);
  EXPECT_EQ(Bytes(stream.replyBuffer(), stream.replyBuffer() + stream.replyLength()), content);
  // The reply length serves as the capacity on the way in. The 40 bytes of content are sealed to
  // 48, so 47 is refused although the content would fit, and the needed 48 is reported back.
  stream.setReplyLength(sealedStream.size() - 1);
  EXPECT_EQ(codec.unwrapCmd(&session, &param, sealedStream.data(), sealedStream.size(), &stream),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(stream.replyLength(), sealedStream.size());
}

TEST(WalletChannel, EmptySealedStreamFailsBeforeAnyWrite) {
  prototest::FakeDevice dev(231);
  BaseAPIEx_HIDEWallet channel;
  InstallSession(&channel.cryptParam());
  channel.setActiveCryptParam(&channel.cryptParam());
  ProtocalParam_HIDEWallet param;
  // Gives compose a valid pointer to go with length 0, so the empty stream is accepted there and
  // the refusal comes from the send.
  const uint8_t none = 0;
  CmdSet_BinStream cmd, reply;
  ASSERT_EQ(cmd.compose(&none, 0), VESK_RET_OK);
  // Sealing rejects empty content, and that error must reach the caller before the device is
  // touched.
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, channel.activeCryptParam(), nullptr, &param, &cmd, &reply),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(dev.fake().sent().empty());
  EXPECT_EQ(channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &reply), VESK_RET_NOT_SUPPORTED);
}

// Provokes a refused first attempt and checks from another thread that the device lock is held
// throughout, so no other user of the device could slip in between the attempts.
TEST(WalletChannel, TheDeviceLockCoversTheRetry) {
  prototest::FakeDevice dev(231);
  BaseAPIEx_HIDEWallet channel;
  const std::string name = "hid&0001&wallet-a";
  // Must run before the exchange, as the responder reaches through lockHandle. The lock's name
  // takes the device name from its last & onward, as the next check shows.
  ASSERT_EQ(channel.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.data()), name.size()), VESK_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("COSAPI_Lock_&wallet-a"), 1u);

  // Every read finds the lock held by the exchange.
  std::vector<int> busy;
  dev.fake().SetResponder([&](const Bytes&, vesktest::FakeTransport::Reply*) {
    // The lock is tried from a second thread because a recursive mutex would let its own owner in
    // again. Joining at once keeps the writes to busy in order, and a lock gained by mistake is
    // released straight away.
    std::thread t([&] {
      const int r = pthread_mutex_trylock(&channel.lockHandle()->mutex);
      if (r == 0) pthread_mutex_unlock(&channel.lockHandle()->mutex);
      busy.push_back(r);
    });
    t.join();
    // False leaves the answering to the queued replies; the responder just observes.
    return false;
  });
  // The first reply is a 6D00 refusal, zero-filled to a 64-byte report. The following answer
  // carries channel byte C0, the value the plain byte takes after one switch from its start at D0.
  Bytes refusal = Cat({prototest::kKdrb, H("BF 0002 6D00")});
  refusal.resize(64, 0);
  dev.fake().QueueReply(refusal);
  for (const Bytes& r : prototest::KdrbReports(H("9000"), 0xC0)) dev.fake().QueueReply(r);
  dev.fake().QueueReply(Bytes(64, 0));

  ProtocalParam_HIDEWallet param;
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  // The caller sees the status of the retry, not the 6D00 of the first attempt.
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(busy, (std::vector<int>{EBUSY, EBUSY, EBUSY}));
  // The responder holds references to locals of this test, so it is removed before they go out of
  // scope.
  dev.fake().SetResponder(nullptr);
}

TEST(WalletChannel, PlainChannelByteAlternates) {
  // Both ways of constructing the channel must start with the same plain byte, D0.
  BaseAPIEx_HIDEWallet channel, withTrailing(0);
  EXPECT_EQ(channel.plainChannelByte(), 0xD0);
  EXPECT_EQ(withTrailing.plainChannelByte(), 0xD0);
  EXPECT_EQ(channel.switchPalinChannelID(), VESK_RET_OK);
  EXPECT_EQ(channel.plainChannelByte(), 0xC0);
  // A second switch leads back to D0, so the byte toggles between two values rather than counting
  // on.
  channel.switchPalinChannelID();
  EXPECT_EQ(channel.plainChannelByte(), 0xD0);
}

}  // namespace
