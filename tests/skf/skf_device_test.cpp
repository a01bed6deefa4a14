// Label, device information, device authentication, random bytes and PINs:
// byte-exact commands (cryptography checked with EVP), reply lengths and
// refusals before sending.
#include <gtest/gtest.h>

#include <cstring>

#include "skf/ScriptedSkf.h"
#include "skf/SkfVectors.h"
#include "skfpeer/SkfPeer.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;

// Drives the device, random and PIN operations over a scripted link: a test queues replies with
// link_.Reply, calls an operation, then compares the bytes recorded in link_.sent_. A call made
// with no queued reply is answered with success, which the label and authentication tests rely on.
// Operations that need a challenge send 80 50 first and feed its reply into the second command, so
// the challenge must be queued before the call. Refusal cases check that sent_ did not grow, and
// bad replies that the caller's output kept its fill pattern.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Both sides of the limit are tried on one 33-byte buffer: 32 bytes go out behind a 7-byte header,
// 33 are refused. The final count of two shows that neither the long label nor the null pointer
// reached the link.
TEST(SkfLabel, SentAsGivenUpToThirtyTwoBytes) {
  ScriptedSkf skf;
  ASSERT_EQ(skf.setLabel(nullptr, nullptr, U("lab1"), 4), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kSetLabel);
  const Bytes label(33, 'L');
  ASSERT_EQ(skf.setLabel(nullptr, nullptr, label.data(), 32), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back().size(), 7u + 32u);
  EXPECT_EQ(skf.setLabel(nullptr, nullptr, label.data(), 33), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.setLabel(nullptr, nullptr, nullptr, 3), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.link_.sent_.size(), 2u);
}

TEST(SkfDevInfo, RecordCopiedFromTheFirst234Bytes) {
  ScriptedSkf skf;
  Bytes reply(240);
  // Each byte holds its own offset, which stays below 256 here, so a field's value tells where it
  // was read from: serialNumber begins at offset 164 and firmwareVersion at 198. The reply has 6
  // bytes more than the record, and they must be ignored.
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
  skf.link_.Reply(reply);
  _COSAPI_SKF_DevInfo info;
  ASSERT_EQ(skf.getDevInfo(nullptr, nullptr, &info), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kGetDevInfo);
  EXPECT_EQ(0, std::memcmp(&info, reply.data(), 234));
  EXPECT_EQ(static_cast<uint8_t>(info.serialNumber[0]), 164);
  EXPECT_EQ(info.firmwareVersion[0], 198);

  // Shorter than the record: refused, the record untouched.
  skf.link_.Reply(Bytes(233, 0x55));
  _COSAPI_SKF_DevInfo kept;
  // The fill makes a partial copy visible: the length has to be checked before the first byte of
  // the record is written.
  std::memset(&kept, 0xA5, sizeof kept);
  EXPECT_EQ(skf.getDevInfo(nullptr, nullptr, &kept), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept.version[0], 0xA5);
  EXPECT_EQ(skf.getDevInfo(nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.link_.sent_.size(), 2u);
}

TEST(SkfDevAuth, FamilyCodeAsP2) {
  // P2 depends on the family bits, not on the low bits. 0x501 carries both 0x100 and 0x400 and
  // yields 2, the same as 0x101, so 0x100 takes precedence.
  const std::pair<uint32_t, uint8_t> rows[] = {{0x401, 0}, {0x101, 2}, {0x201, 1}, {0x501, 2}};
  for (const auto& [alg, p2] : rows) {
    ScriptedSkf skf;
    const Bytes data(16, 0xAB);
    ASSERT_EQ(skf.devAuth(nullptr, nullptr, alg, data.data(), data.size()), VESK_RET_OK);
    // The length field is a zero byte followed by a 16-bit count, here 00 00 10 for 16 data bytes.
    Bytes expect = {0x80, 0x10, 0x00, p2, 0x00, 0x00, 0x10};
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(skf.link_.sent_.back(), expect) << std::hex << alg;
  }
  ScriptedSkf skf;
  // 0x800 has none of the family bits, so there is no P2 to send.
  EXPECT_EQ(skf.devAuth(nullptr, nullptr, 0x800, U("x"), 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.devAuth(nullptr, nullptr, 0x401, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

TEST(SkfDevAuthKey, PlainAndSecuredChange) {
  ScriptedSkf skf;
  const Bytes newKey(16, 0x22), current(16, 0x11);
  ASSERT_EQ(skf.changeDevAuthKey_Plain(nullptr, nullptr, newKey.data(), 16), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::ChangeDevAuthKeyPlain());
  EXPECT_EQ(skf.changeDevAuthKey_Plain(nullptr, nullptr, nullptr, 16), VESK_RET_ARGUMENTBAD);

  // Emptying the record makes index 0 the challenge request and index 1 the command itself.
  skf.link_.sent_.clear();
  const Bytes challenge = {9, 8, 7, 6, 5, 4, 3, 2};
  skf.link_.Reply(challenge);
  ASSERT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x401, current.data(), 16, newKey.data(), 16), VESK_RET_OK);
  ASSERT_EQ(skf.link_.sent_.size(), 2u);  // challenge, then the command
  const Bytes& cmd = skf.link_.sent_[1];
  // Lc is 0x14 = 20: 16 bytes of encrypted key plus the 4-byte MAC. It counts the MAC before that
  // is appended, because the MAC is computed over this final header.
  Bytes expect = {0x84, 0x12, 0x00, 0x00, 0x00, 0x00, 0x14};
  // The key is encrypted as one bare block, with no length prefix or padding, unlike a new PIN.
  const Bytes enc = skfpeer::Sm4Ecb(current, newKey, true);
  expect.insert(expect.end(), enc.begin(), enc.end());
  // MAC input: 7 header bytes and 16 of ciphertext make 23, the 0x80 marker makes 24, and zeros
  // fill up to 32, two whole blocks.
  Bytes input = expect;
  input.push_back(0x80);
  input.resize(32, 0);
  // The 8-byte challenge is the first half of the IV and zeros are the second, so the MAC changes
  // with the challenge.
  Bytes iv = challenge;
  iv.resize(16, 0);
  const Bytes cipher = skfpeer::Sm4Cbc(current, iv, input);
  // The MAC is the first 4 bytes of the last CBC block, not the last 4.
  expect.insert(expect.end(), cipher.end() - 16, cipher.end() - 12);
  EXPECT_EQ(cmd, expect);

  // Chained mode without an IV, unknown family, short current key: refused
  // before anything is sent.
  skf.link_.sent_.clear();
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x402, current.data(), 16, newKey.data(), 16),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x800, current.data(), 16, newKey.data(), 16),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x401, current.data(), 8, newKey.data(), 16),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x101, current.data(), 16, newKey.data(), 16),
            VESK_RET_NOT_SUPPORTED);
  // Without padding, 15 bytes are not a whole block. As sent_ stays empty, the new key must be
  // encrypted before the challenge is requested.
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x401, current.data(), 16, newKey.data(), 15),
            VESK_RET_CRYPTO_FAIL);
  EXPECT_EQ(skf.changeDevAuthKey(nullptr, nullptr, 0x401, nullptr, 16, newKey.data(), 16), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

TEST(SkfRandom, AtLeastTheCountFirstCountCopied) {
  ScriptedSkf skf;
  Bytes reply(20);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i + 1);
  skf.link_.Reply(reply);
  // 0xEE does not occur in the reply, whose values run from 1 to 20, so out[16] shows that copying
  // stopped after 16 bytes.
  Bytes out(20, 0xEE);
  ASSERT_EQ(skf.genRandom(nullptr, nullptr, out.data(), 16), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kGenRandom16);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(reply.begin(), reply.begin() + 16));
  EXPECT_EQ(out[16], 0xEE);

  skf.link_.Reply(Bytes(15, 1));
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(skf.genRandom(nullptr, nullptr, out.data(), 16), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(skf.genRandom(nullptr, nullptr, nullptr, 16), VESK_RET_ARGUMENTBAD);
}

TEST(SkfPin, VerifyEncryptsTheChallengeUnderThePinKey) {
  ScriptedSkf skf;
  const Bytes challenge = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  skf.link_.Reply(challenge);
  ASSERT_EQ(skf.verifyPin(nullptr, nullptr, 1, skfvec::kApp, U("123456"), 6), VESK_RET_OK);
  ASSERT_EQ(skf.link_.sent_.size(), 2u);
  EXPECT_EQ(skf.link_.sent_[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}));
  // Padded block: the length 8 in little-endian order, the challenge, the marker 0x80, then five
  // zeros to reach 16.
  Bytes plain = {0x08, 0x00};
  plain.insert(plain.end(), challenge.begin(), challenge.end());
  plain.push_back(0x80);
  plain.resize(16, 0);
  // P2 is the PIN type 1. Lc 0x12 = 18 covers the application id 01 02 and the 16 encrypted bytes;
  // this command has no MAC, hence class 80 and not 84.
  Bytes expect = {0x80, 0x18, 0x00, 0x01, 0x00, 0x00, 0x12, 0x01, 0x02};
  const Bytes enc = skfpeer::Sm4Ecb(skfpeer::PinKey("123456"), plain, true);
  expect.insert(expect.end(), enc.begin(), enc.end());
  EXPECT_EQ(skf.link_.sent_[1], expect);
}

TEST(SkfPin, RefusalsBeforeSending) {
  ScriptedSkf skf;
  // One byte over the 16 that a PIN may have. The calls below put it in the old, new and unlocking
  // position in turn, since each is checked separately.
  const Bytes longPin(17, '1');
  EXPECT_EQ(skf.verifyPin(nullptr, nullptr, 1, 1, nullptr, 6), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.verifyPin(nullptr, nullptr, 2, 1, U("123456"), 6), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.verifyPin(nullptr, nullptr, 1, 1, longPin.data(), 17), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.changePin(nullptr, nullptr, 1, 1, longPin.data(), 17, U("1"), 1), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.changePin(nullptr, nullptr, 1, 1, U("1"), 1, longPin.data(), 17), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.changePin(nullptr, nullptr, 2, 1, U("1"), 1, U("2"), 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.changePin(nullptr, nullptr, 1, 1, nullptr, 1, U("2"), 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.unlockPin(nullptr, nullptr, 1, longPin.data(), 17, U("2"), 1), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(skf.unlockPin(nullptr, nullptr, 1, U("1"), 1, nullptr, 1), VESK_RET_ARGUMENTBAD);
  _COSAPI_SKF_PinInfo info;
  EXPECT_EQ(skf.getPinInfo(nullptr, nullptr, 2, 1, &info), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getPinInfo(nullptr, nullptr, 1, 1, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

// changePin (INS 16, P2 the type) and unlockPin (INS 1A, P2 0) carry the new
// PIN encrypted under the key of the old or unlocking PIN, and a MAC.
void ExpectNewPinCommand(const Bytes& sent, uint8_t ins, uint8_t p2, const std::string& keyPin,
                         const std::string& newPin, const Bytes& challenge) {
  const Bytes key = skfpeer::PinKey(keyPin);
  Bytes plain = {0x10, 0x00};
  // The new PIN is zero-filled to 16 bytes and the prefix 10 00 gives that fixed length, not the
  // PIN's own: "new-pin" becomes 7 characters and 9 zeros.
  for (size_t i = 0; i < 16; ++i) plain.push_back(i < newPin.size() ? static_cast<uint8_t>(newPin[i]) : 0);
  plain.push_back(0x80);
  plain.resize(32, 0);
  // Lc 0x26 = 38: 2 bytes of application id, 32 of ciphertext and 4 of MAC.
  Bytes expect = {0x84, ins, 0x00, p2, 0x00, 0x00, 0x26, 0x01, 0x02};
  const Bytes enc = skfpeer::Sm4Ecb(key, plain, true);
  expect.insert(expect.end(), enc.begin(), enc.end());
  // The 7 header bytes, the id and the ciphertext make 41; with the marker 42, then zeros to 48.
  Bytes input = expect;
  input.push_back(0x80);
  input.resize(48, 0);
  Bytes iv = challenge;
  iv.resize(16, 0);
  const Bytes cipher = skfpeer::Sm4Cbc(key, iv, input);
  expect.insert(expect.end(), cipher.end() - 16, cipher.end() - 12);
  EXPECT_EQ(sent, expect);
}

TEST(SkfPin, ChangeAndUnlockUnderSecureMessaging) {
  const Bytes challenge = {1, 1, 2, 3, 5, 8, 13, 21};
  {
    ScriptedSkf skf;
    skf.link_.Reply(challenge);
    ASSERT_EQ(skf.changePin(nullptr, nullptr, 0, skfvec::kApp, U("old"), 3, U("new-pin"), 7), VESK_RET_OK);
    ASSERT_EQ(skf.link_.sent_.size(), 2u);
    ExpectNewPinCommand(skf.link_.sent_[1], 0x16, 0x00, "old", "new-pin", challenge);
  }
  {
    ScriptedSkf skf;
    skf.link_.Reply(challenge);
    // A 16-character PIN is the longest allowed and leaves nothing to zero-fill.
    ASSERT_EQ(skf.unlockPin(nullptr, nullptr, skfvec::kApp, U("admin"), 5, U("0123456789abcdef"), 16), VESK_RET_OK);
    ExpectNewPinCommand(skf.link_.sent_[1], 0x1A, 0x00, "admin", "0123456789abcdef", challenge);
  }
  {
    // A failing challenge ends the operation before the command.
    ScriptedSkf skf;
    skf.link_.Reply({}, 0x6D00);
    EXPECT_EQ(skf.changePin(nullptr, nullptr, 1, 1, U("old"), 3, U("new"), 3), VESK_RET_COMMAND_INVALID);
    EXPECT_EQ(skf.link_.sent_.size(), 1u);
  }
}

TEST(SkfPin, InfoIsExactlyThreeBytes) {
  ScriptedSkf skf;
  skf.link_.Reply({6, 5, 1});
  _COSAPI_SKF_PinInfo info{};
  ASSERT_EQ(skf.getPinInfo(nullptr, nullptr, 1, skfvec::kApp, &info), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kGetPinInfoUser);
  EXPECT_EQ(info.maxRetryCount, 6);
  EXPECT_EQ(info.remainRetryCount, 5);
  EXPECT_EQ(info.isDefaultPin, 1);
  // One byte too few and one too many. Unlike the device record, a longer reply is refused here
  // too, and the 9s must survive.
  for (const Bytes& bad : {Bytes{1, 2}, Bytes{1, 2, 3, 4}}) {
    skf.link_.Reply(bad);
    _COSAPI_SKF_PinInfo kept{9, 9, 9};
    EXPECT_EQ(skf.getPinInfo(nullptr, nullptr, 1, 1, &kept), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(kept.maxRetryCount, 9);
  }
  ASSERT_EQ(skf.clearSecureState(nullptr, nullptr, skfvec::kApp), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kClearSecureState);
}

}  // namespace
