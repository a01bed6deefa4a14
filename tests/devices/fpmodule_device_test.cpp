// The HID and WBF module device classes and their secured-link start, on a
// scripted channel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "devices/ScriptedChannel.h"
#include "vesk_module_constants.h"

using devtest::Bytes;
using devtest::ScriptedWbf;

namespace {

// What the classes answer before reaching a channel (none given), by slot.
struct ClassCase {
  const char* name;
  // A factory rather than an object, because the constructors differ (some take a number after the
  // channel) and the loop wants a fresh device per row. It returns an owning raw pointer, which
  // the caller has to delete.
  std::function<DevAPI*()> make;
  uint32_t supported;
  // One expected code per group of calls: `link` covers setCommCryptKey and importCommCryptKey,
  // `firmware` covers clearCOS and toLoader. Calls that answer alike in all rows, such as
  // sendCommand, have no column.
  VeskRet info, format, sign, init, link, firmware;
};

constexpr VeskRet NS = VESK_RET_NOT_SUPPORTED;
// In this table the code marks a slot that got as far as needing the channel, while NS marks one
// the class turns down.
constexpr VeskRet NOCH = VESK_RET_BASEAPI_INVALID;

// 0x169818 is 0x100000 | 0x40000 | 0x20000 | 0x8000 | 0x1000 | 0x800 | 0x10 | 0x8, so bit 0x2 is
// not in it. The WBF Pure rows expect OK from init even without a channel, whereas HIDMOCPure
// expects NOCH there and reports an empty mask. A new class is covered by the loop once it has a
// row here.
const ClassCase kClasses[] = {
    {"WBFMOCPure", [] { return new DevAPI_WBFMOCFPModulePure(nullptr); }, 0x169818, NOCH, NS, NS, VESK_RET_OK, NS, NOCH},
    {"WBFMOH160Pure", [] { return new DevAPI_WBFMOH160FPModulePure(nullptr); }, 0x169818, NOCH, NS, NS, VESK_RET_OK, NS, NOCH},
    {"WBFMOH96Pure", [] { return new DevAPI_WBFMOH96FPModulePure(nullptr); }, 0x169818, NOCH, NS, NS, VESK_RET_OK, NS, NOCH},
    {"WBFMOHPure", [] { return new DevAPI_WBFMOHFPModulePure(nullptr); }, 0x169818, NOCH, NS, NS, VESK_RET_OK, NS, NOCH},
    {"HIDMOCPure", [] { return new DevAPI_HIDMOCFPModulePure(nullptr); }, 0, NS, NS, NS, NOCH, NS, NS},
    {"WBFMOC", [] { return new DevAPI_WBFMOCFPModule(nullptr, 132); }, 0x169818, NOCH, NOCH, NOCH, NOCH, NOCH, NOCH},
    {"WBFMOH160", [] { return new DevAPI_WBFMOH160FPModule(nullptr, 133); }, 0x169818, NOCH, NS, NOCH, NOCH, NOCH, NOCH},
    {"WBFMOH96", [] { return new DevAPI_WBFMOH96FPModule(nullptr, 106); }, 0x169818, NOCH, NS, NOCH, NOCH, NOCH, NOCH},
    {"WBFMOH", [] { return new DevAPI_WBFMOHFPModule(nullptr, 25); }, 0x169818, NOCH, NS, NOCH, NOCH, NOCH, NOCH},
    {"HIDMOC", [] { return new DevAPI_HIDMOCFPModule(nullptr, 136); }, 0x169818, NOCH, NOCH, NOCH, NOCH, NOCH, NOCH},
};

TEST(FPModuleClasses, SlotsOfEveryKind) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DevAPI> dev(c.make());
    // Bit 0x1 is in none of the expected masks, so a call that left the value alone or merely
    // OR-ed into it would fail the comparison.
    uint32_t mask = 1;
    ASSERT_EQ(dev->getSupportedDevInfo(&mask), VESK_RET_OK);
    EXPECT_EQ(mask, c.supported);
    EXPECT_EQ(dev->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
    _COSAPI_DevInfo info{};
    const uint8_t name[8] = {'a'};
    uint8_t out[8];
    size_t outLen = sizeof out;
    // 0x8 belongs to 0x169818, so in the WBF rows the refusal comes from the missing channel and
    // not from the mask.
    EXPECT_EQ(dev->getDeviceInfo(nullptr, nullptr, 0x8, &info), c.info);
    EXPECT_EQ(dev->formatDevice(nullptr, nullptr, 0, nullptr, 0), c.format);
    EXPECT_EQ(dev->signWithSM2(nullptr, nullptr, name, 1, out, &outLen), c.sign);
    EXPECT_EQ(dev->initdevice(nullptr, nullptr, name, sizeof name), c.init);
    EXPECT_EQ(dev->setCommCryptKey(nullptr, nullptr, name, 1), c.link);
    EXPECT_EQ(dev->importCommCryptKey(nullptr, nullptr, name, 1), c.link);
    EXPECT_EQ(dev->clearCOS(nullptr, nullptr), c.firmware);
    // The last argument is 1 because 0 is refused with VESK_RET_ARGUMENTBAD, which would hide the
    // answer tested here.
    EXPECT_EQ(dev->toLoader(nullptr, nullptr, 0, 0, 1), c.firmware);
    EXPECT_EQ(dev->sendCommand(nullptr, nullptr, name, 1, out, &outLen), NOCH);
    EXPECT_EQ(dev->updateCOS(nullptr, nullptr, name, 1, nullptr, nullptr, 1), NS);
    EXPECT_EQ(dev->writeSN(nullptr, nullptr, name, 1), NS);
  }
}

// 0xA1 reply: version, capacity, information byte, identification block.
Bytes A1(uint8_t v0, uint16_t version, uint8_t customerChar = '0', size_t len = 38) {
  // `len` must be at least 4, since bytes 0 to 3 are written unchecked. The later fields are
  // guarded, so replies that are too short can be built as well.
  Bytes r(len, 0);
  r[0] = v0;
  r[1] = 0x07;
  // The version goes high byte first: 12 becomes 0x00, 0x0C.
  r[2] = static_cast<uint8_t>(version >> 8);
  r[3] = static_cast<uint8_t>(version);
  if (len > 5) {
    r[4] = 20;
    r[5] = 5;
  }
  // Each byte depends on its position, so a block copied from the wrong offset shows up: byte 6 is
  // 'G', and byte 26 starts again at 'A'.
  for (size_t i = 6; i < len; ++i) r[i] = static_cast<uint8_t>('A' + i % 26);
  // Index 28 is offset 22 of the block that starts at byte 6. This has to follow the fill loop,
  // which would otherwise overwrite it.
  if (len > 28) r[6 + 22] = customerChar;
  return r;
}

// GoogleTest builds a new fixture for each test, so the channel starts with no replies and no
// recorded commands. Devices made inside a test hold a pointer to `channel_` and are destroyed
// before it.
class ModuleDevice : public ::testing::Test {
 protected:
  ScriptedWbf channel_;
  _COSAPI_DevInfo info_{};
  const uint8_t name_[512] = {'u', 's', 'b'};

  // Runs a link start on `dev` with the given 0xA1 and a 16-byte IV.
  void Start(DevAPI& dev, const Bytes& a1, const Bytes& iv = Bytes(16, 0x11)) {
    // Replies are used up in the order they are queued: the first answers command 0xA1, the second
    // answers 0xB1, which fetches the IV.
    channel_.Reply(0x00, a1);
    channel_.Reply(0x00, iv);
    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // expectations still run.
    ASSERT_EQ(dev.initdevice(nullptr, nullptr, name_, sizeof name_), VESK_RET_OK);
  }
};

TEST_F(ModuleDevice, MatchOnChipFormReadsTheModule) {
  DevAPI_WBFMOCFPModule dev(&channel_, 132);
  // The three replies must stand in the order of the commands 0xA1, 0xB7 and 0xA9, because the
  // script does not match them by command.
  channel_.Reply(0x00, A1(0xFF, 12));
  channel_.Reply(0x00, {9});
  channel_.Reply(0x00, Bytes(127, 'd'));
  ASSERT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x169818, &info_), VESK_RET_OK);
  EXPECT_EQ(channel_.Commands(), (std::vector<int>{0xA1, 0xB7, 0xA9}));  // customer from the record
  EXPECT_EQ(info_.cosVersion[0], 0x00);  // 0xFF + 1, no carry
  EXPECT_EQ(info_.cosVersion[1], 0x07);
  // The unary plus makes a plain value of the field, so EXPECT_EQ compares and prints a number and
  // does not bind a reference to the field itself.
  EXPECT_EQ(+info_.templateCapacity, 20u);
  EXPECT_EQ(+info_.moduleInfo, 5u);
  EXPECT_EQ(info_.idBlock[0], 'A' + 6);
  // The single byte 9 from the second reply fills both counts.
  EXPECT_EQ(+info_.count1, 9u);
  EXPECT_EQ(+info_.count2, 9u);
  EXPECT_EQ(+info_.customer, 0xFFFFu);
  EXPECT_EQ(std::string(info_.description), std::string(127, 'd'));
}

TEST_F(ModuleDevice, MatchOnHostFormsUseConstants) {
  struct Case {
    std::function<DevAPI*(BaseAPIEx_WBFKey*)> make;
    uint32_t c1, c2;
  };
  // The last two numbers are the expected count1 and count2, which differ per class and come from
  // no reply.
  const Case cases[] = {{[](BaseAPIEx_WBFKey* c) { return new DevAPI_WBFMOH160FPModulePure(c); }, 10, 8},
                        {[](BaseAPIEx_WBFKey* c) { return new DevAPI_WBFMOH96FPModule(c, 106); }, 12, 12},
                        {[](BaseAPIEx_WBFKey* c) { return new DevAPI_WBFMOHFPModule(c, 25); }, 16, 15}};
  for (const Case& c : cases) {
    ScriptedWbf channel;
    std::unique_ptr<DevAPI> dev(c.make(&channel));
    _COSAPI_DevInfo info{};
    // This reply carries capacity 20 and information byte 5, yet 1000 and 0 are expected below,
    // which shows that these classes ignore both bytes. It is the one reply queued, because the
    // counts need no command of their own.
    channel.Reply(0x00, A1(0x01, 3));
    ASSERT_EQ(dev->getDeviceInfo(nullptr, nullptr, 0x8 | 0x800 | 0x1000 | 0x20000 | 0x100000, &info), VESK_RET_OK);
    EXPECT_EQ(channel.Commands(), (std::vector<int>{0xA1}));
    EXPECT_EQ(+info.templateCapacity, 1000u);
    EXPECT_EQ(+info.moduleInfo, 0u);
    EXPECT_EQ(+info.count1, c.c1);
    EXPECT_EQ(+info.count2, c.c2);
  }
}

TEST_F(ModuleDevice, InformationReplyBoundsAndMasks) {
  DevAPI_WBFMOCFPModulePure dev(&channel_);
  // An empty mask succeeds with nothing to do, 0x2 lies outside the supported mask, and the null
  // output is refused. The empty command list below proves that all three are settled before
  // anything is sent.
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0, &info_), VESK_RET_OK);
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x2, &info_), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(channel_.Commands().empty());

  // 37 bytes is one short of the full 38-byte reply.
  channel_.Reply(0x00, A1(0x01, 3, '0', 37));
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x10, &info_), VESK_RET_RECEIVE_DATA_INVALID);
  // 128 bytes is one more than the 127-character description accepted in
  // MatchOnChipFormReadsTheModule.
  channel_.Reply(0x00, Bytes(128, 'x'));
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8000, &info_), VESK_RET_RECEIVE_DATA_INVALID);
  channel_.Reply(0x00, {});
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x100000, &info_), VESK_RET_RECEIVE_DATA_INVALID);
  channel_.Reply(0xE2, {});  // module status fails the call
  EXPECT_NE(dev.getDeviceInfo(nullptr, nullptr, 0x8, &info_), VESK_RET_OK);
  // Each of the four calls must have used up its own reply, or a leftover would have answered the
  // next call and blurred its result.
  EXPECT_EQ(channel_.Pending(), 0u);
}

TEST_F(ModuleDevice, LinkStartThenKeyThenBackToPlain) {
  DevAPI_WBFMOCFPModule dev(&channel_, 132);
  // A key before the start goes nowhere.
  const Bytes key(16, 0x5A);
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, key.data(), key.size()), VESK_RET_OK);
  EXPECT_TRUE(channel_.Commands().empty());

  // Version 12 makes the start set m_supportCommKey to 1; with version 1 it stays 0, as
  // ModuleWithoutSecuredLinkTakesNoKey shows.
  Start(dev, A1(0x00, 12));
  EXPECT_EQ(channel_.Commands(), (std::vector<int>{0xA1, 0xB1}));
  // The channel refers to the device's own record, not to a copy, so the record must live as long
  // as the channel uses it.
  EXPECT_EQ(channel_.feature(), dev.featureRecord());
  EXPECT_EQ(channel_.feature()->m_supportCommKey, 1);
  EXPECT_EQ(channel_.cryptParam().algId, CMDCRYPT_ALG_SM4);
  EXPECT_EQ(channel_.cryptParam().mode, CMDCRYPT_MODE_CBC);
  EXPECT_EQ(Bytes(channel_.cryptParam().iv.get(), channel_.cryptParam().iv.get() + channel_.cryptParam().ivLen),
            Bytes(16, 0x11));
  EXPECT_EQ(channel_.activeCryptParam(), nullptr);  // still plain

  // A key the channel cannot hold is refused before anything is sent.
  const Bytes longKey(129, 1);
  // 129 bytes is one over the limit. No reply is queued for this call, and the command list
  // further down shows just the two 0xB5 of the 16-byte key.
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, longKey.data(), longKey.size()), VESK_RET_DATA_LEN_ERROR);
  // A refused key leaves the link plain.
  channel_.Reply(0xE2);
  EXPECT_NE(dev.setCommCryptKey(nullptr, nullptr, key.data(), key.size()), VESK_RET_OK);
  EXPECT_EQ(channel_.activeCryptParam(), nullptr);

  channel_.Reply(0x00);
  ASSERT_EQ(dev.setCommCryptKey(nullptr, nullptr, key.data(), key.size()), VESK_RET_OK);
  EXPECT_EQ(channel_.Commands(), (std::vector<int>{0xA1, 0xB1, 0xB5, 0xB5}));
  // SM2 ciphertext is 64 bytes of C1, 32 of C3 and as many of C2 as there is plaintext: 64 + 32 +
  // 16 = 112.
  EXPECT_EQ(channel_.DataOf(3).size(), 112u);  // C1 C3 C2 of a 16-byte key
  EXPECT_EQ(channel_.activeCryptParam(), &channel_.cryptParam());
  EXPECT_EQ(channel_.cryptParam().keyLen, 16u);

  // A null key of length 0 switches back to plain locally; the command count stays at 4.
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(channel_.activeCryptParam(), nullptr);
  EXPECT_EQ(channel_.Commands().size(), 4u);
}

TEST_F(ModuleDevice, LinkIvOutsideSixteenTo128BytesIsRefused) {
  // 15 and 129 sit just outside the accepted range, and 0 covers an empty reply.
  for (size_t bad : {0u, 8u, 15u, 129u}) {
    SCOPED_TRACE(bad);
    ScriptedWbf channel;
    DevAPI_WBFMOCFPModule dev(&channel, 132);
    channel.Reply(0x00, A1(0x00, 12));
    // A good start with a 32-byte IV comes first, so the check at the end can tell whether the
    // failed second start touched the stored IV.
    channel.Reply(0x00, Bytes(32, 0x22));
    ASSERT_EQ(dev.initdevice(nullptr, nullptr, name_, sizeof name_), VESK_RET_OK);
    channel.Reply(0x00, A1(0x00, 12));
    channel.Reply(0x00, Bytes(bad, 0x33));
    EXPECT_EQ(dev.initdevice(nullptr, nullptr, name_, sizeof name_), VESK_RET_RECEIVE_DATA_INVALID);
    const CmdCryptParam& p = channel.cryptParam();
    // The refused IV must not replace the old one, not even in part: length and bytes are still
    // those of the first start.
    EXPECT_EQ(Bytes(p.iv.get(), p.iv.get() + p.ivLen), Bytes(32, 0x22));
  }
}

TEST_F(ModuleDevice, ModuleWithoutSecuredLinkTakesNoKey) {
  DevAPI_WBFMOCFPModule dev(&channel_, 132);
  Start(dev, A1(0x00, 1));
  EXPECT_EQ(channel_.feature()->m_supportCommKey, 0);
  const Bytes key(16, 0x5A);
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, key.data(), key.size()), VESK_RET_OK);
  // The start still fetches the IV with 0xB1, but the key call adds no 0xB5 and answers OK while
  // the link stays plain.
  EXPECT_EQ(channel_.Commands(), (std::vector<int>{0xA1, 0xB1}));
  EXPECT_EQ(channel_.activeCryptParam(), nullptr);
}

TEST_F(ModuleDevice, SignatureByTheTwoCallRule) {
  DevAPI_WBFMOH160FPModule dev(&channel_, 133);
  const Bytes data(32, 7), sig(64, 0x99);
  size_t len = 0;
  EXPECT_EQ(dev.signWithSM2(nullptr, nullptr, data.data(), data.size(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  // The size query also sends the command, so each of the three calls below needs its own reply.
  channel_.Reply(0x00, sig);
  ASSERT_EQ(dev.signWithSM2(nullptr, nullptr, data.data(), data.size(), nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 64u);
  // One byte less than the signature; the refusal leaves `len` at 63 and does not report the size
  // needed.
  uint8_t small[63];
  len = sizeof small;
  channel_.Reply(0x00, sig);
  EXPECT_EQ(dev.signWithSM2(nullptr, nullptr, data.data(), data.size(), small, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 63u);
  uint8_t full[80];
  // On success `len` goes from the capacity, 80, to the bytes written, 64.
  len = sizeof full;
  channel_.Reply(0x00, sig);
  ASSERT_EQ(dev.signWithSM2(nullptr, nullptr, data.data(), data.size(), full, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(full, full + len), sig);
  EXPECT_EQ(channel_.DataOf(0), data);
}

TEST_F(ModuleDevice, LoaderSwitchEraseAndPassThrough) {
  DevAPI_WBFMOCFPModulePure dev(&channel_);
  EXPECT_EQ(dev.toLoader(nullptr, nullptr, 0, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(channel_.Commands().empty());
  channel_.Reply(0x00);
  EXPECT_EQ(dev.toLoader(nullptr, nullptr, 0, 0, 1), VESK_RET_OK);
  EXPECT_EQ(channel_.DataOf(0), Bytes(std::begin(vesk_module_constants::loader_argument),
                                      std::end(vesk_module_constants::loader_argument)));
  channel_.Reply(0x00);
  EXPECT_EQ(dev.clearCOS(nullptr, nullptr), VESK_RET_OK);
  EXPECT_EQ(channel_.DataOf(1), Bytes(std::begin(vesk_module_constants::erase_block),
                                      std::end(vesk_module_constants::erase_block)));

  // The eighth byte counts what follows it: 1 for the lone command 0xA1 here, and 3 in the
  // expected answer for status 0xE2 plus two data bytes.
  const Bytes body = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
  uint8_t out[64];
  size_t len = sizeof out;
  EXPECT_EQ(dev.sendCommandEx(nullptr, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), body.data(), body.size(), out,
                              &len),
            VESK_RET_NOT_SUPPORTED);
  // A null length pointer gives the channel's error code here, not VESK_RET_ARGUMENTBAD, and
  // nothing is sent.
  EXPECT_EQ(dev.sendCommand(nullptr, nullptr, body.data(), body.size(), out, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(channel_.Commands().size(), 2u);
  channel_.Reply(0xE2, {1, 2});  // handed back as it came, status included
  ASSERT_EQ(dev.sendCommand(nullptr, nullptr, body.data(), body.size(), out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0xE2, 1, 2}));
  EXPECT_EQ(channel_.Commands().back(), 0xA1);
}

// The first parser object guards the module commands.
class WithoutParser : public DevAPI_WBFMOCFPModule {
 public:
  // The base constructor has to run first, since it would set up the parser that is dropped here.
  // The channel stays valid, so the errors below can't be blamed on it.
  explicit WithoutParser(BaseAPIEx_WBFKey* ch) : DevAPI_WBFMOCFPModule(ch, 132) { m_parser1.reset(); }
};

TEST_F(ModuleDevice, MissingParserObject) {
  WithoutParser dev(&channel_);
  size_t len = 0;
  const uint8_t d = 1;
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8, &info_), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(dev.signWithSM2(nullptr, nullptr, &d, 1, nullptr, &len), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(dev.initdevice(nullptr, nullptr, name_, sizeof name_), VESK_RET_PARSER_INVALID);
  // With a parser, a key before the link start answers OK, so the parser check must come ahead of
  // that shortcut.
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, &d, 1), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(dev.toLoader(nullptr, nullptr, 0, 0, 1), VESK_RET_PARSER_INVALID);
  EXPECT_TRUE(channel_.Commands().empty());
}

}  // namespace
