// The HID e-wallet family (COS types 0 and 1) end to end: connected through
// the internal API to the wallet peer on the USB double. The session's
// bytes are checked against OpenSSL: the authority signature, the raw-RSA
// key block and the AES-256-CBC envelope.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/key/DevAPI_HIDEWallet.h"
#include "vesk_module_constants.h"
#include "wallet/WalletVectors.h"
#include "walletpeer/WalletPeer.h"

namespace {

using walletpeer::Bytes;
using walletpeer::Misbehaviour;
using walletpeer::WalletPeer;

// The device types of COS types 0 and 1, bound by the test to the HID
// transport that matches the peer's product id.
constexpr int32_t kWalletDevType0 = 5;
// Connect takes this type for every COS type other than 0, so a further COS type needs its own
// branch there as well as its own constant here.
constexpr int32_t kWalletDevType1 = 6;

using walletvec::kEchoed;
using walletvec::kEndSession;
using walletvec::kGetChallenge;
using walletvec::kReadKey;
using walletvec::kReadSignature;

// Gives n bytes that count up from `first` and wrap at 256: SessionKey(32) is 01..20,
// SessionKey(32, 0x81) is 81..A0. The two share no byte, so a test that sets both can tell which
// one is in force. Some tests also use it to make plain command data.
Bytes SessionKey(size_t n, uint8_t first = 0x01) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

// Takes `a` by value, so the caller's bytes stay as they were and calls can be nested.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The key block of a session key for an m-byte modulus.
Bytes KeyBlock(const Bytes& key, size_t m) {
  // The length is a single byte, and the resize below only fills when m is at least key.size() +
  // 2. With a smaller m it would cut the key short instead. For a 32-byte key and m = 128 it adds
  // 128 - 34 = 94 fill bytes.
  Bytes block{0x00, static_cast<uint8_t>(key.size())};
  block.insert(block.end(), key.begin(), key.end());
  block.resize(m, walletvec::kBlockFill);
  return block;
}

// The oracle of the envelope: EVP AES-256-CBC, zero IV, no cipher padding.
Bytes EvpOpen(const Bytes& key, const Bytes& cipher) {
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // EXPECT and not ASSERT here: the fatal gtest macros return without a value, which does not
  // compile in a function that returns Bytes.
  EXPECT_EQ(EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key.data(), iv), 1);
  // With padding left on, OpenSSL would strip the fill bytes, or fail on a message that has none.
  // Off, the envelope's own length field and fill stay in the output, where the tests compare
  // them.
  EVP_CIPHER_CTX_set_padding(c, 0);
  // EVP_DecryptUpdate may need room for one cipher block beyond its input, hence the extra 16
  // bytes; the resize below cuts the buffer back to what was written.
  Bytes out(cipher.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_DecryptUpdate(c, out.data(), &n, cipher.data(), static_cast<int>(cipher.size())), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(c, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The test parameter is the COS type. SetUp hands each test an open connection without a session,
// and `peer_` records the commands that arrive at the wallet's end. A test that closes the
// connection itself must set `ctx_` to null.
class WalletTest : public ::testing::TestWithParam<int> {
 protected:
  // The order matters: both device types are registered and the peer is attached before Connect,
  // since Connect looks for the peer's record by device type in the enumeration.
  void SetUp() override {
    usbdouble::ResetAll();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kWalletDevType0, &g_Hid_ZR204_FuncList), DEV_RET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kWalletDevType1, &g_Hid_ZR204_FuncList), DEV_RET_OK);
    devCtx_.timeoutFlag = 1;
    devCtx_.timeoutMs = 2000;
    peer_ = std::make_shared<WalletPeer>();
    WalletPeer::Attach(peer_);
    ASSERT_EQ(Connect(GetParam()), VESK_RET_OK);
  }

  // A null `ctx_` means that connecting failed or that the test already closed the connection, so
  // there is nothing left to disconnect. The device types and the USB double are reset either way,
  // so that nothing carries over into the next test.
  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
    }
    DeviceIo_DeleteUserDeviceType(kWalletDevType0);
    DeviceIo_DeleteUserDeviceType(kWalletDevType1);
    usbdouble::ResetAll();
  }

  // Enumerates in two calls, first with a null list to learn the count, then to fill the list. The
  // record whose type matches the COS type gives the name to connect by; with several matches the
  // last one wins.
  VeskRet Connect(int cosType) {
    const int32_t devType = cosType == 0 ? kWalletDevType0 : kWalletDevType1;
    uint64_t count = 0;
    if (DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count) != DEV_RET_OK) return VESK_RET_ENUM_FAIL;
    std::vector<DeviceIo_DevRecord> list(count);
    if (DeviceIo_EnumDevice_Ex(nullptr, list.data(), &count) != DEV_RET_OK) return VESK_RET_ENUM_FAIL;
    _COSAPI_DevRecord record{};
    record.cosType = cosType;
    for (const DeviceIo_DevRecord& r : list) {
      if (r.devType == devType) std::memcpy(record.name, r.name, sizeof record.name);
    }
    // The record starts zeroed, so an empty name means that no enumerated device had the wanted
    // type.
    if (record.name[0] == 0) return VESK_RET_ENUM_FAIL;
    return COSAPI_Connect(&record, &devCtx_, &ctx_);
  }

  // These three accessors go through `ctx_` and must not be used once a test has set it to null.
  DevAPI* Dev() const { return ctx_->holder->devAPI(); }
  DeviceIo_Handle* D() const { return ctx_->device; }
  // Gives null when the channel is of another class. The family test asserts that it is not; the
  // other tests use the result directly.
  BaseAPIEx_HIDEWallet* Channel() const { return dynamic_cast<BaseAPIEx_HIDEWallet*>(ctx_->holder->channel()); }

  // An empty key reaches setCommCryptKey with length 0, which is the request to end the session,
  // so SetKey({}) ends it.
  VeskRet SetKey(const Bytes& key) { return Dev()->setCommCryptKey(D(), &devCtx_, key.data(), key.size()); }

  // A raw command; the reply (status word included).
  VeskRet Send(const Bytes& cmd, Bytes* reply) {
    uint8_t buf[512];
    size_t len = sizeof buf;
    const VeskRet ret = Dev()->sendCommand(D(), &devCtx_, cmd.data(), cmd.size(), buf, &len);
    // On failure `*reply` keeps its earlier content, so callers check the return value before they
    // look at the reply.
    if (ret == VESK_RET_OK) reply->assign(buf, buf + len);
    return ret;
  }

  // Lists the content of each command, oldest first, for comparison with the plain APDUs. The
  // `wire` bytes would not do for an enveloped command, where they are ciphertext.
  std::vector<Bytes> Contents() const {
    std::vector<Bytes> out;
    for (const walletpeer::Command& c : peer_->Commands()) out.push_back(c.content);
    return out;
  }

  // A pass-through goes plain on the plain channel.
  void ExpectPlainTraffic() {
    // Clearing first makes the count below cover just the one command sent here. A failed ASSERT
    // in this helper leaves the helper only; the calling test goes on.
    peer_->ClearCommands();
    Bytes reply;
    ASSERT_EQ(Send(kGetChallenge, &reply), VESK_RET_OK);
    const auto cmds = peer_->Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_FALSE(cmds[0].enveloped);
    EXPECT_EQ(cmds[0].channel, walletpeer::kPlainChannel);
    EXPECT_EQ(cmds[0].wire, kGetChallenge);
    EXPECT_EQ(reply, kEchoed);
    EXPECT_EQ(Channel()->activeCryptParam(), nullptr);
  }

  _cosDeviceContext devCtx_{};
  std::shared_ptr<WalletPeer> peer_;
  // Null whenever no connection is open; TearDown relies on this.
  _COSAPIContext* ctx_ = nullptr;
};

// ---- family and plain slots ---------------------------------------------------

TEST_P(WalletTest, FamilyBuildsTheWalletObjectOnItsChannel) {
  ASSERT_NE(dynamic_cast<DevAPI_HIDEWallet*>(Dev()), nullptr);
  ASSERT_NE(Channel(), nullptr);
  EXPECT_NE(Channel()->lockHandle(), nullptr);  // initdevice made the named lock
  // Starts non-zero, so the 0 expected below shows that the call really wrote the mask.
  uint32_t mask = 0xFFFF;
  EXPECT_EQ(Dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(Dev()->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(Dev()->getDeviceInfo(D(), &devCtx_, 0, &info), VESK_RET_NOT_SUPPORTED);
  uint8_t buf[16];
  size_t len = sizeof buf;
  EXPECT_EQ(Dev()->getChallenge(D(), &devCtx_, buf, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Dev()->writeSN(D(), &devCtx_, buf, 4), VESK_RET_NOT_SUPPORTED);
  // Nothing cleared the record since SetUp, so this also shows that connecting sends the wallet no
  // command of its own.
  EXPECT_TRUE(peer_->Commands().empty());
}

// The answer 11 22 6A 82 ends in an error status word, yet the call succeeds: a pass-through
// leaves the status to its caller, unlike the session commands, whose status words are mapped to
// return codes.
TEST_P(WalletTest, PassThroughCopiesTheReplyAsItCame) {
  const Bytes cmd = {0x00, 0xB0, 0x00, 0x00, 0x10};
  peer_->QueueAnswer({0x11, 0x22, 0x6A, 0x82});
  Bytes reply;
  ASSERT_EQ(Send(cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply, Bytes({0x11, 0x22, 0x6A, 0x82}));  // status word not interpreted
  EXPECT_EQ(peer_->Commands().back().wire, cmd);

  // Two-call copy-out.
  size_t len = 0;
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, cmd.data(), cmd.size(), nullptr, &len), VESK_RET_OK);
  // The queued answer is used up, so the peer echoes again: 5 command bytes plus the 2 of the
  // status word make 7.
  EXPECT_EQ(len, cmd.size() + 2);
  uint8_t small[4];
  len = sizeof small;
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, cmd.data(), cmd.size(), small, &len), VESK_RET_BUFFER_TOO_SMALL);
  // The reply needs 7 bytes and the buffer has 4. The length stays at 4, so this error does not
  // tell the caller the size needed; the call with a null buffer does.
  EXPECT_EQ(len, sizeof small);

  // Missing command or length pointer.
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, nullptr, 5, small, &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, cmd.data(), cmd.size(), small, nullptr), VESK_RET_BASEAPI_INVALID);
}

// The message length travels in 16 bits, and so does the envelope's
// content length: what does not fit is refused and nothing is sent.
TEST_P(WalletTest, PassThroughLongerThanItsLengthFieldsIsRefused) {
  uint8_t buf[16];
  size_t len = sizeof buf;
  // 0x10000 is one more than the largest 16-bit length, 0xFFFF.
  const Bytes plainTooLong(0x10000, 0x33);
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, plainTooLong.data(), plainTooLong.size(), buf, &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(peer_->Commands().empty());
  ASSERT_EQ(SetKey(SessionKey(32)), VESK_RET_OK);
  // Drops the set-up commands, so that the check for an empty record below speaks of the refused
  // command alone.
  peer_->ClearCommands();
  // 2 + 0xFFEF bytes seal to 0x10000.
  const Bytes sealedTooLong(0xFFEF, 0x33);
  // The 2-byte length field and the content make 0xFFF1 bytes, which round up to the next multiple
  // of 16, 0x10000. The content alone would fit in 16 bits; it is the sealed length that does not.
  // One byte less would seal to 0xFFF0.
  EXPECT_EQ(Dev()->sendCommand(D(), &devCtx_, sealedTooLong.data(), sealedTooLong.size(), buf, &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(peer_->Commands().empty());
  // A refusal leaves the caller's length as it was.
  EXPECT_EQ(len, sizeof buf);
}

// ---- session set-up -------------------------------------------------------------

TEST_P(WalletTest, SessionSetUpIsByteExact) {
  const Bytes key = SessionKey(32);
  ASSERT_EQ(SetKey(key), VESK_RET_OK);

  const auto cmds = peer_->Commands();
  // One set-up is three commands in a fixed order: read the wallet's key, read its signature, send
  // the session key. The last depends on the other two, because the key block is sealed under the
  // modulus just read and only after its signature has been verified.
  ASSERT_EQ(cmds.size(), 3u);
  for (const auto& c : cmds) {
    EXPECT_FALSE(c.enveloped);
    EXPECT_EQ(c.channel, walletpeer::kPlainChannel);
  }
  EXPECT_EQ(cmds[0].wire, kReadKey);
  EXPECT_EQ(cmds[1].wire, kReadSignature);

  // The wallet's key carries the authority's signature, checked by OpenSSL
  // under the public half of the build's constant.
  const walletpeer::Pkey authority = walletpeer::AuthorityKey();
  // Ties the peer's authority to the constant built into the module. Without this, the
  // verification below would only show that the peer agrees with itself.
  EXPECT_EQ(walletpeer::Modulus(authority.get()),
            Bytes(std::begin(vesk_module_constants::ewallet_authority_modulus),
                  std::end(vesk_module_constants::ewallet_authority_modulus)));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The signed message is the bare modulus, hashed with SHA-256, without any header or exponent.
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, authority.get()), 1);
  const Bytes modulus = peer_->WalletModulus();
  const Bytes sig = peer_->KeySignature();
  EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), modulus.data(), modulus.size()), 1);
  EVP_MD_CTX_free(md);

  // 80 7A 00 00 80: raw RSA of 00 20 | key | 94 x BB under the wallet's key
  // (raw RSA is deterministic, so the bytes are known).
  const Bytes block = KeyBlock(key, 128);
  // The key ends at offset 34 (2 leading bytes plus 32), which leaves 128 - 34 = 94 bytes of fill.
  EXPECT_EQ(Bytes(block.begin() + 34, block.end()), Bytes(walletvec::kFillAfter32ByteKey, walletvec::kBlockFill));
  const Bytes sealed = walletpeer::RawRsa(peer_->WalletKey(), block, true);
  ASSERT_EQ(sealed.size(), 128u);
  EXPECT_EQ(cmds[2].wire, Cat(walletvec::kSendKeyHeader, sealed));
  EXPECT_EQ(peer_->LastKeyBlock(), block);
  EXPECT_EQ(peer_->SessionKey(), key);

  // The channel's cipher: AES-256-CBC, zero IV, the key, channel byte 0x94 - 0x40.
  const CmdCryptParam* p = Channel()->activeCryptParam();
  // Compares addresses: while a session is in force, the active parameters are the channel's own
  // object and not a copy. Without a session the pointer is null.
  ASSERT_EQ(p, &Channel()->cryptParam());
  EXPECT_EQ(p->algId, CMDCRYPT_ALG_AES256);
  EXPECT_EQ(p->mode, CMDCRYPT_MODE_CBC);
  EXPECT_EQ(p->channelByte, 0x54);
  EXPECT_EQ(Bytes(p->key.get(), p->key.get() + p->keyLen), key);
  EXPECT_EQ(Bytes(p->iv.get(), p->iv.get() + p->ivLen), Bytes(16, 0));
}

TEST_P(WalletTest, SessionTrafficTravelsInTheEnvelope) {
  const Bytes key = SessionKey(32, 0x40);
  ASSERT_EQ(SetKey(key), VESK_RET_OK);
  peer_->ClearCommands();

  const Bytes cmd = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
  Bytes reply;
  ASSERT_EQ(Send(cmd, &reply), VESK_RET_OK);
  // The peer echoes the command, so a reply equal to the command plus 90 00 shows that both
  // directions were sealed and opened correctly.
  EXPECT_EQ(reply, Cat(cmd, {0x90, 0x00}));

  const auto cmds = peer_->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(cmds[0].enveloped);
  EXPECT_EQ(cmds[0].channel, 0x54);
  // n (2) | content | 7 bytes of 7, sealed: one 16-byte block.
  ASSERT_EQ(cmds[0].wire.size(), 16u);
  EXPECT_EQ(EvpOpen(key, cmds[0].wire), Cat(Cat({0x00, 0x07}, cmd), Bytes(7, 0x07)));

  // Content whose length field fills a block exactly gets no padding.
  peer_->ClearCommands();
  const Bytes cmd14 = SessionKey(14, 0x70);
  ASSERT_EQ(Send(cmd14, &reply), VESK_RET_OK);
  ASSERT_EQ(peer_->Commands().size(), 1u);
  // 2 length bytes and 14 content bytes fill the 16-byte block. PKCS#7 would add a whole block of
  // padding here; the envelope adds none, so the length field and not the last byte has to tell
  // where the content ends.
  EXPECT_EQ(EvpOpen(key, peer_->Commands()[0].wire), Cat({0x00, 0x0E}, cmd14));
  EXPECT_EQ(reply, Cat(cmd14, {0x90, 0x00}));
}

TEST_P(WalletTest, SessionByteIsTheReplyByteLess0x40) {
  struct Row {
    uint8_t sessionByte;  // the wallet answers this plus 0x40
  };
  // The last two rows wrap around in one byte: 0xE0 + 0x40 is answered as 0x20, and 0x20 - 0x40
  // gives 0xE0 again; likewise 0xF5 is answered as 0x35.
  for (const Row row : {Row{0x54}, Row{0xE0}, Row{0xF5}}) {
    SCOPED_TRACE(static_cast<int>(row.sessionByte));
    ASSERT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
    // Set to null at once, so that TearDown does not disconnect a second time if an assertion
    // below ends the test before the new connection stands.
    ctx_ = nullptr;
    usbdouble::ResetAll();
    // The new peer needs a fresh connection but no new registration: the device types added in
    // SetUp are still in place after the reset of the USB double.
    peer_ = std::make_shared<WalletPeer>(row.sessionByte);
    WalletPeer::Attach(peer_);
    ASSERT_EQ(Connect(GetParam()), VESK_RET_OK);
    ASSERT_EQ(SetKey(SessionKey(32)), VESK_RET_OK);
    EXPECT_EQ(Channel()->activeCryptParam()->channelByte, row.sessionByte);
    Bytes reply;
    ASSERT_EQ(Send(kGetChallenge, &reply), VESK_RET_OK);
    EXPECT_EQ(peer_->Commands().back().channel, row.sessionByte);
    EXPECT_TRUE(peer_->Commands().back().enveloped);
  }
}

// Replacing a key needs no end of session in between. The three set-up commands go plain on the
// plain channel although the first session is still active, and afterwards the second key is in
// force on both sides.
TEST_P(WalletTest, SetUpWhileInSessionTravelsPlain) {
  ASSERT_EQ(SetKey(SessionKey(32, 0x01)), VESK_RET_OK);
  peer_->ClearCommands();
  const Bytes second = SessionKey(32, 0x81);
  ASSERT_EQ(SetKey(second), VESK_RET_OK);
  const auto cmds = peer_->Commands();
  ASSERT_EQ(cmds.size(), 3u);
  for (const auto& c : cmds) {
    EXPECT_FALSE(c.enveloped);
    EXPECT_EQ(c.channel, walletpeer::kPlainChannel);
  }
  EXPECT_EQ(peer_->SessionKey(), second);
  Bytes reply;
  ASSERT_EQ(Send(kGetChallenge, &reply), VESK_RET_OK);
  EXPECT_EQ(reply, kEchoed);
}

// ---- refused set-ups ------------------------------------------------------------

TEST_P(WalletTest, BadAuthoritySignatureIsRefusedAndTrafficStaysPlain) {
  // The signature of another authority over the right modulus, and the
  // right signature over another wallet's modulus.
  const walletpeer::Pkey rogue = walletpeer::NewRsaKey();
  Misbehaviour foreignSigner;
  foreignSigner.signature = walletpeer::SignSha256(rogue.get(), peer_->WalletModulus());
  Misbehaviour foreignKey;
  foreignKey.modulus = walletpeer::Modulus(rogue.get());
  Misbehaviour flipped;
  flipped.signature = peer_->KeySignature();
  // Changes a single bit of an otherwise correct signature, the smallest deviation the check has
  // to notice.
  flipped.signature->back() ^= 0x01;

  for (const Misbehaviour& m : {foreignSigner, foreignKey, flipped}) {
    peer_->Misbehave(m);
    peer_->ClearCommands();
    EXPECT_EQ(SetKey(SessionKey(32)), VESK_RET_CRYPTO_FAIL);
    // The refusal comes before the key transfer, so the session key never leaves the host for a
    // wallet whose key is not vouched for.
    EXPECT_EQ(Contents(), (std::vector<Bytes>{kReadKey, kReadSignature}));  // no 80 7A
    EXPECT_TRUE(peer_->SessionKey().empty());
    ExpectPlainTraffic();
  }
}

TEST_P(WalletTest, LengthsThatDoNotFitAreRefusedBeforeRsaWork) {
  struct Row {
    const char* what;
    size_t keyLen;
    long modulusLen;    // -1: the wallet's own
    long signatureLen;  // -1: the wallet's own
    VeskRet expected;
    size_t commandsSent;
  };
  // The last column shows when a length is found wrong: 0 before anything is sent, 2 only after
  // the modulus and signature have been read. A key of 127 needs 2 + 127 = 129 bytes and misses a
  // 128-byte block by one. A modulus of 256 is a multiple of 128, but its sealed block would need
  // Lc 256, and one byte ends at 255.
  const Row rows[] = {
      {"key longer than the key buffer", 129, -1, -1, VESK_RET_DATA_LEN_ERROR, 0},
      {"key longer than the block", 300, -1, -1, VESK_RET_DATA_LEN_ERROR, 0},
      {"key leaves no room in a 128-byte block", 127, -1, -1, VESK_RET_DATA_LEN_ERROR, 2},
      {"modulus the one-byte Lc cannot carry", 32, 256, -1, VESK_RET_DATA_LEN_ERROR, 2},
      {"modulus longer than the block", 32, 384, -1, VESK_RET_DATA_LEN_ERROR, 2},
      {"signature longer than 256 bytes", 32, -1, 300, VESK_RET_DATA_LEN_ERROR, 2},
      {"empty modulus", 32, 0, -1, VESK_RET_ARGUMENTBAD, 2},
      {"modulus not a multiple of 128", 32, 100, -1, VESK_RET_ARGUMENTBAD, 2},
  };
  const walletpeer::Pkey authority = walletpeer::AuthorityKey();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Misbehaviour m;
    if (row.modulusLen >= 0) {
      // Signed by the authority: only its length is wrong.
      m.modulus = Bytes(static_cast<size_t>(row.modulusLen), 0xC3);
      m.signature = walletpeer::SignSha256(authority.get(), *m.modulus);
    }
    if (row.signatureLen >= 0) m.signature = Bytes(static_cast<size_t>(row.signatureLen), 0x5A);
    peer_->Misbehave(m);
    peer_->ClearCommands();
    EXPECT_EQ(SetKey(SessionKey(row.keyLen)), row.expected);
    EXPECT_EQ(peer_->Commands().size(), row.commandsSent);
    EXPECT_EQ(Channel()->activeCryptParam(), nullptr);
  }
  // The longest key a 128-byte modulus takes.
  peer_->Misbehave({});
  // 2 + 126 = 128, so the block is full and carries no fill byte.
  const Bytes longest = SessionKey(126);
  ASSERT_EQ(SetKey(longest), VESK_RET_OK);
  EXPECT_EQ(peer_->SessionKey(), longest);
}

// Three failures at different points of the set-up: an empty reply to the key transfer, a refusal
// of the transfer, and a refusal of the first read. Each gives its own return code.
TEST_P(WalletTest, FailedKeyTransferLeavesTrafficPlain) {
  Misbehaviour empty;
  empty.emptySessionReply = true;
  peer_->Misbehave(empty);
  EXPECT_EQ(SetKey(SessionKey(32)), VESK_RET_RECEIVE_DATA_INVALID);
  // Misbehave replaces the whole set of faults, so an empty one makes the peer behave again before
  // the plain traffic is checked.
  peer_->Misbehave({});
  ExpectPlainTraffic();

  Misbehaviour refused;
  refused.failIns = walletvec::kInsSendKey;
  refused.failStatus = walletvec::kSwWrongData;
  peer_->Misbehave(refused);
  // Status word 6A80 is mapped to this code, as 6A82 is to VESK_RET_FILE_NOT_FOUND further down.
  EXPECT_EQ(SetKey(SessionKey(32)), VESK_RET_IN_DATA_INVALID);
  peer_->Misbehave({});
  ExpectPlainTraffic();

  Misbehaviour noKey;
  noKey.failIns = walletvec::kInsReadKey;
  noKey.failStatus = walletvec::kSwNotFound;
  peer_->Misbehave(noKey);
  peer_->ClearCommands();
  EXPECT_EQ(SetKey(SessionKey(32)), VESK_RET_FILE_NOT_FOUND);
  // The set-up stops at the first failed command; the signature is not asked for.
  EXPECT_EQ(Contents(), std::vector<Bytes>{kReadKey});
}

// ---- session end and close ------------------------------------------------------

TEST_P(WalletTest, EndingTheSessionSendsOnly80_7B) {
  // Without a session: only 80 7B, its status word mapped.
  EXPECT_EQ(Dev()->setCommCryptKey(D(), &devCtx_, nullptr, 16), VESK_RET_OK);
  // A null key asks for the end of the session even with a length of 16. The call below does the
  // same with a valid pointer and length 0, so either one is enough.
  EXPECT_EQ(Contents(), std::vector<Bytes>{kEndSession});

  ASSERT_EQ(SetKey(SessionKey(32)), VESK_RET_OK);
  peer_->ClearCommands();
  const Bytes key = SessionKey(32);
  EXPECT_EQ(Dev()->setCommCryptKey(D(), &devCtx_, key.data(), 0), VESK_RET_OK);
  const auto cmds = peer_->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_FALSE(cmds[0].enveloped);  // sent plain while the session was in force
  EXPECT_EQ(cmds[0].wire, kEndSession);
  // Plain again, and the session key gone from the channel.
  EXPECT_EQ(Channel()->cryptParam().keyLen, 0u);
  // Checks the whole key buffer and not just keyLen, since a length of 0 alone would leave the old
  // key bytes in memory. The buffer itself stays allocated after the session.
  EXPECT_EQ(Bytes(Channel()->cryptParam().key.get(), Channel()->cryptParam().key.get() + CMDCRYPT_BUFFER_LEN),
            Bytes(CMDCRYPT_BUFFER_LEN, 0));
  ExpectPlainTraffic();
}

// When the wallet refuses 80 7B, it still holds the session. Dropping the key on this side would
// leave the two ends out of step, so the channel keeps its parameters and goes on sealing.
TEST_P(WalletTest, RefusedEndKeepsTheSession) {
  const Bytes key = SessionKey(32);
  ASSERT_EQ(SetKey(key), VESK_RET_OK);
  Misbehaviour refused;
  refused.failIns = walletvec::kInsEndSession;
  refused.failStatus = walletvec::kSwConditions;
  peer_->Misbehave(refused);
  EXPECT_EQ(SetKey({}), VESK_RET_DEV_STATE_INVALID);
  ASSERT_NE(Channel()->activeCryptParam(), nullptr);
  peer_->Misbehave({});
  peer_->ClearCommands();
  Bytes reply;
  ASSERT_EQ(Send(kGetChallenge, &reply), VESK_RET_OK);
  EXPECT_TRUE(peer_->Commands().back().enveloped);
}

TEST_P(WalletTest, CloseWithoutSessionOnlyDisconnects) {
  EXPECT_EQ(Dev()->uninitdevice(D(), &devCtx_), VESK_RET_OK);
  EXPECT_TRUE(peer_->Commands().empty());
  EXPECT_EQ(usbdouble::Live().handles, 0u);
  // uninitdevice has already closed the device handle, so the context is only freed here, not
  // disconnected again.
  COSAPI_Inner_FreeContext(ctx_);
  ctx_ = nullptr;
}

TEST_P(WalletTest, CloseEndsTheSessionAndAlwaysDisconnects) {
  struct Row {
    uint16_t endStatus;  // 0: the wallet accepts 80 7B
    VeskRet expected;
  };
  // In the second row the wallet refuses 80 7B with 6985. The close reports that error and yet
  // does all the rest of its work, so an error from uninitdevice does not mean that the device is
  // still open.
  for (const Row row : {Row{0, VESK_RET_OK}, Row{walletvec::kSwConditions, VESK_RET_DEV_STATE_INVALID}}) {
    SCOPED_TRACE(row.endStatus);
    // The first row uses the connection from SetUp; the second has to connect again because the
    // first freed its context.
    if (ctx_ == nullptr) {
      ASSERT_EQ(Connect(GetParam()), VESK_RET_OK);
    }
    peer_->Misbehave({});
    ASSERT_EQ(SetKey(SessionKey(32)), VESK_RET_OK);
    Misbehaviour m;
    m.failIns = row.endStatus != 0 ? walletvec::kInsEndSession : 0;
    m.failStatus = row.endStatus;
    peer_->Misbehave(m);
    peer_->ClearCommands();
    // Fetched once for the checks after the close, and used only until the context is freed at the
    // end of the loop body.
    BaseAPIEx_HIDEWallet* channel = Channel();
    EXPECT_EQ(Dev()->uninitdevice(D(), &devCtx_), row.expected);
    EXPECT_EQ(Contents(), std::vector<Bytes>{kEndSession});
    EXPECT_EQ(usbdouble::Live().handles, 0u);  // disconnected whatever 80 7B gave
    // Unlike a refused end through setCommCryptKey, a refused end during the close still clears
    // the key: the connection is gone, so there is no session left to keep.
    EXPECT_EQ(channel->activeCryptParam(), nullptr);
    EXPECT_EQ(channel->cryptParam().keyLen, 0u);
    EXPECT_EQ(Bytes(channel->cryptParam().key.get(), channel->cryptParam().key.get() + CMDCRYPT_BUFFER_LEN),
              Bytes(CMDCRYPT_BUFFER_LEN, 0));
    COSAPI_Inner_FreeContext(ctx_);
    ctx_ = nullptr;
  }
}

TEST_P(WalletTest, ObjectWithoutChannelRefusesItsOperations) {
  // The device handle and context passed in are those of the open connection, so the missing
  // channel is the only reason for the refusals. Ending a session and closing are refused too,
  // even though no session exists.
  DevAPI_HIDEWallet lone(nullptr);
  const Bytes key = SessionKey(32);
  uint8_t buf[8];
  size_t len = sizeof buf;
  EXPECT_EQ(lone.setCommCryptKey(D(), &devCtx_, key.data(), key.size()), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lone.setCommCryptKey(D(), &devCtx_, nullptr, 0), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lone.sendCommand(D(), &devCtx_, key.data(), 4, buf, &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lone.initdevice(D(), &devCtx_, key.data(), key.size()), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(lone.uninitdevice(D(), &devCtx_), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(peer_->Commands().empty());
}

// Runs every test once per COS type, with Cos0 or Cos1 as the name suffix; gtest accepts only
// letters, digits and underscores there. Another value would also need its case in Connect, which
// treats all but 0 as type 1.
INSTANTIATE_TEST_SUITE_P(CosTypes, WalletTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return "Cos" + std::to_string(i.param); });

}  // namespace
