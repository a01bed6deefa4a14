// What all SKF operations share: algorithm tables and checks, command
// encryption and MAC (against EVP), the raw pass-through, the opening
// checks and the status-word mapping.
#include <gtest/gtest.h>

#include "skf/ScriptedSkf.h"
#include "skf/SkfVectors.h"
#include "skfpeer/SkfPeer.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;

// Tests the helpers that the SKF operations build on, with ciphertexts computed separately through
// skfpeer. encryptCmd supplies encrypted data, either padded or raw, and doCmdMAC requests a
// challenge on its own and returns 4 bytes over the command. The challenge reply must therefore be
// queued before a MAC is asked for, while a length query needs none. Later tests cover rules that
// hold across operations: the channel and marker come before the arguments, error status words
// leave outputs alone, and lengths too large for their field are refused unsent.
const Bytes kKey(16, 0x5A);
const Bytes kIv(16, 0x3C);

TEST(SkfAlgorithms, BlockAndKeyLengths) {
  ScriptedSkf skf;
  struct Row {
    uint32_t alg;
    VeskRet blockRet;
    size_t block;
    VeskRet keyRet;
  };
  // Identifiers 1, 2 and 4 have a block length but no key length, as they are the hash algorithms.
  // 3 is none of them, and 0x400 has a family bit without a mode bit; both are refused.
  const Row rows[] = {
      {0x101, VESK_RET_OK, 16, VESK_RET_OK},          {0x210, VESK_RET_OK, 16, VESK_RET_OK},
      {0x410, VESK_RET_OK, 16, VESK_RET_OK},          {1, VESK_RET_OK, 32, VESK_RET_ARGUMENTBAD},
      {2, VESK_RET_OK, 20, VESK_RET_ARGUMENTBAD},     {4, VESK_RET_OK, 32, VESK_RET_ARGUMENTBAD},
      {3, VESK_RET_ARGUMENTBAD, 0, VESK_RET_ARGUMENTBAD}, {0x400, VESK_RET_ARGUMENTBAD, 0, VESK_RET_ARGUMENTBAD},
  };
  for (const Row& r : rows) {
    // Starting from 0 lets the refused rows, which expect block 0, also show that the output was
    // not written.
    size_t block = 0, key = 0;
    EXPECT_EQ(skf.getAlgBlockLen(r.alg, &block), r.blockRet) << std::hex << r.alg;
    EXPECT_EQ(block, r.block) << std::hex << r.alg;
    EXPECT_EQ(skf.getAlgKeyLen(r.alg, &key), r.keyRet) << std::hex << r.alg;
    if (r.keyRet == VESK_RET_OK) {
      EXPECT_EQ(key, 16u);
    }
  }
  // A null output is refused even though 0x401 itself is valid.
  EXPECT_EQ(skf.getAlgBlockLen(0x401, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getAlgKeyLen(0x401, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(SkfAlgorithms, TypeChecks) {
  ScriptedSkf skf;
  EXPECT_EQ(skf.checkPinType(0), VESK_RET_OK);
  EXPECT_EQ(skf.checkPinType(1), VESK_RET_OK);
  EXPECT_EQ(skf.checkPinType(2), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.checkPaddingType(1), VESK_RET_OK);
  EXPECT_EQ(skf.checkPaddingType(2), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.checkSignType(0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.checkSignType(1), VESK_RET_OK);
  EXPECT_EQ(skf.checkSignType(2), VESK_RET_OK);
  EXPECT_EQ(skf.checkSignType(3), VESK_RET_ARGUMENTBAD);
  for (uint32_t alg : {1u, 2u, 4u}) EXPECT_EQ(skf.checkHashAlg(alg), VESK_RET_OK);
  // 3 is refused although it combines the bits of 1 and 2: hash identifiers are compared as whole
  // values, not as flags.
  for (uint32_t alg : {0u, 3u, 0x401u}) EXPECT_EQ(skf.checkHashAlg(alg), VESK_RET_ARGUMENTBAD);
}

TEST(SkfAlgorithms, FamilyCodeByBitOrder) {
  // Where several family bits are set, 0x100 goes before 0x400, and 0x400 before 0x200: 0x501
  // gives 2 and 0x601 gives 0. The -1 is only this table's mark for a refusal, not a code.
  const std::pair<uint32_t, int> rows[] = {{0x401, 0}, {0x101, 2}, {0x201, 1}, {0x501, 2}, {0x601, 0}, {0x800, -1}};
  for (const auto& [alg, code] : rows) {
    uint8_t got = 0xEE;
    const VeskRet ret = SKFAPI_Common::algFamilyCode(alg, &got);
    if (code < 0) {
      EXPECT_EQ(ret, VESK_RET_ARGUMENTBAD);
    } else {
      EXPECT_EQ(ret, VESK_RET_OK);
      EXPECT_EQ(got, code) << std::hex << alg;
    }
  }
}

TEST(SkfPinKey, Sha1OfTheZeroFilledPin) {
  uint8_t key[16];
  ASSERT_EQ(SKFAPI_Common::derivePinKey(reinterpret_cast<const uint8_t*>("123456"), 6, key), VESK_RET_OK);
  EXPECT_EQ(Bytes(key, key + 16), skfpeer::PinKey("123456"));
  // The same PIN zero-filled to 16 bytes gives the same key.
  uint8_t padded[16] = {'1', '2', '3', '4', '5', '6'};
  uint8_t key2[16];
  // Filling with zeros before hashing means a PIN and its zero-extended form cannot be told apart;
  // the longest accepted input is 16 bytes.
  ASSERT_EQ(SKFAPI_Common::derivePinKey(padded, 16, key2), VESK_RET_OK);
  EXPECT_EQ(Bytes(key, key + 16), Bytes(key2, key2 + 16));
  const Bytes longPin(17, '1');
  EXPECT_EQ(SKFAPI_Common::derivePinKey(longPin.data(), longPin.size(), key2), VESK_RET_DATA_LEN_ERROR);
}

// ---- encryptCmd -------------------------------------------------------------

Bytes Padded(const Bytes& data, size_t total) {
  // Builds the expected plaintext of a padded command: 16-bit length, low byte first, then the
  // data, 0x80 and zeros. total must be at least the data size plus 3, or resize would cut off the
  // marker or data.
  Bytes p = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(0x80);
  p.resize(total, 0);
  return p;
}

TEST(SkfEncryptCmd, PaddedSm4EcbMatchesEvp) {
  ScriptedSkf skf;
  // The lengths lie around block edges: 13 + 3 = 16 just fits one block and 29 + 3 = 32 two, while
  // 14 spills into a second block.
  for (size_t n : {8u, 13u, 14u, 29u}) {
    const Bytes data(n, 0x41);
    size_t needed = 0;
    // The first call passes no output buffer and only learns the size; the second encrypts into a
    // buffer of exactly that size. The final false asks for padding.
    ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), n, nullptr, &needed,
                             false),
              VESK_RET_OK);
    // Rounds up to whole blocks after adding 3 for length and marker: 13 gives 31 / 16 * 16 = 16,
    // 14 gives 32 / 16 * 16 = 32.
    EXPECT_EQ(needed, (n + 3 + 15) / 16 * 16) << n;
    Bytes out(needed);
    size_t outLen = needed;
    ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), n, out.data(),
                             &outLen, false),
              VESK_RET_OK);
    EXPECT_EQ(out, skfpeer::Sm4Ecb(kKey, Padded(data, needed), true)) << n;
  }
}

TEST(SkfEncryptCmd, EightBytesNeedOneBlockFourteenNeedTwo) {
  ScriptedSkf skf;
  const Bytes data(14, 1);
  size_t needed = 0;
  ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), 8, nullptr, &needed,
                           false),
            VESK_RET_OK);
  EXPECT_EQ(needed, 16u);
  ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), 14, nullptr, &needed,
                           false),
            VESK_RET_OK);
  EXPECT_EQ(needed, 32u);
  Bytes out(31);
  size_t outLen = out.size();
  EXPECT_EQ(skf.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), 14, out.data(),
                           &outLen, false),
            VESK_RET_BUFFER_TOO_SMALL);
  // Here a too-small buffer does report the size needed, 32, unlike the list and raw-command
  // operations, which keep the caller's value.
  EXPECT_EQ(outLen, 32u);
}

TEST(SkfEncryptCmd, ChainedModesRawMatchEvp) {
  ScriptedSkf skf;
  // Two whole blocks, as raw mode adds no padding and the output is as long as the input.
  const Bytes data(32, 0x77);
  Bytes out(32);
  size_t outLen = 32;
  ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, 0x402, kKey.data(), 16, kIv.data(), 16, data.data(), 32, out.data(),
                           &outLen, true),
            VESK_RET_OK);
  EXPECT_EQ(out, skfpeer::Sm4Cbc(kKey, kIv, data));
  // CFB and OFB of the first block equal E(IV) xor data; they differ after.
  for (uint32_t alg : {0x404u, 0x408u}) {
    outLen = 32;
    ASSERT_EQ(skf.encryptCmd(nullptr, nullptr, alg, kKey.data(), 16, kIv.data(), 16, data.data(), 32, out.data(),
                             &outLen, true),
              VESK_RET_OK);
    // Both modes start by encrypting the IV and XORing the result with the data, so ECB of the IV
    // gives the first 16 bytes of keystream. The check stops there because the next block depends
    // on the mode.
    const Bytes stream = skfpeer::Sm4Ecb(kKey, kIv, true);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], stream[i] ^ data[i]) << std::hex << alg;
  }
}

TEST(SkfEncryptCmd, RefusalsBeforeAnyCipher) {
  ScriptedSkf skf;
  const Bytes data(16, 1);
  Bytes out(32);
  struct Row {
    uint32_t alg;
    size_t keyLen;
    const uint8_t* iv;
    size_t ivLen;
    bool raw;
    size_t dataLen;
    VeskRet expect;
  };
  // Each row breaks one condition. The mode matters for the IV: 0x401 needs none, 0x402 needs all
  // 16 bytes, so 8 are refused. 15 data bytes fail only because the row is raw; with padding they
  // would be accepted.
  const Row rows[] = {
      {0x101, 16, nullptr, 0, false, 16, VESK_RET_NOT_SUPPORTED},  // sized, then refused
      {0x201, 16, nullptr, 0, true, 16, VESK_RET_NOT_SUPPORTED},
      {0x401, 15, nullptr, 0, true, 16, VESK_RET_ARGUMENTBAD},     // short key
      {0x401, 17, nullptr, 0, true, 16, VESK_RET_ARGUMENTBAD},
      {0x402, 16, nullptr, 0, true, 16, VESK_RET_ARGUMENTBAD},     // chained mode without IV
      {0x402, 16, kIv.data(), 8, true, 16, VESK_RET_ARGUMENTBAD},  // short IV
      {0x401, 16, nullptr, 0, true, 15, VESK_RET_CRYPTO_FAIL},     // not whole blocks
      {3, 16, nullptr, 0, false, 16, VESK_RET_ARGUMENTBAD},        // no block length
  };
  for (const Row& r : rows) {
    size_t outLen = out.size();
    EXPECT_EQ(skf.encryptCmd(nullptr, nullptr, r.alg, kKey.data(), r.keyLen, r.iv, r.ivLen, data.data(), r.dataLen,
                             out.data(), &outLen, r.raw),
              r.expect)
        << std::hex << r.alg << " key " << r.keyLen;
  }
  size_t needed = 0;
  // The length query works for a family whose encryption is refused, since sizing needs only the
  // block length: 8 + 3 rounds up to 16.
  EXPECT_EQ(skf.encryptCmd(nullptr, nullptr, 0x101, kKey.data(), 16, nullptr, 0, data.data(), 8, nullptr, &needed,
                           false),
            VESK_RET_OK);
  EXPECT_EQ(needed, 16u);
}

// ---- doCmdMAC ---------------------------------------------------------------

// 84 16 00 01 00 00 22 with 34 data bytes.
Bytes SecuredCommand() {
  // Lc 0x22 = 34 counts the data alone; doCmdMAC itself adds room for the MAC.
  Bytes cmd = {0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x22};
  for (uint8_t i = 0; i < 34; ++i) cmd.push_back(i);
  return cmd;
}

TEST(SkfCmdMac, CbcOverTheGrownHeaderChainedFromTheChallenge) {
  ScriptedSkf skf;
  const Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
  skf.link_.Reply(challenge);
  // The command is passed with its original Lc and is const, so the larger length must be formed
  // in a copy. Callers sending the result have to put 0x26 in the header themselves.
  const Bytes cmd = SecuredCommand();
  uint8_t mac[4];
  size_t macLen = 4;
  ASSERT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, cmd.data(), cmd.size(), mac, &macLen), VESK_RET_OK);
  EXPECT_EQ(macLen, 4u);
  ASSERT_EQ(skf.link_.sent_.size(), 1u);
  EXPECT_EQ(skf.link_.sent_[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}));
  // 48 bytes: 84 16 00 01 00 00 26, the data, 80, six zero bytes.
  Bytes input = {0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26};
  input.insert(input.end(), cmd.begin() + 7, cmd.end());
  input.push_back(0x80);
  // 7 + 34 + 1 = 42 bytes, filled to three blocks.
  input.resize(48, 0);
  Bytes iv = challenge;
  // The IV is the 8 challenge bytes followed by 8 zeros, so the same command gets another MAC with
  // another challenge.
  iv.resize(16, 0);
  const Bytes cipher = skfpeer::Sm4Cbc(kKey, iv, input);
  EXPECT_EQ(Bytes(mac, mac + 4), Bytes(cipher.end() - 16, cipher.end() - 12));
}

TEST(SkfCmdMac, LengthQueriesAndRefusals) {
  ScriptedSkf skf;
  const Bytes cmd = SecuredCommand();
  size_t macLen = 0;
  // Asking for the length costs no exchange with the device: the size is fixed at 4, and a
  // capacity of 3 likewise fails before a challenge is requested.
  ASSERT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, cmd.data(), cmd.size(), nullptr, &macLen),
            VESK_RET_OK);
  EXPECT_EQ(macLen, 4u);
  uint8_t mac[4];
  macLen = 3;
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, cmd.data(), cmd.size(), mac, &macLen),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(macLen, 4u);
  macLen = 4;
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 3, kKey.data(), 16, cmd.data(), cmd.size(), mac, &macLen),
            VESK_RET_ARGUMENTBAD);
  // The command's own Lc must match its length; the key must be 16 bytes.
  Bytes bad = cmd;
  // Now 33 data bytes follow a header that announces 34. The next call cuts deeper: 6 bytes do not
  // even hold the 7-byte header.
  bad.pop_back();
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, bad.data(), bad.size(), mac, &macLen),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, cmd.data(), 6, mac, &macLen),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 8, cmd.data(), cmd.size(), mac, &macLen),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());

  // An identifier without the SM4 bit: refused once the challenge is in.
  skf.link_.Reply(Bytes(8, 1));
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x102, kKey.data(), 16, cmd.data(), cmd.size(), mac, &macLen),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(skf.link_.sent_.size(), 1u);
  // A 7-byte challenge.
  skf.link_.Reply(Bytes(7, 1));
  EXPECT_EQ(skf.doCmdMAC(nullptr, nullptr, 0x402, kKey.data(), 16, cmd.data(), cmd.size(), mac, &macLen),
            VESK_RET_RECEIVE_DATA_INVALID);
}

// ---- raw pass-through, opening checks, status words ------------------------

TEST(SkfRawCommand, ReplyWithStatusWordBySizeRule) {
  ScriptedSkf skf;
  const Bytes cmd = {0x00, 0xA4, 0x04, 0x00};
  skf.link_.Reply({0x01, 0x02}, 0x6A82);
  size_t len = 0;
  // The raw call succeeds although the status word is 6A82: it is not mapped to an error but
  // handed back behind the data, so the length is 2 + 2 = 4.
  ASSERT_EQ(skf.sendCommand(nullptr, nullptr, cmd.data(), cmd.size(), nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4u);
  // Each call sends the command again, even the preceding length query, so the reply has to be
  // queued anew.
  skf.link_.Reply({0x01, 0x02}, 0x6A82);
  Bytes out(3);
  len = 3;
  EXPECT_EQ(skf.sendCommand(nullptr, nullptr, cmd.data(), cmd.size(), out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  // The caller's 3 is kept, not replaced by the 4 that are needed.
  EXPECT_EQ(len, 3u);
  skf.link_.Reply({0x01, 0x02}, 0x6A82);
  out.resize(8);
  len = 8;
  ASSERT_EQ(skf.sendCommand(nullptr, nullptr, cmd.data(), cmd.size(), out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x01, 0x02, 0x6A, 0x82}));
  EXPECT_EQ(skf.link_.sent_.back(), cmd);
  EXPECT_EQ(skf.sendCommand(nullptr, nullptr, nullptr, 4, out.data(), &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.sendCommand(nullptr, nullptr, cmd.data(), 4, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(SkfOpeningChecks, ChannelThenMarkerBeforeArguments) {
  ScriptedSkf skf;
  skf.DropMarker();
  // The null arguments are wrong as well, so the result shows which check runs first. Returning
  // ARGUMENTBAD here would mean the order had changed.
  EXPECT_EQ(skf.getDevInfo(nullptr, nullptr, nullptr), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(skf.setLabel(nullptr, nullptr, nullptr, 0), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 1, nullptr, 0, nullptr, nullptr), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, nullptr, nullptr), VESK_RET_PARSER_INVALID);
  // The marker is still missing, so this error shows that the channel is looked at before the
  // marker.
  skf.link_.present_ = false;
  EXPECT_EQ(skf.getDevInfo(nullptr, nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(skf.genRandom(nullptr, nullptr, nullptr, 8), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(skf.link_.sent_.empty());

  // Both concrete classes can be built without a channel; the operation reports the problem, not
  // the constructor.
  SKFAPI_SKFKey hid(nullptr);
  SKFAPI_SKFUKey wbf(nullptr);
  _COSAPI_SKF_DevInfo info;
  EXPECT_EQ(hid.getDevInfo(nullptr, nullptr, &info), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(wbf.closeApplication(nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
}

TEST(SkfStatusWords, MappedAndNothingWritten) {
  // 0x63C3 maps to a failed PIN check, and 0x6100 falls through to the general unknown code.
  const std::pair<uint16_t, VeskRet> rows[] = {
      {0x63C3, VESK_RET_DEV_PIN_VERIFY_FAIL}, {0x6700, VESK_RET_DATA_LEN_ERROR},
      {0x6982, VESK_RET_DEV_NEED_PIN},        {0x6983, VESK_RET_DEV_PIN_LOCKED},
      {0x6A82, VESK_RET_FILE_NOT_FOUND},      {0x6A86, VESK_RET_DEV_P1P2_INVALID},
      {0x6D00, VESK_RET_COMMAND_INVALID},     {0x6100, VESK_RET_UNKOWN},
  };
  for (const auto& [sw, code] : rows) {
    ScriptedSkf skf;
    // The data is a valid open answer, so only the status word can cause the failure, and
    // infoWord0 shows that the data was not parsed.
    skf.link_.Reply(skfvec::kOpenReply, sw);
    _COSAPI_SKF_AppOpenInfo info{};
    info.infoWord0 = 0xDEADBEEF;
    EXPECT_EQ(skf.openApplication(nullptr, nullptr, reinterpret_cast<const uint8_t*>("APP"), 3, &info), code)
        << std::hex << sw;
    EXPECT_EQ(info.infoWord0, 0xDEADBEEFu);
  }
}

TEST(SkfReplyReader, ReadsOnlyWhatWasReceived) {
  const Bytes b = {1, 2, 3, 4, 5, 6, 7};
  SKFReplyReader r(b.data(), b.size());
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(r.u8(&u8));
  ASSERT_TRUE(r.be32(&u32));
  EXPECT_EQ(u32, 0x02030405u);
  // A failed read must not move the position, otherwise the two bytes left could not be read
  // afterwards.
  EXPECT_FALSE(r.be32(&u32));  // two left: fails and reads nothing
  EXPECT_EQ(r.remaining(), 2u);
  // Taking the sub-reader consumes the parent: asking for 10 with 2 left gives the sub-reader both
  // and leaves the parent 0.
  SKFReplyReader sub = r.sub(10);  // bounded by what is left
  EXPECT_EQ(sub.remaining(), 2u);
  EXPECT_EQ(r.remaining(), 0u);
  ASSERT_TRUE(sub.be16(&u16));
  EXPECT_EQ(u16, 0x0607);
  EXPECT_FALSE(sub.u8(&u8));
  // A null buffer counts as empty whatever length is claimed, so skip(0) still succeeds and
  // skip(1) fails.
  SKFReplyReader empty(nullptr, 5);
  EXPECT_EQ(empty.remaining(), 0u);
  EXPECT_TRUE(empty.skip(0));
  EXPECT_FALSE(empty.skip(1));
}

TEST(SkfApduBuilder, LengthsTheFieldCannotHoldAreRefused) {
  ScriptedSkf skf;
  // 65527 + 9 header bytes do not fit Lc.
  const Bytes cert(65536 - 9, 1);
  EXPECT_EQ(skf.importCertificate(nullptr, nullptr, 1, 2, 1, cert.data(), cert.size()), VESK_RET_DATA_LEN_ERROR);
  const Bytes label(65536, 'x');
  EXPECT_EQ(skf.devAuth(nullptr, nullptr, 0x401, label.data(), label.size()), VESK_RET_DATA_LEN_ERROR);
  Bytes out(70000);
  // For random bytes the count is an expected reply length, and 65537 is too large for it even
  // though the output buffer has room.
  EXPECT_EQ(skf.genRandom(nullptr, nullptr, out.data(), 65537), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

}  // namespace
