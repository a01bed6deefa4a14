// The WBF module loader's hex-line update and the Egis sensor loader's
// block download, against simulated loaders that parse the bytes on their
// own; their descriptors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fpmodule/DevAPI_USBBootLoader.h"
#include "bootsim/BootSim.h"
#include "support/ConnectFirst.h"
#include "support/DynamicType.h"

namespace {

using bootsim::Bytes;

// Progress callback for both loaders; user must point to a vector of unsigned long, here the
// fixture's progress_.
void Collect(void* user, unsigned long percent) {
  static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs one loader against one kind of simulator. The simulator must be plugged before
// ConnectFirst, which needs a device to find, and the test ends at once if no handle comes back.
template <class Loader, bootsim::Kind K>
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<bootsim::BootLoaderSim>(K);
    usbdouble::PlugDevice(bootsim::BootLoaderSim::Spec(), sim_);
    handle_ = vesktest::ConnectFirst(DEVIO_TYPE_USBWBF_MOCH_ZR204);
    ASSERT_NE(handle_, nullptr);
    ctx_.timeoutFlag = 1;
    ctx_.timeoutMs = 2000;
  }
  // Disconnects while the simulated device is still plugged, and only then clears the USB double.
  // handle_ may be null if the connection failed in SetUp.
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    usbdouble::ResetAll();
  }

  std::shared_ptr<bootsim::BootLoaderSim> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  _cosDeviceContext ctx_{};
  // Must stay declared before loader_, which is built with its address: members are constructed in
  // this order and destroyed in reverse, so the channel outlives the loader.
  BaseAPIEx_WBFKey channel_;
  Loader loader_{&channel_};
  std::vector<unsigned long> progress_;
};

// ---- WBF module loader ------------------------------------------------------

class WbfLoader : public LoaderTest<DevAPI_WBFFPLoader, bootsim::Kind::kWbfLoader> {
 protected:
  // An empty image is passed as a null pointer with size 0, so the tests do not depend on what
  // data() returns for an empty vector.
  VeskRet Update(const Bytes& image, int confirmation = 1) {
    return loader_.updateCOS(handle_, &ctx_, image.empty() ? nullptr : image.data(), image.size(),
                             Collect, &progress_, confirmation);
  }
};

// Also mixes upper and lower case digits. The two lines take 10 and 12 characters and the
// unfinished one 4, 26 in all, so the second report is 10 * 100 / 26 = 38, rounded down.
TEST_F(WbfLoader, LinesGoOutAsDecodedBytes) {
  // Two lines with CR LF, a third without a final line feed (not sent).
  const Bytes image = Text("0102A0ff\r\nDEADbeef00\r\n7777");
  ASSERT_EQ(Update(image), VESK_RET_OK);
  EXPECT_EQ(sim_->Commands(), (std::vector<Bytes>{{0x01, 0x02, 0xA0, 0xFF}, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}}));
  // Before each line (offsets 0 and 10 of 26), then 100.
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 38, 100}));
  EXPECT_EQ(sim_->BadPackets(), 0);
}

TEST_F(WbfLoader, EmptyLineEndsTheImage) {
  // The second line feed follows the first directly and forms an empty line. BB66 is therefore
  // never sent, yet the update succeeds and the report jumps from 0 to 100.
  ASSERT_EQ(Update(Text("AA55\n\nBB66\n")), VESK_RET_OK);
  EXPECT_EQ(sim_->Commands(), (std::vector<Bytes>{{0xAA, 0x55}}));
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 100}));
}

TEST_F(WbfLoader, LongestLineIsSentWhole) {
  // 1024 bytes, written as 2048 digits, is the longest line accepted; the test of broken lines has
  // the counterpart with 1025 bytes.
  std::string line;
  for (int i = 0; i < 1024; ++i) line += "5a";
  ASSERT_EQ(line.size(), 2048u);
  ASSERT_EQ(Update(Text(line + "\n")), VESK_RET_OK);
  ASSERT_EQ(sim_->Commands().size(), 1u);
  EXPECT_EQ(sim_->Commands()[0], Bytes(1024, 0x5A));
}

// A line the loader would choke on stops the update before any line is
// sent, wherever it stands in the image.
TEST_F(WbfLoader, BrokenLinesAreRefusedBeforeAnythingIsSent) {
  std::string tooLong;
  for (int i = 0; i < 1025; ++i) tooLong += "00";
  struct Case {
    const char* what;
    std::string image;
  };
  // The explicit length 10 keeps the zero byte in the string, which would otherwise end after
  // "0102\n12". The literal is split after \0 because "\04" would be read as a single octal
  // escape. Each image starts with a valid line, so an empty command list shows that the whole
  // image is checked first.
  const Case cases[] = {
      {"carriage return alone", "0102\n\r\n"},
      {"odd digit count", "0102\n123\n"},
      {"not a digit", "0102\n12G4\n"},
      {"zero byte inside", std::string("0102\n12\0" "4\n", 10)},
      {"longer than the line buffer", "0102\n" + tooLong + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so reports left from an earlier case would spoil the check for
    // none.
    progress_.clear();
    EXPECT_NE(Update(Text(c.image)), VESK_RET_OK);
    EXPECT_TRUE(sim_->Commands().empty());
    EXPECT_TRUE(progress_.empty());
  }
}

// refuseAt counts commands from 0, so the second of three lines is refused. It still appears among
// the recorded commands, the third does not, and the last report is 3 * 100 / 9 = 33 with no
// closing 100.
TEST_F(WbfLoader, RefusedLineStopsTheUpdate) {
  bootsim::Misbehaviour m;
  m.refuseAt = 1;
  m.refusal = {0xE2};
  sim_->SetMisbehaviour(m);
  EXPECT_EQ(Update(Text("01\n02\n03\n")), RecvParser_SModule::receiveData2COSRet(0xE2));
  EXPECT_EQ(sim_->Commands().size(), 2u);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 33}));
}

TEST_F(WbfLoader, ReplyTooShortForItsStatusIsNoAnswer) {
  bootsim::Misbehaviour m;
  m.shortAt = 0;
  // The status sits at index 8 of the reply, as StreamPassThrough also checks, so 8 bytes cover
  // only indexes 0 to 7.
  m.shortLength = 8;  // the frame stops before its status byte
  sim_->SetMisbehaviour(m);
  EXPECT_EQ(Update(Text("01\n")), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(WbfLoader, SilentLoaderTimesOut) {
  bootsim::Misbehaviour m;
  m.silentAt = 0;
  sim_->SetMisbehaviour(m);
  // Shortens the 2000 ms set in SetUp so that the test does not wait that long for its timeout.
  ctx_.timeoutMs = 200;
  EXPECT_EQ(Update(Text("01\n")), VESK_RET_DEV_TIMEOUT);
}

TEST_F(WbfLoader, ConfirmationAndGuards) {
  // Without confirmation nothing may reach the device. An empty image, by contrast, counts as a
  // finished update and gives the single report 100.
  EXPECT_EQ(Update(Text("01\n"), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(sim_->Commands().empty());
  EXPECT_EQ(Update({}), VESK_RET_OK);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{100}));
  DevAPI_WBFFPLoader orphan(nullptr);
  const Bytes one = Text("01\n");
  EXPECT_EQ(orphan.updateCOS(handle_, &ctx_, one.data(), one.size(), nullptr, nullptr, 1),
            VESK_RET_BASEAPI_INVALID);
  EXPECT_NE(loader_.featureRecord(), nullptr);
}

TEST_F(WbfLoader, NoDeviceInformation) {
  // Starts with all bits set, so the zero checked below must have been written by the call.
  uint32_t mask = 0xFFFFFFFF;
  ASSERT_EQ(loader_.getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(loader_.getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader_.getDeviceInfo(handle_, &ctx_, 0, &info), VESK_RET_OK);
  EXPECT_EQ(loader_.getDeviceInfo(handle_, &ctx_, 0x10, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(loader_.getDeviceInfo(handle_, &ctx_, 0, nullptr), VESK_RET_ARGUMENTBAD);
  DevAPI_WBFFPLoader orphan(nullptr);
  EXPECT_EQ(orphan.getDeviceInfo(handle_, &ctx_, 0, &info), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(WbfLoader, StreamPassThrough) {
  const Bytes cmd = {0x31, 0x32};
  Bytes reply(64);
  // Holds the buffer's capacity on entry and the reply's length on return, here 11 bytes with the
  // status at index 8.
  size_t len = reply.size();
  ASSERT_EQ(loader_.sendCommandEx(handle_, &ctx_, COSAPI_CMDSET_STREAM, cmd.data(), cmd.size(),
                                  reply.data(), &len),
            VESK_RET_OK);
  reply.resize(len);
  EXPECT_EQ(sim_->Commands(), (std::vector<Bytes>{cmd}));
  EXPECT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[8], 0x00);
  EXPECT_EQ(loader_.sendCommandEx(handle_, &ctx_, static_cast<_COSAPI_CMDSET_TYPE>(3), cmd.data(),
                                  cmd.size(), reply.data(), &len),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(loader_.sendCommand(handle_, &ctx_, nullptr, 0, reply.data(), &len), VESK_RET_BASEAPI_INVALID);
}

// ---- Egis sensor loader -----------------------------------------------------

class EgisLoader : public LoaderTest<DevAPI_USBEgisBootLoader, bootsim::Kind::kEgis> {
 protected:
  // Passes an empty image as a null pointer with size 0, which the loader accepts; a null pointer
  // with a nonzero size is refused, as GuardsAndNoInformation shows.
  VeskRet Download(const Bytes& image) {
    return loader_.downloadCOS(handle_, &ctx_, image.empty() ? nullptr : image.data(), image.size(),
                               Collect, &progress_);
  }
  // The i * 7 part alone repeats every 256 bytes and would make all 4096-byte blocks alike. The i
  // / 251 part shifts them: byte 0 is 0 and byte 4096 is 16, so swapped or repeated blocks show up
  // in the memory comparison.
  static Bytes Image(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
  }
  // Builds the 10 bytes that come before a block's data, with address and length low byte first.
  // Address 0x80001000 with length 4096 gives 21 00 10 00 80 01 00 10 00 00.
  static Bytes WriteHeader(uint32_t address, uint16_t len) {
    return {0x21, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24), 0x01,
            static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), 0x00, 0x00};
  }
};

const Bytes kOpen = {0x10};
// Bytes 1 to 4, read low byte first, give 0x80000000, the address at which the first block is
// written.
const Bytes kRegion = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
const Bytes kClose = {0x12, 0x01};

// Because 8192 is an exact multiple of 4096, no short block marks the end, so a write of length 0
// follows at 0x80002000. The reports are 0, 50 and 100 for the offsets 0, 4096 and 8192, then a
// final 100.
TEST_F(EgisLoader, TwoWholeBlocksThenAnEmptyOne) {
  const Bytes image = Image(8192);
  ASSERT_EQ(Download(image), VESK_RET_OK);
  const auto cmds = sim_->Commands();
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(cmds[0], kOpen);
  EXPECT_EQ(cmds[1], kRegion);
  EXPECT_EQ(Bytes(cmds[2].begin(), cmds[2].begin() + 10), WriteHeader(0x80000000, 4096));
  EXPECT_EQ(Bytes(cmds[3].begin(), cmds[3].begin() + 10), WriteHeader(0x80001000, 4096));
  EXPECT_EQ(cmds[4], WriteHeader(0x80002000, 0));
  EXPECT_EQ(cmds[5], kClose);
  EXPECT_EQ(sim_->Memory(), image);
  EXPECT_TRUE(sim_->Closed());
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 50, 100, 100}));
}

// A block shorter than 4096 bytes ends the download itself, so 100 bytes need just one write and
// no empty one after it.
TEST_F(EgisLoader, SmallAndEmptyImages) {
  const Bytes small = Image(100);
  ASSERT_EQ(Download(small), VESK_RET_OK);
  auto cmds = sim_->Commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(Bytes(cmds[2].begin(), cmds[2].begin() + 10), WriteHeader(0x80000000, 100));
  EXPECT_EQ(sim_->Memory(), small);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 100}));

  progress_.clear();
  ASSERT_EQ(Download({}), VESK_RET_OK);
  cmds = sim_->Commands();
  // The simulator keeps recording across downloads: four commands from the first and four from
  // this one, which therefore starts at index 4.
  ASSERT_EQ(cmds.size(), 8u);
  EXPECT_EQ(cmds[4], kOpen);
  EXPECT_EQ(cmds[5], kRegion);
  EXPECT_EQ(cmds[6], WriteHeader(0x80000000, 0));
  EXPECT_EQ(cmds[7], kClose);
  // Even an empty image starts at 0.
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 100}));
}

// The image has 12305 bytes, so there are three full blocks and a last one of 17. The offsets
// 4096, 8192 and 12288 give 33, 66 and 99, each rounded down, before the final 100.
TEST_F(EgisLoader, UnevenImageRebuildsExactly) {
  const Bytes image = Image(4096 * 3 + 17);
  ASSERT_EQ(Download(image), VESK_RET_OK);
  EXPECT_EQ(sim_->Memory(), image);
  EXPECT_EQ(sim_->Writes().size(), 4u);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 33, 66, 99, 100}));
}

// A refusal at any step stops there: no further command, no closing, no
// final report.
TEST_F(EgisLoader, RefusalsStopTheDownload) {
  // at counts commands from 0: opening, region, first block, second block. The 0 is reported even
  // when the opening is refused, and with two blocks of 4096 the 50 is out by the time the second
  // is refused. Acceptance takes an answer of at least two bytes.
  struct Case {
    int at;
    Bytes answer;
    std::vector<unsigned long> progress;
  };
  const Case cases[] = {
      {0, {0x00, 0x01}, {0}},          // opening refused
      {1, {0x01, 0x00}, {0}},          // region refused
      {3, {0x00, 0x02}, {0, 50}},      // second block refused
      {2, {0x00}, {0}},                // a one-byte answer is no acceptance
      {0, {}, {0}},                    // nor is an empty one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Each case needs a simulator with no recorded commands, so the device is replaced and the
    // connection made in SetUp or by the previous case is given up for a new one.
    usbdouble::ResetAll();
    sim_ = std::make_shared<bootsim::BootLoaderSim>(bootsim::Kind::kEgis);
    usbdouble::PlugDevice(bootsim::BootLoaderSim::Spec(), sim_);
    DeviceIo_DisConnect_Ex(handle_, nullptr);
    // If a check below ends the test early, TearDown sees null and does not disconnect the old
    // handle a second time.
    handle_ = nullptr;
    std::vector<DeviceIo_DevRecord> recs(16);
    // Goes in as the number of records that fit and comes back as the number of devices found.
    uint64_t count = recs.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_OK);
    ASSERT_GE(count, 1u);
    ASSERT_EQ(DeviceIo_Connect_Ex(&recs[0], nullptr, &handle_), DEV_RET_OK);
    bootsim::Misbehaviour m;
    m.refuseAt = c.at;
    m.refusal = c.answer;
    sim_->SetMisbehaviour(m);
    progress_.clear();
    EXPECT_EQ(Download(Image(8192)), VESK_RET_DEV_RUN_COMMAND_FAIL);
    // The refused command is itself recorded, hence at + 1.
    EXPECT_EQ(sim_->Commands().size(), static_cast<size_t>(c.at + 1));
    EXPECT_FALSE(sim_->Closed());
    EXPECT_EQ(progress_, c.progress);
  }
}

TEST_F(EgisLoader, SilentLoaderTimesOut) {
  bootsim::Misbehaviour m;
  // Command 2 is the first block, so opening and region have been accepted. No answer at all gives
  // a timeout, not the failure code that a refusal gives, and the closing command is not sent
  // either.
  m.silentAt = 2;
  sim_->SetMisbehaviour(m);
  ctx_.timeoutMs = 200;
  EXPECT_EQ(Download(Image(10)), VESK_RET_DEV_TIMEOUT);
  EXPECT_FALSE(sim_->Closed());
}

TEST_F(EgisLoader, GuardsAndNoInformation) {
  EXPECT_EQ(loader_.downloadCOS(handle_, &ctx_, nullptr, 5, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  DevAPI_USBEgisBootLoader orphan(nullptr);
  // A null image of size 0 is a valid argument, so the missing channel is the only thing left to
  // refuse.
  EXPECT_EQ(orphan.downloadCOS(handle_, &ctx_, nullptr, 0, nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(sim_->Commands().empty());
  // No callback is allowed.
  const Bytes image = Image(5000);
  ASSERT_EQ(loader_.downloadCOS(handle_, &ctx_, image.data(), image.size(), nullptr, nullptr), VESK_RET_OK);
  EXPECT_EQ(sim_->Memory(), image);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader_.getDeviceInfo(handle_, &ctx_, 0, &info), VESK_RET_OK);
  EXPECT_EQ(loader_.getDeviceInfo(handle_, &ctx_, 1, &info), VESK_RET_NOT_SUPPORTED);
  // The other firmware operations keep the device default.
  EXPECT_EQ(loader_.updateCOS(handle_, &ctx_, image.data(), image.size(), nullptr, nullptr, 1),
            VESK_RET_NOT_SUPPORTED);
}

// ---- descriptors -------------------------------------------------------------

TEST(BootLoaderDescriptors, LoaderObjectsOnAPlainWbfChannel) {
  // Ties the type codes 103 and 160 to the loader classes that the factory must build for them,
  // each on a plain WBF channel and without a fingerprint or test interface.
  struct Case {
    int cosType;
    const std::type_info* dev;
  };
  const Case cases[] = {{103, &typeid(DevAPI_WBFFPLoader)}, {160, &typeid(DevAPI_USBEgisBootLoader)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, static_cast<_COSAPI_COSTYPE>(c.cosType), &holder), VESK_RET_OK);
    ASSERT_NE(holder->devAPI(), nullptr);
    // Compares the type names as strings, so the check does not rely on both sides sharing one
    // type_info object.
    EXPECT_EQ(std::string(vesktest::DynamicType(holder->devAPI()).name()), std::string(c.dev->name()));
    EXPECT_NE(dynamic_cast<BaseAPIEx_WBFKey*>(holder->channel()), nullptr);
    EXPECT_EQ(holder->fpAPI(), nullptr);
    EXPECT_EQ(holder->testAPI(), nullptr);
    // The holder came from the factory and goes back to it; what devAPI() and channel() returned
    // is not used after this.
    COSFactory::releaseCOSInstance(holder);
  }
}

}  // namespace
