// The HID loader's firmware update and pass-through against the simulated
// loader (4B7D:0F22).
#include <gtest/gtest.h>

#include "COSAPI/fpmodule/DevAPI_EWalletLoader.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"
#include "FpOpsFixture.h"

namespace fpops {
namespace {

// One image record: CLA INS P1 P2, an unread byte, L (little-endian), data.
Bytes Record(uint8_t ins, const Bytes& data) {
  // The header takes 7 bytes. A length of 300 (0x012C) is stored as 2C 01; data must stay below
  // 65536 bytes, or the casts would cut its length.
  Bytes r = {0x80, ins, 0x01, 0x02, 0xAA, static_cast<uint8_t>(data.size()),
             static_cast<uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// An image is its records joined with nothing between them, so a record is found only by adding 7
// + L of the one before.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The extended little-endian APDU the loader should receive for a record.
Bytes Apdu(uint8_t ins, const Bytes& data) {
  Bytes a = {0x80, ins, 0x01, 0x02};
  // Without data there is no length field either, just the four header bytes.
  if (data.empty()) return a;
  // The zero announces a two-byte length. The record's 0xAA byte is not carried over.
  a.push_back(0x00);
  a.push_back(static_cast<uint8_t>(data.size()));
  a.push_back(static_cast<uint8_t>(data.size() >> 8));
  a.insert(a.end(), data.begin(), data.end());
  return a;
}

// The cast is unchecked, so `user` must point to a vector of unsigned long, as Update passes it.
void Collect(void* user, unsigned long percent) {
  static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
}

// Connects the update object to a simulated loader. channel_ is declared before loader_, so it is
// built first and destroyed last, as loader_ is given its address.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kHidLoader);
    handle_ = PlugAndConnect(sim_, DEVIO_TYPE_HID_ZR204_LOADER, &name_);
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(loader_.initdevice(handle_, nullptr, reinterpret_cast<const uint8_t*>(name_.c_str()),
                                 name_.size()),
              VESK_RET_OK);
  }
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    usbdouble::ResetAll();
  }

  // An empty image goes in as null with length 0. progress_ is not cleared, so a second call in
  // one test appends to it.
  VeskRet Update(const Bytes& image, int confirmation = 1) {
    return loader_.updateCOS(handle_, nullptr, image.empty() ? nullptr : image.data(), image.size(),
                             Collect, &progress_, confirmation);
  }

  std::shared_ptr<fpsim::Simulator> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
  BaseAPIEx_HIDKey channel_;
  DevAPI_EWalletLoader loader_{&channel_};
  std::vector<unsigned long> progress_;
};

TEST_F(Loader, UpdateSendsEveryRecordAndReportsProgress) {
  // The records take 7 + 9 = 16 and 7 + 2 = 9 bytes, 25 in all. Progress is therefore 0 at the
  // start, 16/25 = 64 after the first and 100 after the second.
  const Bytes a(9, 0x11), b = {0x22, 0x33};
  ASSERT_EQ(Update(Cat({Record(0xD0, a), Record(0xD1, b)})), VESK_RET_OK);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 64, 100}));
  EXPECT_EQ(sim_->LoaderRecords(), (std::vector<Bytes>{Apdu(0xD0, a), Apdu(0xD1, b)}));
}

TEST_F(Loader, RecordWithoutDataAndNullCallback) {
  ASSERT_EQ(Update(Record(0xD2, {})), VESK_RET_OK);
  EXPECT_EQ(progress_, (std::vector<unsigned long>{0, 100}));
  // 300 bytes need both length bytes, so a reader that took just the low one would see 44.
  const Bytes image = Cat({Record(0xD3, Bytes(300, 0x5A)), Record(0xD4, {})});
  ASSERT_EQ(loader_.updateCOS(handle_, nullptr, image.data(), image.size(), nullptr, nullptr, 1),
            VESK_RET_OK);
  // The simulator keeps the records of both updates, hence the 0xD2 from the first.
  EXPECT_EQ(sim_->LoaderRecords(),
            (std::vector<Bytes>{Apdu(0xD2, {}), Apdu(0xD3, Bytes(300, 0x5A)), Apdu(0xD4, {})}));
}

// No leading 0 is reported here, in contrast to an image with records. The 100 agrees with
// FirmwareProgress_Percent for a total of 0.
TEST_F(Loader, EmptyImageReportsDoneWithoutSending) {
  ASSERT_EQ(Update({}), VESK_RET_OK);
  EXPECT_EQ(progress_, std::vector<unsigned long>{100});
  EXPECT_TRUE(sim_->CommandLog().empty());
}

// A malformed image is refused whole: no record goes out and no progress is
// reported, even when its first records are sound.
TEST_F(Loader, MalformedImagesAreRefusedBeforeAnythingIsSent) {
  const Bytes good = Record(0xD0, Bytes(9, 1));
  // The header still promises 4 data bytes, but 3 are left after the pop.
  Bytes pastEnd = Record(0xD1, Bytes(4, 2));
  pastEnd.pop_back();
  const std::vector<Bytes> images = {
      Bytes{0x80, 0xD0, 0x00},                    // header cut short
      Cat({good, Bytes{0x80, 0xD0, 0, 0, 0, 5}}),  // second header cut short
      Cat({good, pastEnd}),                       // data runs past the end
      Bytes{0x80, 0xD0, 0, 0, 0, 0xFF, 0xFF},      // L = 65535 with no data
  };
  for (const Bytes& image : images) {
    EXPECT_EQ(Update(image), VESK_RET_ARGUMENTBAD);
  }
  // Null with a length of 7 is an error, whereas null with length 0 is the empty image.
  EXPECT_EQ(loader_.updateCOS(handle_, nullptr, nullptr, 7, Collect, &progress_, 1),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(sim_->CommandLog().empty());
  EXPECT_TRUE(sim_->LoaderRecords().empty());
}

TEST_F(Loader, UpdateNeedsTheConfirmingOne) {
  EXPECT_EQ(Update(Record(0xD0, {1}), 0), VESK_RET_ARGUMENTBAD);
  // 2 is refused as well, so the confirmation is compared with 1 and not merely tested for
  // non-zero.
  EXPECT_EQ(Update(Record(0xD0, {1}), 2), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(sim_->CommandLog().empty());
}

TEST_F(Loader, RejectedRecordEndsTheUpdateWithoutTheFinal100) {
  const Bytes image = Cat({Record(0xD0, Bytes(9, 1)), Record(0xD1, Bytes(2, 2))});
  // The fault meets the first record. The 0 was reported before sending, but 64 would follow only
  // once that record was accepted, and the second record is never sent.
  sim_->AddFault(fpsim::Fault::kBusy);  // the loader answers 6F 00
  EXPECT_NE(Update(image), VESK_RET_OK);
  EXPECT_EQ(progress_, std::vector<unsigned long>{0});
  EXPECT_EQ(sim_->CommandLog().size(), 1u);
}

TEST_F(Loader, PassThroughHandsBackTheRawReply) {
  const Bytes apdu = {0x80, 0xCA, 0x00, 0x00};
  size_t len = 0;
  // A null buffer asks for the reply length: 2, because the status word 90 00 is handed back and
  // not stripped.
  ASSERT_EQ(loader_.sendCommand(handle_, nullptr, apdu.data(), apdu.size(), nullptr, &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 2u);
  Bytes reply(1);
  len = reply.size();
  EXPECT_EQ(loader_.sendCommand(handle_, nullptr, apdu.data(), apdu.size(), reply.data(), &len),
            VESK_RET_BUFFER_TOO_SMALL);
  // The length stays as the caller gave it; the 2 bytes needed are not reported.
  EXPECT_EQ(len, 1u);
  reply.resize(8);
  len = reply.size();
  ASSERT_EQ(loader_.sendCommand(handle_, nullptr, apdu.data(), apdu.size(), reply.data(), &len),
            VESK_RET_OK);
  reply.resize(len);
  EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
  EXPECT_EQ(loader_.sendCommand(handle_, nullptr, nullptr, 4, reply.data(), &len),
            VESK_RET_BASEAPI_INVALID);
}

// Calls that need no channel still answer without one. mask starts at 7 so that the 0 must have
// been written.
TEST(LoaderObject, InformationAndMissingParts) {
  DevAPI_EWalletLoader loader(nullptr);
  uint32_t mask = 7;
  EXPECT_EQ(loader.getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(loader.getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader.getDeviceInfo(nullptr, nullptr, 0, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(loader.initdevice(nullptr, nullptr, nullptr, 0), VESK_RET_BASEAPI_INVALID);
  // A well-formed record without data, sent with the confirming 1, so the missing channel is the
  // one reason to fail.
  const uint8_t rec[7] = {0x80, 0xD0, 0, 0, 0, 0, 0};
  EXPECT_EQ(loader.updateCOS(nullptr, nullptr, rec, sizeof rec, nullptr, nullptr, 1),
            VESK_RET_BASEAPI_INVALID);
}

TEST(FirmwareProgress, PercentOfTheImageHandled) {
  struct Case {
    uint64_t done, total;
    unsigned long percent;
  };
  // Results are cut, not rounded, and capped at 100; a total of 0 counts as done. 29 of 100 gives
  // 28, as in double arithmetic, where 0.29 * 100 falls just below 29; whole-number arithmetic
  // would give 29 and break this case.
  const Case cases[] = {{0, 25, 0}, {16, 25, 64}, {29, 100, 28}, {25, 25, 100},
                        {30, 25, 100}, {0, 0, 100}, {1, 3, 33}};
  for (const Case& c : cases) {
    EXPECT_EQ(FirmwareProgress_Percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace fpops
