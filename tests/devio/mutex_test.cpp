/*
 * Tests named locks that are shared by everyone who asks for the same name. Init finds or creates
 * the lock for a name and adds a reference, Destroy takes one away, and refCountOf on the
 * singleton lets the tests see the count. A lock is recursive and belongs to the thread that took
 * it. The records live in one process-wide singleton, so each test must give back the references
 * it took, or a later run with the same name would start from a wrong count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommMutex.h"

namespace {

TEST(CommMutex, NameLengthLimit) {
  CommUtil_MutexHandle h = nullptr;
  // 4095 characters is the longest name accepted; one more is refused as a bad argument.
  const std::string ok(4095, 'n');
  ASSERT_EQ(CommUtil_Mutex_Init(ok.c_str(), &h), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
  const std::string tooLong(4096, 'n');
  EXPECT_EQ(CommUtil_Mutex_Init(tooLong.c_str(), &h), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Mutex_Init(nullptr, &h), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Mutex_Init("x", nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(CommMutex, NullHandles) {
  EXPECT_EQ(CommUtil_Mutex_Lock(nullptr), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Mutex_Unlock(nullptr), COMMUTIL_RET_ARGUMENTBAD);
  EXPECT_EQ(CommUtil_Mutex_Destroy(nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

TEST(CommMutex, SameNameSameLockWithReferenceCount) {
  CommUtil_MutexHandle a = nullptr, b = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_dev1", &a), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_dev1", &b), COMMUTIL_RET_OK);
  // The second Init hands out the very same handle, so a and b cannot be told apart; only the
  // count knows that there are two users.
  EXPECT_EQ(a, b);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_dev1"), 2u);

  EXPECT_EQ(CommUtil_Mutex_Destroy(a), COMMUTIL_RET_OK);
  // Destroying a must only count down from 2 to 1. If it freed the lock, b, which is the same
  // handle, would be dead for the calls below.
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_dev1"), 1u);
  ASSERT_EQ(CommUtil_Mutex_Lock(b), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Unlock(b), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(b), COMMUTIL_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_dev1"), 0u);

  // Once the count has reached zero the name can be used again, and counting starts afresh at 1.
  CommUtil_MutexHandle c = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_dev1", &c), COMMUTIL_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_dev1"), 1u);
  EXPECT_EQ(CommUtil_Mutex_Destroy(c), COMMUTIL_RET_OK);
}

TEST(CommMutex, TransportAndChannelNamesAreIndependent) {
  CommUtil_MutexHandle transport = nullptr, channel = nullptr;
  // The whole name is the key. The same device part behind two different prefixes gives two locks.
  ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_0003:000c:00", &transport), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Init("COSAPI_Lock_0003:000c:00", &channel), COMMUTIL_RET_OK);
  EXPECT_NE(transport, channel);
  ASSERT_EQ(CommUtil_Mutex_Lock(transport), COMMUTIL_RET_OK);
  // Another thread can take the channel lock while the transport lock is held.
  std::atomic<bool> took{false};
  // This needs a second thread: the locks are recursive, so the holder could take the lock again
  // even if both names led to the same one. With a shared lock this thread would block and the
  // join would never return.
  std::thread t([&] {
    if (CommUtil_Mutex_Lock(channel) == COMMUTIL_RET_OK) {
      took = true;
      // Unlocked here because only the owning thread can release the lock.
      CommUtil_Mutex_Unlock(channel);
    }
  });
  t.join();
  EXPECT_TRUE(took);
  EXPECT_EQ(CommUtil_Mutex_Unlock(transport), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(transport), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(channel), COMMUTIL_RET_OK);
}

TEST(CommMutex, RecursiveAndSharedAcrossThreads) {
  CommUtil_MutexHandle h1 = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("COSAPI_Lock_shared", &h1), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(h1), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(h1), COMMUTIL_RET_OK);  // recursive: no deadlock

  // Tracks how far the other thread got: 1 after Init, 2 after its foreign unlock was refused, 3
  // once it owns the lock.
  std::atomic<int> stage{0};
  std::thread other([&] {
    CommUtil_MutexHandle h2 = nullptr;
    // The second thread creates the lock by name and gets the same one.
    if (CommUtil_Mutex_Init("COSAPI_Lock_shared", &h2) != COMMUTIL_RET_OK) return;
    stage = 1;
    // Not the owner: unlocking must fail, not release the other thread's hold.
    if (CommUtil_Mutex_Unlock(h2) == COMMUTIL_RET_MUTEX_UNLOCK_FAIL) stage = 2;
    CommUtil_Mutex_Lock(h2);  // blocks until both holds are released
    stage = 3;
    CommUtil_Mutex_Unlock(h2);
    // Gives back the second reference, so that the Destroy of h1 after the join brings the count
    // to 0.
    CommUtil_Mutex_Destroy(h2);
  });
  while (stage.load() < 2) std::this_thread::yield();
  // The main thread still has both holds here, so stage 3 cannot have been reached.
  EXPECT_EQ(stage.load(), 2);

  ASSERT_EQ(CommUtil_Mutex_Unlock(h1), COMMUTIL_RET_OK);
  // A wrong release would let the other thread on within this while; a
  // good run passes however long it takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 2) << "one unlock of two must keep the lock held";
  ASSERT_EQ(CommUtil_Mutex_Unlock(h1), COMMUTIL_RET_OK);
  // Stage 3 is certain only after the join; right after the last unlock the other thread may not
  // have run yet.
  other.join();
  EXPECT_EQ(stage.load(), 3);
  EXPECT_EQ(CommUtil_Mutex_Destroy(h1), COMMUTIL_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("COSAPI_Lock_shared"), 0u);
}

TEST(CommMutex, DestroyingAHeldLockFailsAndKeepsIt) {
  CommUtil_MutexHandle h = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("USBWBF_Lock_held", &h), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
  // The refused Destroy must leave the reference in place as well, since the handle is used again
  // below.
  EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_MUTEX_DESTROY_FAIL);
  EXPECT_NE(CommMutex::getInstance()->refCountOf("USBWBF_Lock_held"), 0u);
  // Still a working lock, and it can be destroyed once released.
  ASSERT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
  ASSERT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("USBWBF_Lock_held"), 0u);
}

// Eight threads race to create the same name. Whoever comes first makes the record and the others
// must find it, so there is one handle and a count of 8.
TEST(CommMutex, ConcurrentCreatesShareOneRecord) {
  constexpr int kThreads = 8;
  CommUtil_MutexHandle handles[kThreads] = {};
  std::thread ts[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot, so the array needs no lock.
    ts[i] = std::thread([&, i] { CommUtil_Mutex_Init("race", &handles[i]); });
  }
  // The handles may be read only after all threads have been joined.
  for (auto& t : ts) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(handles[i], handles[0]);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("race"), static_cast<uint64_t>(kThreads));
  for (auto h : handles) EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
}

TEST(CommMutex, TimeHelpers) {
  EXPECT_EQ(CommMutex::sleepBusy(0), 0);
  const uint64_t t0 = CommMutex::getTickCount();
  EXPECT_EQ(CommMutex::sleep(5), 0);
  // Requires only that the clock does not run backwards, not that 5 units have passed.
  EXPECT_GE(CommMutex::getTickCount(), t0);
}

}  // namespace
