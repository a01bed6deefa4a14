// An operation holds the library lock while it waits on the device; other
// threads poll the status values, cancel, and a device event (unplug, plug)
// arrives in the middle. Built also with ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "VkFpFixture.h"

namespace vkfptest {
namespace {

// Waits until done() holds. The bound is seconds: only a broken run meets it.
template <class Done>
bool WaitUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Finger states an enrolment or verification can report at any moment.
const std::set<int> kFingerStates = {0,    5023, 5101, 5102, 5103, 5104, 5107, 5108, 5110,
                                     5111, 5112, 5113, 5114, 5115, 5121, 5122};
const std::set<int> kProcessStates = {5701, 5702, 5703};

// Threads that keep reading every lock-free entry until stopped, and
// remember any answer outside its set.
class Pollers {
 public:
  explicit Pollers(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) {
          const int finger = VkFpEnrollStatus();
          int retries = -1;
          const int process = VkFpGetVerifystatus(&retries);
          const int verifiedId = VkFpGetVerifyID();
          ++rounds_;
          if (kFingerStates.count(finger) == 0 || kProcessStates.count(process) == 0 || retries < 0 ||
              retries > 5 || verifiedId < 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            odd_.push_back({finger, process, retries, verifiedId});
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));  // paces the load
        }
      });
    }
  }
  ~Pollers() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // Waits until the threads have read `more` times more; false when they
  // were held up for seconds.
  bool WaitRounds(int more) {
    const long target = rounds_ + more;
    return WaitUntil([&] { return rounds_ >= target; });
  }
  std::vector<std::vector<int>> Odd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return odd_;
  }
  long Rounds() const { return rounds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::mutex mutex_;
  std::vector<std::vector<int>> odd_;
  std::vector<std::thread> threads_;
};

class VkFpThreadTest : public VkFpTest {
 protected:
  void SetUp() override {
    VkFpTest::SetUp();
    Plug();
    Store(10, kOtherFinger, "thumb");
  }
};

TEST_F(VkFpThreadTest, EnrolmentSurvivesUnplugAndPlugWhileOthersPollAndCancel) {
  std::atomic<int> enrolled{-1};
  const size_t before = LogSize();
  std::thread enroller([&] { enrolled = Enroll("left"); });  // no finger comes: it waits on the sensor
  ASSERT_TRUE(WaitForPoll(before));

  Pollers pollers(2);
  EXPECT_TRUE(pollers.WaitRounds(10));  // not held up by the waiting enrolment
  EXPECT_EQ(enrolled.load(), -1);

  // The hot-plug thread: the mouse goes and comes back; the arrival's event
  // waits for the library lock the enrolment holds.
  std::thread hotplug([&] {
    sim_->Unplug();
    sim_->Plug();
    VkFpDeviceEvent();
  });
  std::thread canceller([&] {
    for (int i = 0; i < 5; ++i) {
      VkFpCancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  enroller.join();
  hotplug.join();
  canceller.join();
  EXPECT_TRUE(pollers.WaitRounds(10));
  pollers.Stop();

  EXPECT_NE(enrolled.load(), 0);
  EXPECT_TRUE(enrolled.load() == 5023 || enrolled.load() == 5101) << enrolled.load();
  EXPECT_TRUE(pollers.Odd().empty());
  EXPECT_EQ(Templates().size(), 1u);

  // The rebuilt objects serve the next operation.
  QueueEnrollment(kFinger);
  ASSERT_EQ(Enroll("left"), 0);
  EXPECT_EQ(VkFpEnrollStatus(), 0);
  EXPECT_EQ(Templates().size(), 2u);
}

TEST_F(VkFpThreadTest, CancelEndsAVerificationWhileADeviceEventWaits) {
  std::atomic<int> verified{-1};
  const size_t before = LogSize();
  std::thread verifier([&] { verified = VkFpVerify(); });
  ASSERT_TRUE(WaitForPoll(before));

  Pollers pollers(2);
  // An arrival while the lock is held; whether its event already waits
  // for the lock when the cancel comes or only asks after, the cancel ends
  // the verification and the event runs once it is done.
  std::thread hotplug([] { VkFpDeviceEvent(); });
  EXPECT_TRUE(pollers.WaitRounds(10));  // not held up by the waiting verification
  VkFpCancel();
  verifier.join();
  hotplug.join();
  pollers.Stop();

  EXPECT_EQ(verified.load(), 5101);
  EXPECT_TRUE(pollers.Odd().empty());

  sim_->Lift();
  sim_->Touch(kOtherFinger);
  EXPECT_EQ(VkFpVerify(), 0);
}

// However an enrolment ended, device events after it (an arrival, the
// mouse leaving, the mouse back) leave its final state and the process
// status as they were; only the next device operation sets 5111 again. The
// departure during the finger wait sends its event at once: the event waits
// for the enrolment's lock and rebuilds the device object right after the
// enrolment ended.
TEST_F(VkFpThreadTest, DeviceEventsKeepTheFinalStateOfAnEnrolment) {
  // Starts an enrolment that waits on the sensor, ends it with `stop` and
  // gives its answer.
  auto stopped = [&](const std::string& alias, const std::function<void()>& stop) {
    std::atomic<int> enrolled{-1};
    const size_t before = LogSize();
    std::thread enroller([&] { enrolled = Enroll(alias); });
    EXPECT_TRUE(WaitForPoll(before));
    stop();
    enroller.join();
    return enrolled.load();
  };
  struct Case {
    const char* name;
    std::function<int()> enrol;
    int answer;
    int state;
  };
  const Case cases[] = {
      {"enrolled", [&] { QueueEnrollment(kFinger); return Enroll("left"); }, 0, 0},
      {"name in use", [&] { return Enroll("thumb"); }, 5023, 5107},
      {"cancelled", [&] { return stopped("right", [] { VkFpCancel(); }); }, 5101, 5101},
      {"mouse unplugged", [&] {
         return stopped("ring", [&] {
           sim_->Unplug();
           std::thread([] { VkFpDeviceEvent(); }).join();
         });
       }, 5023, 5023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->Plug();
    VkFpDeviceEvent();
    ASSERT_EQ(c.enrol(), c.answer);
    EXPECT_EQ(VkFpEnrollStatus(), c.state);
    int retries = -1;
    const int process = VkFpGetVerifystatus(&retries);
    const std::function<void()> events[] = {
        [] { VkFpDeviceEvent(); },
        [&] { sim_->Unplug(); VkFpDeviceEvent(); },
        [&] { sim_->Plug(); VkFpDeviceEvent(); },
    };
    for (const auto& event : events) {
      event();
      EXPECT_EQ(VkFpEnrollStatus(), c.state);
      int retriesNow = -1;
      EXPECT_EQ(VkFpGetVerifystatus(&retriesNow), process);
      EXPECT_EQ(retriesNow, retries);
    }
    ASSERT_EQ(VkFpCheckState(), 0);  // a device operation
    EXPECT_EQ(VkFpEnrollStatus(), 5111);
  }
}

// A device event rebuilds the device object: a poll reads the state the
// last operation left through any number of events, from any thread, never
// a moment without an object (5023) nor a fresh one's start (5111).
TEST_F(VkFpThreadTest, DeviceEventsNeverShowInWhatAPollReads) {
  struct Row {
    const char* name;
    std::function<int()> enrol;
    int state;
  };
  const Row rows[] = {
      {"cancelled", [&] {
         std::atomic<int> enrolled{-1};
         const size_t before = LogSize();
         std::thread enroller([&] { enrolled = Enroll("right"); });
         EXPECT_TRUE(WaitForPoll(before));
         VkFpCancel();
         enroller.join();
         return enrolled.load();
       }, 5101},
      {"enrolled", [&] { QueueEnrollment(kFinger); return Enroll("left"); }, 0},
  };
  constexpr int kReaders = 4;
  constexpr int kEvents = 150;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.enrol(), row.state);
    ASSERT_EQ(VkFpEnrollStatus(), row.state);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::mutex mutex;
    std::vector<int> odd;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        while (!stop) {
          const int state = VkFpEnrollStatus();
          ++reads;
          if (state != row.state) {
            std::lock_guard<std::mutex> lock(mutex);
            odd.push_back(state);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));  // paces the load
        }
      });
    }
    // Readers read between any two events, also at their start.
    const auto readOn = [&] {
      const long target = reads.load() + kReaders;
      return WaitUntil([&] { return reads.load() >= target; });
    };
    ASSERT_TRUE(readOn());
    for (int i = 0; i < kEvents; ++i) {
      // The mouse leaves and comes back, each with its event.
      if (i % 2 == 0) sim_->Unplug(); else sim_->Plug();
      VkFpDeviceEvent();
      EXPECT_TRUE(readOn()) << i;
    }
    stop = true;
    for (auto& t : readers) t.join();
    std::printf("%s: %ld reads through %d device events, %zu other values\n", row.name, reads.load(), kEvents,
                odd.size());
    EXPECT_TRUE(odd.empty()) << "first other value " << odd.front();
    EXPECT_GT(reads.load(), kEvents);
  }
}

// An enrolment asked for while a verification holds the lock first aborts
// that verification, then waits for the lock and enrols.
TEST_F(VkFpThreadTest, EnrolmentAbortsARunningVerificationFirst) {
  std::atomic<int> verified{-1};
  size_t mark = LogSize();
  std::thread verifier([&] { verified = VkFpVerify(); });
  ASSERT_TRUE(WaitForPoll(mark));

  std::atomic<int> enrolled{-1};
  std::thread enroller([&] { enrolled = Enroll("left"); });
  verifier.join();
  EXPECT_NE(verified.load(), 0);
  mark = LogSize();
  ASSERT_TRUE(WaitForPoll(mark));  // the enrolment now polls the sensor
  sim_->Lift();
  QueueEnrollment(kFinger);
  enroller.join();
  EXPECT_EQ(enrolled.load(), 0);
  EXPECT_EQ(Templates().size(), 2u);
}

// Device events back to back with status reads and cancels: never a freed
// device object.
TEST_F(VkFpThreadTest, RepeatedDeviceEventsBesideLockFreeCalls) {
  Pollers pollers(2);
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop) {
      VkFpCancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the load
    }
  });
  for (int i = 0; i < 10; ++i) VkFpDeviceEvent();
  stop = true;
  canceller.join();
  pollers.Stop();
  EXPECT_TRUE(pollers.Odd().empty());
  EXPECT_EQ(VkFpCheckState(), 0);
}

}  // namespace
}  // namespace vkfptest
