// The HID loader (4B7D:0F22) through the exported functions: firmware
// update with progress, an image checked whole before anything is sent.
#include "ExportFixture.h"

namespace exporttest {
namespace {

// Sends firmware images built in memory to a simulated HID loader and compares what arrives with
// what was built. An image is a run of records, each a 7-byte header followed by its data, with
// the data size low byte first in the last two header bytes: 300 is stored as 0x2C, 0x01. Progress
// values reach a vector through the callback's user pointer, and the simulator keeps the records
// it received.
Bytes Record(uint8_t ins, const Bytes& data) {
  Bytes r = {0x80, ins, 0x00, 0x00, 0x00, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

void Collect(void* user, unsigned long percent) { static_cast<std::vector<unsigned long>*>(user)->push_back(percent); }

class LoaderApi : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kHidLoader);
    const auto list = PlugAndEnumerate(sim_);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].type, 2);
    ASSERT_EQ(VESK_FingerDev_Connect(&list[0], nullptr, &handle_), VESK_FINGERDEV_RET_OK);
  }
  void TearDown() override {
    // The handle is still null when SetUp stopped before connecting.
    if (handle_ != nullptr) {
    EXPECT_EQ(VESK_FingerDev_DisConnect(handle_, nullptr), VESK_FINGERDEV_RET_OK);
  }
    usbdouble::ResetAll();
  }

  std::shared_ptr<fpsim::Simulator> sim_;
  VESK_FingerDev_Handle* handle_ = nullptr;
};

TEST_F(LoaderApi, UpdateReportsProgressAndSendsEveryRecord) {
  EXPECT_TRUE(sim_->LoaderRecords().empty());  // connecting sent no link key
  const Bytes a(100, 0x11), b(300, 0x22);
  Bytes image = Record(0xD0, a);
  const Bytes second = Record(0xD1, b);
  image.insert(image.end(), second.begin(), second.end());
  std::vector<unsigned long> progress;
  ASSERT_EQ(VESK_FingerDev_UpdateCOS(handle_, nullptr, image.data(), image.size(), Collect, &progress), VESK_FINGERDEV_RET_OK);
  // Progress follows bytes sent, headers included: the records take 107 and 307 of 414 bytes, so
  // the first ends at 10700 / 414 = 25 percent after integer division.
  EXPECT_EQ(progress, (std::vector<unsigned long>{0, 107 * 100 / 414, 100}));
  ASSERT_EQ(sim_->LoaderRecords().size(), 2u);
  EXPECT_EQ(sim_->LoaderRecords()[0][1], 0xD0);
  EXPECT_EQ(sim_->LoaderRecords()[1][1], 0xD1);

  VESK_FingerDev_DevInfo info{};
  // A loader connection refuses the ordinary module functions.
  EXPECT_EQ(VESK_FingerDev_GetDeviceInfo(handle_, nullptr, &info), VESK_FINGERDEV_RET_NOT_SUPPORTED);
  uint64_t count = 0;
  EXPECT_EQ(VESK_FingerDev_GetFPList(handle_, nullptr, nullptr, &count), VESK_FINGERDEV_RET_NOT_SUPPORTED);
}

TEST_F(LoaderApi, TruncatedImageIsRefusedBeforeTheFirstRecord) {
  Bytes image = Record(0xD0, Bytes(20, 1));
  const Bytes cut = Record(0xD1, Bytes(50, 2));
  // The last byte is dropped, so the second header promises 50 data bytes and 49 follow. The first
  // record is whole, yet it must not be sent either.
  image.insert(image.end(), cut.begin(), cut.end() - 1);
  std::vector<unsigned long> progress;
  EXPECT_EQ(VESK_FingerDev_UpdateCOS(handle_, nullptr, image.data(), image.size(), Collect, &progress), VESK_FINGERDEV_RET_ARGUMENTBAD);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(sim_->LoaderRecords().empty());
}

}  // namespace
}  // namespace exporttest
