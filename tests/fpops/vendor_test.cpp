// Vendor commands and the FIDO tunnel against the simulated mouse, over the
// WBF and the HID channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FpOpsFixture.h"

namespace fpops {
namespace {

// Runs each TYPED_TEST below once for every type in Families. The base class depends on F, so
// fixture members are reached through `this->`.
template <typename F>
class Vendor : public FamilyTest<F> {};
TYPED_TEST_SUITE(Vendor, Families, FamilyNames);

// Gives 32 bytes counting up from the seed and wrapping at 256, so Hash(7) is 7 to 38.
// Neighbouring bytes differ, which makes a shifted or truncated copy show up in a comparison.
Bytes Hash(uint8_t seed) {
  Bytes h(32);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed + i);
  return h;
}

// What a backup of one template holds.
struct Backup {
  std::string name;
  Bytes hash;
  Bytes tmpl;
};

// Reads name, hash and template of one slot back through the getters. It uses EXPECT and not
// ASSERT because ASSERT can't return from a function that yields a value; after a failure the
// caller still gets a Backup, perhaps a partly filled one.
template <typename Fixture>
Backup Export(Fixture* t, uint64_t index) {
  Backup b;
  const _COSAPI_FPRecord rec = Index(index);
  char name[96] = {};
  // `len` goes in as the buffer's capacity and comes out as the length, so it is set again before
  // each call.
  size_t len = sizeof name;
  EXPECT_EQ(t->vesk_.getFingerName(t->dev(), nullptr, &rec, name, &len), VESK_RET_OK);
  b.name = name;
  b.hash.resize(32);
  len = b.hash.size();
  EXPECT_EQ(t->vesk_.getHash(t->dev(), nullptr, &rec, b.hash.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 32u);
  // First asks for the length with a null buffer, then reads with ample room. Both calls must
  // report the same length, and the buffer is cut to it so that later comparisons see the
  // template's bytes alone.
  len = 0;
  EXPECT_EQ(t->vesk_.getTemplate(t->dev(), nullptr, &rec, nullptr, &len), VESK_RET_OK);
  b.tmpl.resize(4096);
  size_t cap = b.tmpl.size();
  EXPECT_EQ(t->vesk_.getTemplate(t->dev(), nullptr, &rec, b.tmpl.data(), &cap), VESK_RET_OK);
  EXPECT_EQ(cap, len);
  b.tmpl.resize(cap);
  return b;
}

TYPED_TEST(Vendor, BackupRenameDeleteImportAndVerifyAgain) {
  // The 42 decides the template's content: the export must equal MakeTemplate(42), and Press(42)
  // must match it at the end.
  ASSERT_EQ(this->Enroll(5, 42, 3), VESK_RET_OK);
  const _COSAPI_FPRecord rec = Index(5);
  ASSERT_EQ(this->vesk_.setFingerName(this->dev(), nullptr, &rec, "left thumb"), VESK_RET_OK);
  const Bytes hash = Hash(7);
  ASSERT_EQ(this->vesk_.setHash(this->dev(), nullptr, &rec, hash.data(), hash.size()), VESK_RET_OK);
  // Rename; the module's field carries the name and zero fill.
  ASSERT_EQ(this->vesk_.setFingerName(this->dev(), nullptr, &rec, "A"), VESK_RET_OK);
  // One index byte and 96 name bytes. Since "left thumb" was set just before the shorter "A",
  // leftovers of the old name would break the comparison.
  Bytes field(97, 0);
  field[0] = 5;
  field[1] = 'A';
  EXPECT_EQ(this->sim_->CommandLog().back().data, field);

  const Backup b = Export(this, 5);
  EXPECT_EQ(b.name, "A");
  EXPECT_EQ(b.hash, hash);
  EXPECT_EQ(b.tmpl, fpsim::Simulator::MakeTemplate(42));

  ASSERT_EQ(this->fp_.deleteFP(this->dev(), nullptr, &rec, 1), VESK_RET_OK);
  EXPECT_TRUE(this->List().empty());
  // For an empty slot even the length query has to fail with the module's error, not succeed with
  // length 0.
  size_t len = 0;
  EXPECT_EQ(this->vesk_.getTemplate(this->dev(), nullptr, &rec, nullptr, &len),
            VESK_RET_DEV_FP_COMMON_ERROR);

  // Import into another slot: the template first (names and hashes need a
  // slot), then name and hash.
  const _COSAPI_FPRecord target = Index(12);
  ASSERT_EQ(this->vesk_.setTemplate(this->dev(), nullptr, &target, b.tmpl.data(), b.tmpl.size()),
            VESK_RET_OK);
  // The first payload byte is the slot the template was written to; it must be the new slot 12,
  // not the 5 it was exported from.
  EXPECT_EQ(this->sim_->CommandLog().back().data.front(), 12);
  ASSERT_EQ(this->vesk_.setFingerName(this->dev(), nullptr, &target, b.name.c_str()), VESK_RET_OK);
  ASSERT_EQ(this->vesk_.setHash(this->dev(), nullptr, &target, b.hash.data(), b.hash.size()),
            VESK_RET_OK);
  const Backup again = Export(this, 12);
  EXPECT_EQ(again.name, b.name);
  EXPECT_EQ(again.hash, b.hash);
  EXPECT_EQ(again.tmpl, b.tmpl);

  // Starts the search only; the result is collected by PollVerify after the press. The hit must
  // name slot 12, which proves the imported template works for matching and not just for reading
  // back.
  ASSERT_EQ(this->VerifyRange(10, 5), VESK_RET_OK);
  this->sim_->Lift();
  this->sim_->Press(42);
  uint64_t index = 0;
  ASSERT_EQ(this->PollVerify(&index), VESK_RET_OK);
  EXPECT_EQ(index, 12u);
}

TYPED_TEST(Vendor, SelfDataGoesOutWhole) {
  const Bytes self = Hash(0x40);
  ASSERT_EQ(this->vesk_.setSelfData(this->dev(), nullptr, self.data(), self.size()), VESK_RET_OK);
  EXPECT_EQ(this->sim_->SelfData(), self);
  // A wrong length and a null pointer give different errors. The log count of 1 below shows that
  // neither call reached the module.
  EXPECT_EQ(this->vesk_.setSelfData(this->dev(), nullptr, self.data(), 31), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(this->vesk_.setSelfData(this->dev(), nullptr, nullptr, 32), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(this->sim_->CommandLog().size(), 1u);
}

TYPED_TEST(Vendor, MultiFingerFlagRoundTrip) {
  // Starts at 9, a value neither getter call is expected to give, so an output left unwritten
  // would be noticed.
  uint8_t flag = 9;
  // A nonzero value other than 1 still means on: 2 goes out as 0x55 and reads back as 1, while 0
  // goes out as 0xFF.
  ASSERT_EQ(this->vesk_.setMultiFingerFlag(this->dev(), nullptr, 2), VESK_RET_OK);
  EXPECT_TRUE(this->sim_->MultiFinger());
  ASSERT_EQ(this->vesk_.getMultiFingerFlag(this->dev(), nullptr, &flag), VESK_RET_OK);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(this->vesk_.setMultiFingerFlag(this->dev(), nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(this->vesk_.getMultiFingerFlag(this->dev(), nullptr, &flag), VESK_RET_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(this->vesk_.getMultiFingerFlag(this->dev(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  // Entries 0 and 2 are the setters, 1 and 3 the getters. The getter with the null pointer must
  // add no fifth entry.
  const auto log = this->sim_->CommandLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].command, 0xA6);
  EXPECT_EQ(log[0].data, Bytes{0x55});
  EXPECT_EQ(log[2].data, Bytes{0xFF});
  EXPECT_EQ(log[3].command, 0xA5);
}

TYPED_TEST(Vendor, FidoTunnelCarriesBytesUnchanged) {
  Bytes command(100);
  // The values wrap after index 85 (85 * 3 = 255, then 86 * 3 = 258 becomes 2), so the pattern
  // also carries high bytes and zero through the tunnel.
  for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i * 3);
  Bytes reply(2048);
  size_t len = reply.size();
  ASSERT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), command.size(),
                                        reply.data(), &len),
            VESK_RET_OK);
  ASSERT_EQ(len, 100u);
  reply.resize(len);
  EXPECT_EQ(reply, command);
  EXPECT_EQ(this->sim_->CommandLog().back().command, 0x5F);
  EXPECT_EQ(this->sim_->CommandLog().back().data, command);

  // A null buffer asks for the length.
  len = 0;
  // The length query still sends the command to the module; it is one of the three log entries
  // counted at the end.
  ASSERT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), command.size(),
                                        nullptr, &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 100u);

  // A reply larger than the buffer is discarded; the length keeps the
  // caller's capacity and nothing is written.
  Bytes small(50, 0xEE);
  len = small.size();
  EXPECT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), command.size(),
                                        small.data(), &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 50u);
  EXPECT_EQ(small, Bytes(50, 0xEE));

  EXPECT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), 0, nullptr, &len),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, nullptr, 4, nullptr, &len),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), 4, nullptr, nullptr),
            VESK_RET_ARGUMENTBAD);
  // Three commands were sent: the full exchange, the length query and the one with the small
  // buffer. The three calls with bad arguments were stopped earlier.
  EXPECT_EQ(this->sim_->CommandLog().size(), 3u);
}

TYPED_TEST(Vendor, FidoTunnelStatusOfTheAuthenticator) {
  auto handler = std::make_shared<fpsim::ScriptedFidoHandler>();
  // Queues exactly one answer, two bytes with status 0x00, so the second command below finds the
  // queue empty.
  handler->Push(Bytes{0x01, 0x02}, 0x00);
  this->sim_->SetFidoHandler(handler);
  const Bytes command = {0x34, 0x12, 0x00, 0x00};
  Bytes reply(2048);
  size_t len = reply.size();
  ASSERT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), command.size(),
                                        reply.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 2u);
  // The first call left `len` at 2; without the reset the second call would start with that as its
  // capacity.
  len = reply.size();
  // Nothing queued: the handler answers 0xE2.
  EXPECT_EQ(this->vesk_.sendFidoCommand(this->dev(), nullptr, command.data(), command.size(),
                                        reply.data(), &len),
            VESK_RET_DEV_FP_COMMON_ERROR);
  // Both commands arrived, so the second error comes from the authenticator's status and not from
  // a check made before sending.
  EXPECT_EQ(handler->Received(), (std::vector<Bytes>{command, command}));
}

// One-byte index fields: an index above 255 must not reach the module,
// where its low byte would name another finger.
TYPED_TEST(Vendor, IndexAbove255IsRefusedBeforeSending) {
  // Slot 0x2C is filled on purpose: 300 is 0x12C, and cut to one byte it would hit this template.
  this->sim_->StoreTemplate(0x2C, 1);
  auto& v = this->vesk_;
  auto* dev = this->dev();
  const _COSAPI_FPRecord big = Index(300);  // low byte 0x2C
  const Bytes hash = Hash(1), tmpl = fpsim::Simulator::MakeTemplate(2);
  uint8_t buf[64];
  char name[96];
  // The capacity is valid, which leaves the index as the only reason for a refusal.
  size_t len = sizeof buf;
  EXPECT_EQ(v.setHash(dev, nullptr, &big, hash.data(), hash.size()), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.setTemplate(dev, nullptr, &big, tmpl.data(), tmpl.size()), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.setFingerName(dev, nullptr, &big, "x"), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.getHash(dev, nullptr, &big, buf, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.getTemplate(dev, nullptr, &big, buf, &len), VESK_RET_ARGUMENTBAD);
  len = sizeof name;
  EXPECT_EQ(v.getFingerName(dev, nullptr, &big, name, &len), VESK_RET_ARGUMENTBAD);

  // The other argument checks, also before sending.
  const _COSAPI_FPRecord ok = Index(0x2C);
  _COSAPI_FPRecord empty{};
  EXPECT_EQ(v.setHash(dev, nullptr, &ok, hash.data(), 31), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(v.setHash(dev, nullptr, &empty, hash.data(), 32), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.setTemplate(dev, nullptr, &ok, tmpl.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.setTemplate(dev, nullptr, &ok, nullptr, 4), VESK_RET_ARGUMENTBAD);
  // 0x10000 is one more than a 16-bit length can express.
  EXPECT_EQ(v.setTemplate(dev, nullptr, &ok, tmpl.data(), 0x10000), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(v.getTemplate(dev, nullptr, &ok, buf, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(v.setFingerName(dev, nullptr, nullptr, "x"), VESK_RET_ARGUMENTBAD);
  // 96 characters leave no room for the terminator in the 96-byte field; 95 is the longest name
  // accepted.
  EXPECT_EQ(v.setFingerName(dev, nullptr, &ok, std::string(96, 'n').c_str()),
            VESK_RET_DATA_LEN_ERROR);
  // Covers all the calls above at once: not one of them may have produced a command.
  EXPECT_TRUE(this->sim_->CommandLog().empty());
  const auto stored = this->sim_->Templates();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].name.empty());
}

TYPED_TEST(Vendor, FingerNameReadOnlyUpToItsTerminator) {
  this->sim_->StoreTemplate(6, 1);
  const _COSAPI_FPRecord rec = Index(6);
  const std::string longest(95, 'm');
  ASSERT_EQ(this->vesk_.setFingerName(this->dev(), nullptr, &rec, longest.c_str()), VESK_RET_OK);
  size_t len = 0;
  ASSERT_EQ(this->vesk_.getFingerName(this->dev(), nullptr, &rec, nullptr, &len), VESK_RET_OK);
  // The reported length counts the terminator: 95 characters and one zero byte. A capacity of 95
  // is therefore one short and must be refused with `len` unchanged.
  EXPECT_EQ(len, 96u);
  char name[96];
  len = 95;
  EXPECT_EQ(this->vesk_.getFingerName(this->dev(), nullptr, &rec, name, &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 95u);
  len = sizeof name;
  ASSERT_EQ(this->vesk_.getFingerName(this->dev(), nullptr, &rec, name, &len), VESK_RET_OK);
  EXPECT_EQ(std::string(name), longest);

  // A module-side name filling the whole field has no terminator in it:
  // its reply is refused rather than read on.
  Bytes body(97, 'z');
  body[0] = 6;
  CmdSet_SModule raw, reply;
  ASSERT_EQ(raw.compose(0x55, body.data(), body.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(this->SendRaw(raw, &reply), VESK_RET_OK);
  ASSERT_EQ(reply.status, 0x00);
  len = sizeof name;
  // Clears the name read earlier, so that a zero first byte afterwards proves the refused reply
  // was not copied out.
  std::memset(name, 0, sizeof name);
  EXPECT_EQ(this->vesk_.getFingerName(this->dev(), nullptr, &rec, name, &len),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(len, sizeof name);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(this->sim_->CommandLog().back().status, 0x00);  // the module did answer
}

}  // namespace
}  // namespace fpops
