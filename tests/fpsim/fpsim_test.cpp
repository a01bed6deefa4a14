// Self-tests of the simulated fingerprint mouse, driven by raw frames that
// the test builds itself (HostSide.cpp).
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "HostSide.h"
#include "fpsim_test_keys.h"
#include "support/TempFiles.h"
#include "support/fpsim/FpSim.h"
#include "vesk_module_constants.h"

namespace {

using hostside::Bytes;
using hostside::Link;
using hostside::Reply;

// Copies `n` bytes out of a constants array; the pointer carries no length, so each caller states
// it.
Bytes Const(const unsigned char* p, size_t n) { return Bytes(p, p + n); }
const Bytes kLinkPublic = Const(vesk_module_constants::link_public_key, 64);
const Bytes kSensorPublic = Const(vesk_module_constants::sensor_verify_public_key, 64);

// The simulator holds the test set's private keys; a vendor constants file
// has other public keys.
#define REQUIRE_TEST_KEYS()                                                     \
  if (vesk_module_constants::test_set[0] != 1) GTEST_SKIP() << "vendor constants"

using TempDirectory = vesktest::TempDir;

// Runs the link set-up the way a host does: 0xB1, then 0xB5 with a key that
// the openssl command line encrypted to `publicKey`.
// `Target`: a Simulator, or a hostside::Port.
template <typename Target>
Reply SetUpLink(Target& sim, const Bytes& publicKey, Link* link) {
  // 0xB1 has to come first: it creates the IV for the session, and a 0xB5 without one is refused
  // as a state error. The same IV ends up in `*link` beside the key.
  const Reply iv = hostside::Bulk(sim, 0xB1);
  // Hands the failed 0xB1 reply to the caller, whose checks on `ok` and `why` then show the step
  // that broke. `*link` stays untouched.
  if (!iv.ok || iv.data.size() != 16) return iv;
  TempDirectory dir;
  const Bytes key = fpsim::RandomBytes(16);
  const Bytes cipher = hostside::OpensslSm2Encrypt(publicKey, key, dir.path());
  // An SM2 ciphertext is a 64-byte point, a 32-byte digest and as many bytes as the plaintext: 64
  // + 32 + 16 = 112 for this key. Another size means that the openssl step failed, so nothing is
  // sent.
  if (cipher.size() != 112) return Reply{};
  const Reply r = hostside::Bulk(sim, 0xB5, cipher);
  // Filled in only once the module has accepted the key. After a refusal the caller's Link is as
  // it was before the call.
  if (r.ok && r.status == 0) *link = Link{key, iv.data};
  return r;
}

// Polls 0xF1 until a final state (not waiting, press or lift); returns the
// statuses seen.
template <typename Target>
std::vector<uint8_t> PollToEnd(Target& sim, Bytes* finalData, const Link& link = {}) {
  std::vector<uint8_t> seen;
  // The bound ends the loop when no final state comes. In that case the returned list holds the 50
  // statuses seen and `*finalData` is not written.
  for (int i = 0; i < 50; ++i) {
    // With the default empty link the poll goes out plain; with a link from SetUpLink it goes out
    // encrypted.
    const Reply r = hostside::Bulk(sim, 0xF1, {}, link);
    if (!r.ok) break;
    seen.push_back(r.status);
    // These five statuses mean that the operation goes on. Whatever is not listed here counts as
    // final, error statuses included, so a new intermediate status has to be added or polling
    // stops early.
    if (r.status != 0xE0 && r.status != 0xE4 && r.status != 0xEB && r.status != 0xE6 &&
        r.status != 0xE7) {
      // Overwrites what the caller had there, even with empty data, so a result left from an
      // earlier verification cannot be mistaken for a new one.
      if (finalData) *finalData = r.data;
      break;
    }
  }
  return seen;
}

// Compares the simulator's CRC with fixed answers and with the host side's separate
// implementation, so that a mistake in one of them cannot hide behind the same mistake in the
// other.
TEST(FpSimFrame, CrcAgreesWithKnownAnswerAndTableForm) {
  EXPECT_EQ(fpsim::Crc16Kermit(nullptr, 0), 0);
  const uint8_t b1 = 0xB1;
  EXPECT_EQ(fpsim::Crc16Kermit(&b1, 1), 0xA402);
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(fpsim::Crc16Kermit(check.data(), check.size()), 0x2189);  // KERMIT check value
  // 15 and 16 lie on both sides of a cipher block, and 300 is a length that no longer fits one
  // byte.
  for (size_t n : {1u, 2u, 15u, 16u, 300u}) {
    const Bytes d = fpsim::RandomBytes(n);
    EXPECT_EQ(fpsim::Crc16Kermit(d.data(), d.size()), hostside::Crc(d)) << n;
  }
}

// The simulator's private keys stay out of the shipped library.
TEST(FpSimKeys, ShippedLibraryHoldsNoPrivateKey) {
  // Binary mode, because the library's raw bytes are searched for the keys.
  std::ifstream f(VESK_FINGER_PATH, std::ios::binary);
  ASSERT_TRUE(f.good());
  const std::string lib((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // In an empty string the search below would find nothing and the test would pass without having
  // looked at anything.
  ASSERT_FALSE(lib.empty());
  for (const unsigned char* key :
       {fpsim_test_keys::link_private_key, fpsim_test_keys::sensor_sign_private_key}) {
    // The explicit length of 32 keeps zero bytes inside the key from ending the string early. What
    // is searched for is the key as one unbroken run of raw bytes.
    EXPECT_EQ(lib.find(std::string(reinterpret_cast<const char*>(key), 32)), std::string::npos);
  }
}

TEST(FpSimBulk, B1ReturnsFreshSixteenByteIv) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  // The whole packet, written out by hand. The 00 0B in the 7-byte packet header counts the 11
  // bytes that follow it, from 0xEF to the end. The last two are the CRC of the single body byte
  // 0xB1, high byte first: 0xA402, the value the CRC test expects.
  const Bytes request = {'K', 'D', 'R', 'B', 0xC0, 0x00, 0x0B, 0xEF, 0x01,
                         0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02};
  // Pins the host helper to the literal bytes, so that the exchanges below rest on a known frame
  // and not just on two sides that agree with each other.
  ASSERT_EQ(hostside::Packet(hostside::Frame(0xB1, {}, {})), request);
  const Reply a = hostside::Bulk(sim, 0xB1);
  ASSERT_TRUE(a.ok) << a.why;
  EXPECT_EQ(a.status, 0x00);
  EXPECT_FALSE(a.encrypted);
  ASSERT_EQ(a.data.size(), 16u);
  // The IV sent to the host has to be the one the simulator keeps, or both sides would encrypt
  // with different ones after 0xB5.
  EXPECT_EQ(a.data, sim.LinkIv());
  const Reply b = hostside::Bulk(sim, 0xB1);
  ASSERT_TRUE(b.ok);
  // A repeated request draws a new IV; two random 16-byte values are as good as certain to differ.
  EXPECT_NE(a.data, b.data);

  const auto log = sim.CommandLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command, 0xB1);
  EXPECT_FALSE(log[0].encrypted);
  EXPECT_TRUE(log[0].data.empty());
}

// A host may cut a packet wherever it likes, so the simulator has to collect writes until the
// length in the packet header is reached.
TEST(FpSimBulk, PacketSplitAcrossWritesIsReassembled) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  const Bytes packet = hostside::Packet(hostside::Frame(0xA1, {}, {}));
  // The packet has 18 bytes, 7 of header and 11 of frame, so it goes out as writes of 5, 5, 5 and
  // 3 bytes. The first cut falls inside the header itself.
  for (size_t i = 0; i < packet.size(); i += 5) {
    ASSERT_EQ(sim.Write(0x01, packet.data() + i, std::min<size_t>(5, packet.size() - i)), 0);
  }
  Bytes in;
  ASSERT_EQ(sim.Read(0x81, 102400, &in), 1);
  // Packet header, frame overhead, status byte and the 38 bytes of module information: 56 in all.
  // The overhead of 10 is 8 bytes before the body and 2 of CRC.
  EXPECT_EQ(in.size(), 7u + 10u + 1u + 38u);
}

// Walks one link through its life: key accepted, encrypted exchanges, a plain one in between, then
// a new 0xB1 that ends it. The log is read before that last step, so its indexes follow the order
// of the calls above it.
TEST(FpSimLink, OpensslCiphertextActivatesKeyAndFramesDecrypt) {
  REQUIRE_TEST_KEYS();
  fpsim::Simulator sim(fpsim::kBulkModule);
  Link link;
  const Reply set = SetUpLink(sim, kLinkPublic, &link);
  ASSERT_TRUE(set.ok) << set.why;
  ASSERT_EQ(set.status, 0x00);
  EXPECT_FALSE(set.encrypted);  // 0xB5 went plain, so does its answer
  EXPECT_TRUE(sim.LinkEncrypted());

  const Reply info = hostside::Bulk(sim, 0xA1, {}, link);
  ASSERT_TRUE(info.ok) << info.why;
  EXPECT_TRUE(info.encrypted);
  EXPECT_EQ(info.status, 0x00);
  EXPECT_EQ(info.data.size(), 38u);

  // A 16-byte body pads to 32 bytes; the simulator still reads it.
  const Bytes self = fpsim::RandomBytes(15);
  // The command byte and 15 data bytes make the 16-byte body. With no handler installed, 0x5F
  // answers with the data it was sent, which shows that padding was added and removed correctly in
  // both directions.
  const Reply fido = hostside::Bulk(sim, 0x5F, self, link);
  ASSERT_TRUE(fido.ok) << fido.why;
  EXPECT_EQ(fido.data, self);

  // Plain requests still get plain answers.
  const Reply plain = hostside::Bulk(sim, 0xB7);
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(plain.encrypted);

  const auto log = sim.CommandLog();
  // Entry 0 is the 0xB1 sent by SetUpLink, so the key is entry 1 and the first encrypted command
  // entry 2.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].command, 0xB5);
  EXPECT_EQ(log[1].data.size(), 112u);
  EXPECT_EQ(log[2].command, 0xA1);
  EXPECT_TRUE(log[2].encrypted);

  // A new 0xB1 starts a new session: encrypted frames are refused until 0xB5.
  ASSERT_TRUE(hostside::Bulk(sim, 0xB1).ok);
  EXPECT_FALSE(sim.LinkEncrypted());
  // Still encrypted with the old key and IV. The module answers with a status and does not go
  // silent, so a host can tell a lost session from a dead device.
  const Reply stale = hostside::Bulk(sim, 0xA1, {}, link);
  ASSERT_TRUE(stale.ok);
  EXPECT_EQ(stale.status, fpsim::status::kStateInvalid);
}

TEST(FpSimLink, KeyForTheSensorKeyIsRefused) {
  REQUIRE_TEST_KEYS();
  // If both constants were the same key, the refusal below could not be told from any other
  // failure.
  ASSERT_NE(kLinkPublic, kSensorPublic);
  fpsim::Simulator sim(fpsim::kBulkModule);
  Link link;
  const Reply set = SetUpLink(sim, kSensorPublic, &link);
  ASSERT_TRUE(set.ok) << set.why;
  // The ciphertext has the right size but was made for the other key pair, so 0xB5 gets as far as
  // an answer with a failure status, and the link stays plain.
  EXPECT_EQ(set.status, fpsim::status::kFailed);
  EXPECT_FALSE(sim.LinkEncrypted());
}

TEST(FpSimLink, B5BeforeB1IsAStateError) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  // 112 bytes is the length of a proper key message, so the refusal comes from the missing 0xB1
  // and not from the size of the data.
  const Reply r = hostside::Bulk(sim, 0xB5, Bytes(112, 1));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, fpsim::status::kStateInvalid);
}

// The 32-byte challenge is signed as the digest itself, which is why the check uses
// Sm2VerifyDigest on the challenge. The second check shows that a signature made here does not
// pass under the link key.
TEST(FpSimLink, SignatureVerifiesWithSensorKeyOnly) {
  REQUIRE_TEST_KEYS();
  fpsim::Simulator sim(fpsim::kBulkModule);
  const Bytes challenge = fpsim::RandomBytes(32);
  const Reply r = hostside::Bulk(sim, 0xB4, challenge);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.status, 0x00);
  ASSERT_EQ(r.data.size(), 64u);
  EXPECT_TRUE(hostside::Sm2VerifyDigest(kSensorPublic, challenge, r.data));
  EXPECT_FALSE(hostside::Sm2VerifyDigest(kLinkPublic, challenge, r.data));
}

TEST(FpSimDevice, InformationCommands) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  fpsim::ModuleInfo info;
  info.version = {0x04, 0x01, 0x00, 0x07};
  info.capacity = 20;
  info.counts = 9;
  info.customer = 0x1234;
  // Longer than the 127 bytes that 0xA9 returns further down, so this also covers a description
  // that has to be cut.
  info.description = std::string(200, 'd');
  sim.SetInfo(info);
  const Reply a1 = hostside::Bulk(sim, 0xA1);
  ASSERT_EQ(a1.data.size(), 38u);
  EXPECT_EQ(Bytes(a1.data.begin(), a1.data.begin() + 6), (Bytes{0x04, 0x01, 0x00, 0x07, 20, 0x01}));
  EXPECT_EQ(a1.data[6 + 22], '0');
  EXPECT_EQ(hostside::Bulk(sim, 0xB7).data, Bytes{9});
  const Reply a7 = hostside::Bulk(sim, 0xA7);
  ASSERT_EQ(a7.data.size(), 64u);
  // The customer number travels high byte first: 0x1234 arrives as 0x12, 0x34.
  EXPECT_EQ(a7.data[0], 0x12);
  EXPECT_EQ(a7.data[1], 0x34);
  EXPECT_EQ(hostside::Bulk(sim, 0xA9).data.size(), 127u);

  sim.SetInfo(fpsim::ModuleInfo::WithoutSecuredLink());
  // The preset without a secured link shows in the fourth version byte. `at` throws on a short
  // reply, where an index would read past its end.
  EXPECT_EQ(hostside::Bulk(sim, 0xA1).data.at(3), 0x01);
}

// One row of the table below: a command with its data, and the status that its reply must carry.
// `name` labels a failure.
struct CommandCase {
  const char* name;
  uint8_t cmd;
  Bytes data;
  uint8_t status;
};

TEST(FpSimDevice, CommandsCheckTheirData) {
  const Bytes loaderArg = Const(vesk_module_constants::loader_argument, 4);
  const Bytes erase = Const(vesk_module_constants::erase_block, 128);
  Bytes wrongErase = erase;
  // One flipped bit in the very last byte: a comparison that stopped before the end of the block
  // would still accept it.
  wrongErase[127] ^= 1;
  const CommandCase cases[] = {
      {"loader argument", 0xFD, loaderArg, 0x00},
      {"wrong loader argument", 0xFD, Bytes{0, 0, 0, 0}, 0xFC},
      {"erase block", 0xFE, erase, 0x00},
      {"wrong erase block", 0xFE, wrongErase, 0xFC},
      {"MOH80 block is not ours", 0xFE, Const(vesk_module_constants::erase_block_moh80, 128), 0xFC},
      {"SM4 self-test", 0xFE, Bytes{0x02}, 0x00},
      {"validity check", 0x08, {}, 0x00},
      {"self data of 31 bytes", 0x50, Bytes(31, 1), 0xFC},
      {"self data", 0x50, Bytes(32, 1), 0x00},
      {"enrol index outside store", 0x31, Bytes{0x01, 0x00, 3, 0, 0}, 0xE9},
      {"enrol short data", 0x31, Bytes{0x00, 0x01}, 0xFC},
      {"multi-finger bad value", 0xA6, Bytes{0x01}, 0xFC},
      {"hash of empty slot", 0x54, Bytes{3}, 0xE2},
      {"unknown command", 0x77, {}, 0xFC},
  };
  // A new simulator for each row, so that a loader request or an erase in one row cannot change
  // the answer of the next.
  for (const auto& c : cases) {
    fpsim::Simulator sim(fpsim::kBulkModule);
    const Reply r = hostside::Bulk(sim, c.cmd, c.data);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.why;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  // The rows above check just the status. Here one simulator takes both commands, and its flags
  // show that they also had their effect.
  fpsim::Simulator sim(fpsim::kBulkModule);
  hostside::Bulk(sim, 0xFD, loaderArg);
  hostside::Bulk(sim, 0xFE, erase);
  EXPECT_TRUE(sim.LoaderRequested());
  EXPECT_TRUE(sim.FirmwareErased());
  EXPECT_EQ(hostside::Bulk(sim, 0xFE, Bytes{0x00}).data.size(), 64u);  // SM2 self-test
}

// Each 0xF1 poll takes one queued event and reports what came of it, so the expected lists can be
// read off the calls that queue the events. Press queues two of them, a touch and a lift; Touch,
// Lift and BadImage queue one each.
TEST(FpSimFinger, EnrolmentAndVerificationRunToFinalStates) {
  REQUIRE_TEST_KEYS();
  fpsim::Simulator sim(fpsim::kBulkModule);
  Link link;
  ASSERT_EQ(SetUpLink(sim, kLinkPublic, &link).status, 0x00);

  // Enrol finger 7 into index 2 with three presses: 00 02 03 00 00.
  Reply start = hostside::Bulk(sim, 0x31, {0x00, 0x02, 0x03, 0x00, 0x00}, link);
  ASSERT_TRUE(start.ok);
  ASSERT_EQ(start.status, 0x00);
  EXPECT_EQ(hostside::Bulk(sim, 0xF1, {}, link).status, 0xE0);  // nothing on the sensor
  sim.Press(7);
  sim.BadImage();
  sim.Touch(7);
  sim.Touch(7);  // still on: lift first
  sim.Lift();
  sim.Touch(7);
  const std::vector<uint8_t> enrol = PollToEnd(sim, nullptr, link);
  // Seven events, seven polls: first touch taken (E4), lift (E0), bad image (E6), second touch
  // taken (E4), touch without a lift (EB), lift (E0), third touch (00). The bad image and the
  // repeated touch do not count towards the three presses.
  EXPECT_EQ(enrol, (std::vector<uint8_t>{0xE4, 0xE0, 0xE6, 0xE4, 0xEB, 0xE0, 0x00}));
  // The final state repeats until a new operation starts.
  EXPECT_EQ(hostside::Bulk(sim, 0xF1, {}, link).status, 0x00);

  const Reply list = hostside::Bulk(sim, 0x1F, {}, link);
  ASSERT_EQ(list.data.size(), 32u);
  // The list is a bit map, 32 bytes for 256 indexes. Index 2 is bit 2 of the first byte: 1 << 2 =
  // 0x04.
  EXPECT_EQ(list.data[0], 0x04);
  ASSERT_EQ(sim.Templates().size(), 1u);
  EXPECT_EQ(sim.Templates()[0].finger, 7u);

  // Matching verification over the range 0..9; the finger is still on from
  // the last press and must be lifted first.
  sim.SetMatchValue(0x64);
  ASSERT_EQ(hostside::Bulk(sim, 0x50, Bytes(32, 0x5A), link).status, 0x00);
  // Start index and number of slots, two bytes each, high byte first: from 0, ten slots.
  ASSERT_EQ(hostside::Bulk(sim, 0x32, {0x00, 0x00, 0x00, 0x0A}, link).status, 0x00);
  // The touch that finished the enrolment is still in force, because starting a new operation does
  // not lift the finger.
  EXPECT_EQ(hostside::Bulk(sim, 0xF1, {}, link).status, 0xEB);
  sim.Lift();
  sim.Touch(7);
  Bytes result;
  EXPECT_EQ(PollToEnd(sim, &result, link), (std::vector<uint8_t>{0xE0, 0x00}));
  // Index and match value, two bytes each, high byte first: slot 2, and the 0x64 set above.
  EXPECT_EQ(result, (Bytes{0x00, 0x02, 0x00, 0x64}));
  EXPECT_EQ(sim.SelfData(), Bytes(32, 0x5A));

  // Non-matching verification over the index set {2}.
  ASSERT_EQ(hostside::Bulk(sim, 0x33, {0x02}, link).status, 0x00);
  // Finger 7 is still down from the match. Its lift gives the E0 in the expected list and lets the
  // next touch count.
  sim.Lift();
  sim.WrongFinger();
  EXPECT_EQ(PollToEnd(sim, &result, link), (std::vector<uint8_t>{0xE0, 0xE2}));
  // `result` held four bytes from the match before; that it is empty now shows that a failed match
  // carries no data.
  EXPECT_TRUE(result.empty());

  // Every one of these went encrypted.
  for (const auto& e : sim.CommandLog()) {
    if (e.command == 0xF1) {
      EXPECT_TRUE(e.encrypted);
    }
  }
}

TEST(FpSimFinger, AbortTimeOutAndInjectedStatus) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  sim.StoreTemplate(1, 5);
  ASSERT_EQ(hostside::Bulk(sim, 0x32, {0x00, 0x01, 0x00, 0x01}).status, 0x00);
  // An injected status uses up one poll and leaves the operation running: the poll after it
  // already reports the NoTouch event. The abort by 0xF2 is what ends the operation, and from then
  // on 0xF1 answers E3.
  sim.InjectStatus(0xEC);
  sim.NoTouch();
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0xEC);
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0xE7);
  EXPECT_EQ(hostside::Bulk(sim, 0xF2).status, 0x00);
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0xE3);

  ASSERT_EQ(hostside::Bulk(sim, 0x31, {0x00, 0x03, 0x00, 0x00, 0x00}).status, 0x00);
  sim.TimeOut();
  EXPECT_EQ(PollToEnd(sim, nullptr), (std::vector<uint8_t>{0xEA}));
  // The one template is the one stored at the start; an enrolment that timed out leaves nothing
  // behind.
  EXPECT_EQ(sim.Templates().size(), 1u);
}

// A module's captures differ from one enrolment to the next: a finger
// enrolled twice gives two templates (so two feature hashes), each of
// which matches that finger.
TEST(FpSimFinger, EachEnrolmentOfAFingerMakesATemplateOfItsOwn) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  // One press finishes each enrolment at its touch, and the lift stays queued. In the second round
  // PollToEnd therefore meets that lift first and goes on past it, which is why only the last
  // status is compared.
  for (uint8_t index : {2, 3}) {
    ASSERT_EQ(hostside::Bulk(sim, 0x31, {0x00, index, 0x01, 0x00, 0x00}).status, 0x00);
    sim.Press(7);
    ASSERT_EQ(PollToEnd(sim, nullptr).back(), 0x00);
  }
  const Bytes first = hostside::Bulk(sim, 0x52, {2}).data;
  const Bytes second = hostside::Bulk(sim, 0x52, {3}).data;
  EXPECT_EQ(first, fpsim::Simulator::MakeTemplate(7));
  // The last argument tells captures of one finger apart; the second enrolment has to match number
  // 1, while the first matches the defaults.
  EXPECT_EQ(second, fpsim::Simulator::MakeTemplate(7, 256, 1));
  EXPECT_NE(first, second);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 9), Bytes(second.begin(), second.begin() + 9));  // one identity
  for (uint8_t index : {2, 3}) {
    // The set names a single slot, so a match shows that this very template fits the finger; the
    // index in the result confirms it.
    ASSERT_EQ(hostside::Bulk(sim, 0x33, {index}).status, 0x00);
    sim.Press(7);
    Bytes result;
    EXPECT_EQ(PollToEnd(sim, &result).back(), 0x00) << int{index};
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[1], index);
  }
}

// Moves a template from one simulator to another through host commands. The second one has not
// seen finger 42 before, so its match can only come from the imported bytes.
TEST(FpSimVendor, TemplateExportedAndImportedElsewhereMatches) {
  fpsim::Simulator a(fpsim::kBulkModule);
  a.StoreTemplate(4, 42);
  Bytes name = {'A'};
  // The name field has a fixed 96 bytes, filled up with zeros; with the index in front the command
  // carries 97.
  name.resize(96, 0);
  name.insert(name.begin(), 4);
  ASSERT_EQ(hostside::Bulk(a, 0x55, name).status, 0x00);
  Bytes hash = fpsim::RandomBytes(32);
  hash.insert(hash.begin(), 4);
  ASSERT_EQ(hostside::Bulk(a, 0x53, hash).status, 0x00);
  // The name comes back up to its first zero byte, that byte included, and not with the full 96
  // bytes of padding.
  EXPECT_EQ(hostside::Bulk(a, 0x56, {4}).data, (Bytes{'A', 0}));
  // The index in front belongs to the request alone; the reply is the bare 32-byte hash.
  EXPECT_EQ(hostside::Bulk(a, 0x54, {4}).data, Bytes(hash.begin() + 1, hash.end()));
  const Reply exported = hostside::Bulk(a, 0x52, {4});
  ASSERT_EQ(exported.status, 0x00);
  ASSERT_FALSE(exported.data.empty());

  fpsim::Simulator b(fpsim::kBulkModule);
  Bytes import = exported.data;
  import.insert(import.begin(), 9);
  ASSERT_EQ(hostside::Bulk(b, 0x51, import).status, 0x00);
  ASSERT_EQ(hostside::Bulk(b, 0x33, {9}).status, 0x00);
  b.Touch(42);
  Bytes result;
  EXPECT_EQ(PollToEnd(b, &result).back(), 0x00);
  EXPECT_EQ(result[1], 9);

  // Deletes: one, then all.
  b.StoreTemplate(10, 1);
  // Start index 9, one slot. The template in the neighbouring slot 10 has to survive, which the
  // count in the next check shows.
  ASSERT_EQ(hostside::Bulk(b, 0x0C, {0x00, 0x09, 0x00, 0x01}).status, 0x00);
  ASSERT_EQ(b.Templates().size(), 1u);
  ASSERT_EQ(hostside::Bulk(b, 0x0D).status, 0x00);
  EXPECT_TRUE(b.Templates().empty());
}

TEST(FpSimVendor, MultiFingerFlagImagesAndFidoHandlers) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  // 0xFF is what a new simulator reports before 0xA6 has set the flag.
  EXPECT_EQ(hostside::Bulk(sim, 0xA5).data, Bytes{0xFF});
  ASSERT_EQ(hostside::Bulk(sim, 0xA6, {0x55}).status, 0x00);
  EXPECT_EQ(hostside::Bulk(sim, 0xA5).data, Bytes{0x55});
  EXPECT_TRUE(sim.MultiFinger());

  sim.SetImage(1, Bytes(1000, 0x33));
  EXPECT_EQ(hostside::Bulk(sim, 0x44).data, Bytes(1000, 0x33));
  // SetImage(1, ...) changed the image that 0x44 reads. 0x43 reads another one, still at its
  // default of 96 by 96 one-byte pixels.
  EXPECT_EQ(hostside::Bulk(sim, 0x43).data.size(), 96u * 96u);

  // Shared with the simulator, so the test can still look at what the handler received after
  // handing it over.
  auto scripted = std::make_shared<fpsim::ScriptedFidoHandler>();
  scripted->Push(Bytes{0x01, 0x02}, 0x00);
  sim.SetFidoHandler(scripted);
  const Bytes uafCommand(300, 0x3C);
  const Reply first = hostside::Bulk(sim, 0x5F, uafCommand);
  EXPECT_EQ(first.status, 0x00);
  EXPECT_EQ(first.data, (Bytes{0x01, 0x02}));
  EXPECT_EQ(hostside::Bulk(sim, 0x5F, {0x01}).status, 0xE2);  // script ran out
  // The command that found the script empty is recorded too, so the list shows what was sent and
  // not just what was answered.
  ASSERT_EQ(scripted->Received().size(), 2u);
  EXPECT_EQ(scripted->Received()[0], uafCommand);
}

TEST(FpSimFaults, EachFaultHitsTheNextExchange) {
  // A fault together with what the host sees of it: a reason from Bulk() when no valid frame
  // arrives, or an empty reason and a status when one does, as with busy.
  struct Case {
    const char* name;
    fpsim::Fault fault;
    const char* expectWhy;  // reason Bulk() gives, or "" for a good frame
    uint8_t status;
  };
  const Case cases[] = {
      {"bad CRC", fpsim::Fault::kBadCrc, "CRC", 0},
      {"wrong prefix", fpsim::Fault::kWrongPrefix, "prefix", 0},
      {"short reply", fpsim::Fault::kShortReply, "packet length", 0},
      {"busy", fpsim::Fault::kBusy, "", 0xFF},
      {"write error", fpsim::Fault::kWriteError, "write", 0},
      {"read error", fpsim::Fault::kReadError, "read", 0},
      {"no reply", fpsim::Fault::kNoReply, "read", 0},
  };
  for (const Case& c : cases) {
    fpsim::Simulator sim(fpsim::kBulkModule);
    // One occurrence, with -7 as the transfer result for the faults that make a transfer fail.
    sim.AddFault(c.fault, 1, -7);
    const Reply r = hostside::Bulk(sim, 0xA1);
    EXPECT_EQ(r.why, c.expectWhy) << c.name;
    if (r.ok) {
      EXPECT_EQ(r.status, c.status) << c.name;
    }
    // A clean second exchange also shows that the fault left no half-read reply or half-written
    // request behind to upset the next one.
    const Reply after = hostside::Bulk(sim, 0xA1);  // one-shot
    EXPECT_TRUE(after.ok) << c.name << ": " << after.why;
    EXPECT_EQ(after.status, 0x00) << c.name;
  }
  fpsim::Simulator sim(fpsim::kBulkModule);
  sim.AddFault(fpsim::Fault::kWriteError, 1, -7);
  const Bytes p = hostside::Packet(hostside::Frame(0xA1, {}, {}));
  // The code given to AddFault reaches the caller of Write unchanged, so a test can choose the
  // transfer error a host has to handle.
  EXPECT_EQ(sim.Write(0x01, p.data(), p.size()), -7);
}

// Armed, the silence begins after the poll that reads a match: that one
// and everything before it are answered, the given number of commands
// after it are not, and the mouse answers again after them. A verification
// that matches nothing leaves it armed; clear-faults disarms it.
TEST(FpSimFaults, SilentAfterMatchBeginsAfterTheMatchingPoll) {
  // Both rounds take the same steps except for ClearFaults, so a difference in the answers can
  // only come from the armed silence.
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "disarmed" : "armed");
    fpsim::Simulator sim(fpsim::kBulkModule);
    sim.StoreTemplate(1, 5);
    EXPECT_EQ(sim.Control("silent-after-match 2"), "ok");
    // A refused line changes nothing: the count of 2 from the line before still holds in the armed
    // round.
    EXPECT_EQ(sim.Control("silent-after-match 0"), "error silent-after-match count");
    ASSERT_EQ(hostside::Bulk(sim, 0x32, {0x00, 0x01, 0x00, 0x01}).status, 0x00);
    sim.WrongFinger();
    EXPECT_EQ(PollToEnd(sim, nullptr).back(), 0xE2);  // no match: still armed
    // The wrong finger is still down, and without this lift the touch of finger 5 would not be
    // taken.
    sim.Lift();
    if (cleared) sim.ClearFaults();
    ASSERT_EQ(hostside::Bulk(sim, 0x32, {0x00, 0x01, 0x00, 0x01}).status, 0x00);
    sim.Touch(5);
    EXPECT_EQ(PollToEnd(sim, nullptr).back(), 0x00);  // the match is answered
    for (int i = 0; i < 2; ++i) {
      const Reply silent = hostside::Bulk(sim, 0xA1);
      // Armed, both commands stay unanswered; disarmed, both are answered. The exchange after the
      // loop is the third and is answered in both rounds.
      EXPECT_EQ(silent.ok, cleared) << i << ": " << silent.why;
    }
    EXPECT_TRUE(hostside::Bulk(sim, 0xA1).ok);
  }
}

TEST(FpSimFaults, MalformedRequestsAreRefusedAndLogged) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  Bytes frame = hostside::Frame(0xA1, {}, {});
  // The last two bytes of a frame are its CRC, so this spoils the checksum and leaves the body as
  // it was.
  frame.back() ^= 1;
  Bytes p = hostside::Packet(frame);
  ASSERT_EQ(sim.Write(0x01, p.data(), p.size()), 0);
  Bytes in;
  ASSERT_EQ(sim.Read(0x81, 102400, &in), 1);
  // Skips the 7-byte packet header and the 8 frame bytes before the body; the first body byte of a
  // reply is the status.
  EXPECT_EQ(in[7 + 8], fpsim::status::kBadCommand);
  EXPECT_EQ(sim.CommandLog().back().note, "bad CRC");

  // An encrypted frame before any key.
  const Reply r = hostside::Bulk(sim, 0xA1, {}, Link{Bytes(16, 1), Bytes(16, 2)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, fpsim::status::kStateInvalid);
}

// Exercises the report transport: messages cut into reports, the extra report after each answer,
// and the size rule for reads. Read returns 1 when it delivers something and 0 when nothing is
// waiting.
TEST(FpSimHid, ReportsBothWaysWithTrailingReport) {
  fpsim::Simulator sim(fpsim::kHidModule);
  // 3 is the USB class code for HID.
  EXPECT_EQ(sim.Spec().interfaceClass, 3);
  const Reply iv = hostside::Hid(sim, 0xB1);
  ASSERT_TRUE(iv.ok) << iv.why;
  EXPECT_EQ(iv.data.size(), 16u);
  Bytes nothing;
  EXPECT_EQ(sim.Read(0x81, 64, &nothing), 0);  // trailing report already read

  // A tunnel message spanning several reports each way (57 + 59 + ...).
  const Bytes big = fpsim::RandomBytes(57 + 59 + 1);
  const Reply echo = hostside::Hid(sim, 0x5F, big);
  ASSERT_TRUE(echo.ok) << echo.why;
  EXPECT_EQ(echo.data, big);

  // Without the trailing report nothing is left to read.
  sim.SetTrailingReport(false);
  // The last argument tells the helper not to wait for a trailing report; the read after it then
  // checks that none was queued.
  ASSERT_FALSE(hostside::HidExchange(sim, hostside::Frame(0xB7, {}, {}), false).empty());
  EXPECT_EQ(sim.Read(0x81, 64, &nothing), 0);

  // A report read asking for less than a report overflows.
  const auto reps = hostside::Reports(hostside::Frame(0xB7, {}, {}));
  ASSERT_EQ(sim.Write(0x01, reps[0].data(), reps[0].size()), 0);
  // -8 is LIBUSB_ERROR_OVERFLOW, the result libusb gives when a device sends more than the buffer
  // asked for.
  EXPECT_EQ(sim.Read(0x81, 32, &nothing), -8);
}

TEST(FpSimHid, LinkAndEnrolmentOverReports) {
  REQUIRE_TEST_KEYS();
  fpsim::Simulator sim(fpsim::kHidModule);
  const Reply iv = hostside::Hid(sim, 0xB1);
  ASSERT_TRUE(iv.ok);
  // The steps of SetUpLink once more, since that helper talks through Bulk and this module needs
  // Hid.
  TempDirectory dir;
  const Bytes key = fpsim::RandomBytes(16);
  const Bytes cipher = hostside::OpensslSm2Encrypt(kLinkPublic, key, dir.path());
  ASSERT_EQ(cipher.size(), 112u);
  ASSERT_EQ(hostside::Hid(sim, 0xB5, cipher).status, 0x00);
  const Link link{key, iv.data};
  ASSERT_EQ(hostside::Hid(sim, 0x31, {0x00, 0x00, 0x01, 0x00, 0x00}, link).status, 0x00);
  sim.Touch(3);
  // One touch completes an enrolment of one press, so a single poll reaches the final state.
  const Reply done = hostside::Hid(sim, 0xF1, {}, link);
  ASSERT_TRUE(done.ok) << done.why;
  EXPECT_TRUE(done.encrypted);
  EXPECT_EQ(done.status, 0x00);
}

// In this mode the module takes bare APDUs without the command frame. After the four header bytes
// and a zero byte comes the data length, low byte first: 03 00 announces three bytes. Two more
// bytes may follow the data.
TEST(FpSimLoader, LittleEndianApduRecordsAnswered9000) {
  fpsim::Simulator sim(fpsim::kHidLoader);
  struct Case {
    Bytes apdu;
    Bytes sw;
  };
  // The last two rows are refused with 67 00, the ISO 7816 status for a wrong length: one
  // announces five bytes but brings two, the other ends inside the header.
  const Case cases[] = {
      {{0x80, 0xD0, 0x00, 0x00}, {0x90, 0x00}},
      {{0x80, 0xD0, 0x00, 0x01, 0x00, 0x03, 0x00, 1, 2, 3}, {0x90, 0x00}},
      {{0x80, 0xD0, 0x00, 0x01, 0x00, 0x03, 0x00, 1, 2, 3, 0x00, 0x00}, {0x90, 0x00}},
      {{0x80, 0xD0, 0x00, 0x01, 0x00, 0x05, 0x00, 1, 2}, {0x67, 0x00}},
      {{0x80, 0xD0}, {0x67, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostside::HidExchange(sim, c.apdu), c.sw);
  }
  // A record over several reports.
  Bytes big = {0x80, 0xD0, 0x00, 0x02, 0x00, 0x00, 0x01};
  // 00 01 read low byte first is 256, to which the seven bytes before the data are added.
  big.resize(7 + 256, 0xAB);
  EXPECT_EQ(hostside::HidExchange(sim, big), (Bytes{0x90, 0x00}));
  const auto records = sim.LoaderRecords();
  // The three accepted rows and the large record; refused APDUs are not kept.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back(), big);
}

TEST(FpSimControl, LinesDriveTheSimulator) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  EXPECT_EQ(sim.Control("ping"), "ok");
  EXPECT_EQ(sim.Control("press 3"), "ok");
  // One press is two events, the touch and the lift.
  EXPECT_EQ(sim.Control("events"), "ok 2");
  EXPECT_EQ(sim.Control("touch x"), "error finger id");
  EXPECT_EQ(sim.Control("fault crc 2"), "ok");
  // Refusing this line leaves the two CRC faults of the line before in place, which the exchange
  // below then runs into.
  EXPECT_EQ(sim.Control("fault crc 0"), "error fault arguments");
  EXPECT_EQ(sim.Control("fault bogus"), "error unknown fault");
  EXPECT_EQ(sim.Control("store 5 11"), "ok");
  EXPECT_EQ(sim.Control("templates"), "ok 5:11");
  EXPECT_EQ(sim.Control("frobnicate"), "error unknown command");
  EXPECT_EQ(hostside::Bulk(sim, 0xA1).why, "CRC");
  // The exchange appears in the log although its reply was spoiled on the way out: the fault
  // touches the answer and not how the command was handled.
  EXPECT_EQ(sim.Control("log"), "ok a1/p/0/00");

  bool plugged = true;
  // The handler gets false for unplug and true for plug. It refers to a local variable, so it must
  // not be called after this test returns.
  sim.SetPlugHandler([&](bool in) { plugged = in; });
  EXPECT_EQ(sim.Control("unplug"), "ok");
  EXPECT_FALSE(plugged);
  EXPECT_EQ(sim.Control("plug"), "ok");
  EXPECT_TRUE(plugged);
}

TEST(FpSimControl, SocketDrivesAFingerEventFromAnotherProcess) {
  TempDirectory dir;
  const std::string socketPath = dir.path() + "/ctl.sock";
  // Set before the simulator starts listening, and inherited by the fpsim_ctl processes started
  // below, so both sides take the path from the same place.
  ASSERT_EQ(setenv("FPSIM_CONTROL_SOCKET", socketPath.c_str(), 1), 0);
  fpsim::Simulator sim(fpsim::kBulkModule);
  ASSERT_TRUE(sim.StartControlFromEnv());

  ASSERT_EQ(hostside::Bulk(sim, 0x31, {0x00, 0x01, 0x01, 0x00, 0x00}).status, 0x00);
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0xE0);
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "press", "21"}), 0);
  // fpsim_ctl exits with 1 when the answer does not start with "ok", so the refusal has travelled
  // back through the socket.
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "nonsense"}), 1);
  // The touch sent by the other process is the next event in the queue, and one press completes
  // this enrolment.
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0x00);
  ASSERT_EQ(sim.Templates().size(), 1u);
  EXPECT_EQ(sim.Templates()[0].finger, 21u);

  sim.StopControl();
  // With the listener gone, SendControl reports the failure as an answer that starts with "error";
  // `rfind` at position 0 checks for just that prefix.
  EXPECT_EQ(fpsim::SendControl(socketPath, "ping", 100).rfind("error", 0), 0u);
  // The environment belongs to the whole test process and would otherwise carry over into later
  // tests.
  unsetenv("FPSIM_CONTROL_SOCKET");
}

// A store kept in a file meets the next process as a module's flash would:
// what the host enrolled, named and deleted, byte for byte.
TEST(FpSimStore, AFileKeepsTheStoreAcrossSimulators) {
  TempDirectory dir;
  const std::string file = dir.path() + "/store";
  std::vector<fpsim::Template> before;
  {
    // Lives in a block of its own, so that it is gone before the second simulator opens the file,
    // as with two processes that run one after the other.
    fpsim::Simulator sim(fpsim::kBulkModule);
    ASSERT_TRUE(sim.KeepStoreIn(file));
    EXPECT_EQ(sim.Control("store 56 9 pubReg56"), "ok");
    EXPECT_EQ(sim.Control("store 10 7"), "ok");
    sim.StoreTemplate(11, 8);
    // The host deletes slot 11 (0x0C from 11, one slot).
    ASSERT_EQ(hostside::Bulk(sim, 0x0C, {0x00, 0x0B, 0x00, 0x01}).status, 0x00);
    before = sim.Templates();
  }
  ASSERT_EQ(before.size(), 2u);
  fpsim::Simulator next(fpsim::kBulkModule);
  // Nothing is loaded until KeepStoreIn is called, so what appears after it comes from the file.
  EXPECT_TRUE(next.Templates().empty());
  ASSERT_TRUE(next.KeepStoreIn(file));
  const auto after = next.Templates();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].index, before[i].index);
    EXPECT_EQ(after[i].finger, before[i].finger);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].hash, before[i].hash);
    EXPECT_EQ(after[i].data, before[i].data);
  }
  // The list is ordered by index and not by the time of storing: 56 was stored first but comes
  // after 10.
  EXPECT_EQ(after[1].name, "pubReg56");
  EXPECT_EQ(next.Control("templates"), "ok 10:7 56:9");

  // A file that is not a store is refused, never half loaded.
  { std::ofstream(file) << "56 9 zz- 00 00-\n"; }
  // The stream above was closed at the end of its block, so the bad line is in the file by now, in
  // place of the store.
  fpsim::Simulator third(fpsim::kBulkModule);
  EXPECT_FALSE(third.KeepStoreIn(file));
  EXPECT_TRUE(third.Templates().empty());
}

// A lift dropped by clear-events leaves the finger up: the next press is taken.
TEST(FpSimControl, ClearEventsLeavesTheFingerUp) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  // Two presses wanted, so the first touch leaves the enrolment open and the second one has to
  // finish it.
  ASSERT_EQ(hostside::Bulk(sim, 0x31, {0x00, 0x03, 0x02, 0x00, 0x00}).status, 0x00);
  EXPECT_EQ(sim.Control("press 7"), "ok");
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0xE4);  // the touch; its lift still queued
  EXPECT_EQ(sim.Control("clear-events"), "ok");
  EXPECT_EQ(sim.Control("press 7"), "ok");
  EXPECT_EQ(hostside::Bulk(sim, 0xF1).status, 0x00);  // taken, not "lift first"
}

// The threads of this process, each with whether it blocks both SIGTERM
// and SIGINT.
static std::map<std::string, bool> ThreadsBlockingTermAndInt() {
  // Keyed by the thread id as text, the name of its directory under /proc/self/task. A caller can
  // compare two snapshots to find the threads started in between.
  std::map<std::string, bool> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      // The mask is hexadecimal text after the seven characters of "SigBlk:"; `stoull` skips the
      // white space before it.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n - 1 of the mask. With SIGTERM 15 and SIGINT 2 this is 0x4000 | 0x2 =
      // 0x4002, and a thread counts only if both bits are set.
      const unsigned long long want = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
      threads[task.path().filename().string()] = (mask & want) == want;
    }
  }
  return threads;
}

// Under fpsim_run the control thread starts before the program blocks its
// stop signals: it blocks them itself, or a SIGTERM landing on it would end
// the process by the default action. (A sanitizer may start a thread of its
// own with the first one; it blocks every signal.)
TEST(FpSimControl, ControlThreadNeverTakesStopSignals) {
  TempDirectory dir;
  fpsim::Simulator sim(fpsim::kBulkModule);
  // Taken before the start, so that the threads that were already running can be left out below.
  const auto before = ThreadsBlockingTermAndInt();
  ASSERT_TRUE(sim.StartControl(dir.path() + "/ctl.sock"));
  int started = 0;
  for (const auto& [tid, blocks] : ThreadsBlockingTermAndInt()) {
    if (before.count(tid) != 0) continue;
    ++started;
    EXPECT_TRUE(blocks) << "thread " << tid;
  }
  // Without a new thread the loop would have checked nothing and the test would pass all the same.
  EXPECT_GE(started, 1);
  sigset_t mine;
  // With a null set the call changes nothing and just reads the mask of this thread.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mine), 0);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);  // the starting thread's mask is as it was
  sim.StopControl();
}

// ---- the same through libusb and the USB double ----

using hostside::UsbPort;

// Holds one libusb context, one open handle and one port on that handle. A test that needs a
// second device calls TearDown and SetUp itself between the two; this works because TearDown
// resets each member and SetUp starts from an empty bus.
class FpSimUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test left plugged into the double before libusb starts to look at it.
    usbdouble::ResetAll();
    ASSERT_EQ(libusb_init(&ctx_), 0);
  }
  void TearDown() override {
    // Order matters: the port uses the handle, and libusb wants handles closed before the context
    // they belong to is released.
    port_.reset();
    if (handle_ != nullptr) libusb_close(handle_);
    // PlugAndOpen searches only while this is null, so a stale value would keep the next device
    // from being opened, and the next TearDown would close the same handle twice.
    handle_ = nullptr;
    libusb_exit(ctx_);
    ctx_ = nullptr;
    usbdouble::ResetAll();
  }

  // Plugs a simulator of `pid` and opens it through libusb.
  std::shared_ptr<fpsim::Simulator> PlugAndOpen(uint16_t pid) {
    auto sim = std::make_shared<fpsim::Simulator>(pid);
    // Bus 2, address 7: the search below looks for the same pair.
    fpsim::AttachToUsbDouble(sim, 2, 7);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    // On an error `n` is negative and the loop does not run. `handle_` and `port_` then stay null,
    // which the tests check before they go on.
    for (ssize_t i = 0; i < n && handle_ == nullptr; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == fpsim::kVendorId &&
          d.idProduct == pid && libusb_get_bus_number(list[i]) == 2 &&
          libusb_get_device_address(list[i]) == 7) {
        EXPECT_EQ(libusb_open(list[i], &handle_), 0);
      }
    }
    // The 1 also drops the list's references to the devices; an open handle holds a reference of
    // its own.
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (handle_ != nullptr) {
      // The two HID product ids talk in reports, the others in bulk packets, and the port has to
      // know which.
      port_ = std::make_unique<UsbPort>(handle_, pid == fpsim::kHidModule || pid == fpsim::kHidLoader);
    }
    return sim;
  }

  libusb_context* ctx_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  // Null until PlugAndOpen has found and opened the device.
  std::unique_ptr<UsbPort> port_;
};

TEST_F(FpSimUsb, B1AndLinkKeyThroughTheDouble) {
  REQUIRE_TEST_KEYS();
  for (uint16_t pid : {fpsim::kBulkModule, fpsim::kBulkFidoModule}) {
    auto sim = PlugAndOpen(pid);
    ASSERT_NE(port_, nullptr) << std::hex << pid;
    Link link;
    const Reply set = SetUpLink(*port_, kLinkPublic, &link);
    ASSERT_TRUE(set.ok) << set.why;
    ASSERT_EQ(set.status, 0x00);
    ASSERT_EQ(link.iv.size(), 16u);
    const Reply info = hostside::Bulk(*port_, 0xA1, {}, link);
    ASSERT_TRUE(info.ok) << info.why;
    EXPECT_TRUE(info.encrypted);
    EXPECT_EQ(info.data.size(), 38u);
    // The second product id needs an empty bus and a closed handle, or PlugAndOpen would keep the
    // first device.
    TearDown();
    SetUp();
  }
}

TEST_F(FpSimUsb, EnrolmentAndVerificationThroughTheDouble) {
  REQUIRE_TEST_KEYS();
  auto sim = PlugAndOpen(fpsim::kBulkModule);
  ASSERT_NE(port_, nullptr);
  Link link;
  ASSERT_EQ(SetUpLink(*port_, kLinkPublic, &link).status, 0x00);
  ASSERT_EQ(hostside::Bulk(*port_, 0x31, {0x00, 0x05, 0x04, 0x00, 0x00}, link).status, 0x00);
  // Eight events are queued, but the fourth touch already completes the enrolment, so the polls
  // below use seven of them.
  for (int i = 0; i < 4; ++i) sim->Press(12);
  EXPECT_EQ(PollToEnd(*port_, nullptr, link),
            (std::vector<uint8_t>{0xE4, 0xE0, 0xE4, 0xE0, 0xE4, 0xE0, 0x00}));

  // The last press's lift is still queued.
  ASSERT_EQ(hostside::Bulk(*port_, 0x32, {0x00, 0x00, 0x00, 0x20}, link).status, 0x00);
  sim->Touch(12);
  Bytes result;
  EXPECT_EQ(PollToEnd(*port_, &result, link), (std::vector<uint8_t>{0xE0, 0x00}));
  // Slot 5, with the match value a simulator reports when none has been set.
  EXPECT_EQ(result, (Bytes{0x00, 0x05, 0x00, 0x64}));

  ASSERT_EQ(hostside::Bulk(*port_, 0x32, {0x00, 0x00, 0x00, 0x20}, link).status, 0x00);
  sim->Lift();
  sim->Touch(13);
  EXPECT_EQ(PollToEnd(*port_, &result, link), (std::vector<uint8_t>{0xE0, 0xE2}));
}

TEST_F(FpSimUsb, HidModuleAndLoaderThroughTheDouble) {
  {
    auto sim = PlugAndOpen(fpsim::kHidModule);
    ASSERT_NE(port_, nullptr);
    const Reply iv = hostside::Hid(*port_, 0xB1);
    ASSERT_TRUE(iv.ok) << iv.why;
    EXPECT_EQ(iv.data.size(), 16u);
    const Bytes big = fpsim::RandomBytes(200);
    EXPECT_EQ(hostside::Hid(*port_, 0x5F, big).data, big);
  }
  // One test holds one open device, so the module has to go before the loader can take its place
  // at the same bus address.
  TearDown();
  SetUp();
  auto loader = PlugAndOpen(fpsim::kHidLoader);
  ASSERT_NE(port_, nullptr);
  // The length 02 00 is low byte first here too: two data bytes, 7 and 8.
  EXPECT_EQ(hostside::HidExchange(*port_, {0x80, 0xD0, 0x00, 0x00, 0x00, 0x02, 0x00, 7, 8}),
            (Bytes{0x90, 0x00}));
  ASSERT_EQ(loader->LoaderRecords().size(), 1u);
}

TEST_F(FpSimUsb, UnplugAndTransferFaultsReachTheHost) {
  auto sim = PlugAndOpen(fpsim::kBulkModule);
  ASSERT_NE(port_, nullptr);
  // The double passes the code on as the result of the transfer, so a real libusb error is used
  // and compared as it arrives.
  sim->AddFault(fpsim::Fault::kReadError, 1, LIBUSB_ERROR_PIPE);
  const Bytes packet = hostside::Packet(hostside::Frame(0xA1, {}, {}));
  // The fault concerns reads alone: the request still goes out, and the failure shows when the
  // answer is fetched.
  ASSERT_EQ(port_->Write(packet), 0);
  Bytes in;
  EXPECT_EQ(port_->Read(102400, &in), LIBUSB_ERROR_PIPE);
  EXPECT_TRUE(hostside::Bulk(*port_, 0xA1).ok);

  EXPECT_EQ(sim->Control("unplug"), "ok");
  // The handle is still open, but its device has left the bus, so transfers on it report exactly
  // that.
  EXPECT_EQ(port_->Write(packet), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(sim->Control("plug"), "ok");
  libusb_device** list = nullptr;
  // Plugging in again brings back one device and not a second one beside the old.
  EXPECT_EQ(libusb_get_device_list(ctx_, &list), 1);
  libusb_free_device_list(list, 1);
}

TEST_F(FpSimUsb, ControlSocketDrivesAFingerFromAnotherProcess) {
  TempDirectory dir;
  const std::string socketPath = dir.path() + "/ctl.sock";
  ASSERT_EQ(setenv("FPSIM_CONTROL_SOCKET", socketPath.c_str(), 1), 0);
  auto sim = PlugAndOpen(fpsim::kBulkModule);
  ASSERT_NE(port_, nullptr);
  ASSERT_TRUE(sim->StartControlFromEnv());
  // Stored directly, so the test needs no enrolment and a single touch from the other process can
  // give the match.
  sim->StoreTemplate(3, 77);
  ASSERT_EQ(hostside::Bulk(*port_, 0x33, {0x03}).status, 0x00);
  EXPECT_EQ(hostside::Bulk(*port_, 0xF1).status, 0xE0);
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "touch", "77"}), 0);
  const Reply r = hostside::Bulk(*port_, 0xF1);
  EXPECT_EQ(r.status, 0x00);
  // Slot 3 and the default match value, read over USB after a finger event that came in over the
  // socket: both paths act on the same simulator.
  EXPECT_EQ(r.data, (Bytes{0x00, 0x03, 0x00, 0x64}));
  sim->StopControl();
  unsetenv("FPSIM_CONTROL_SOCKET");
}

}  // namespace
