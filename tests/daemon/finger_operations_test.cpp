// The dispatcher's cancel record on its own, with a cancel function of the
// test's in place of the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/FingerOperations.h"

namespace {

// The record on its own: a cancel marks what is accepted, reaches the
// device only while one runs, and is sent again until the call returns.
TEST(FingerOperationsRecord, CancelMarksAcceptedOperationsOnly) {
  std::atomic<int> sent{0};
  uafhost::FingerOperations ops([&] { ++sent; }, std::chrono::milliseconds(5));
  ops.Cancel();
  EXPECT_EQ(sent, 0);  // nothing accepted: nothing happens
  {
    uafhost::FingerOperations::Ticket pending = ops.Accept();
    EXPECT_EQ(ops.Accepted(), 1u);
    ops.Cancel();
    EXPECT_EQ(sent, 0);  // accepted, not running
    // Running: the cancel goes on being sent until the call sees enough.
    ops.Run(pending, [&] {
      while (sent < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_GE(sent, 3);
  }
  EXPECT_EQ(ops.Accepted(), 0u);
  // Accepted after the cancel: not marked.
  sent = 0;
  uafhost::FingerOperations::Ticket later = ops.Accept();
  ops.Run(later, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
  EXPECT_EQ(sent, 0);
  // A cancel while it runs is sent at once.
  std::atomic<bool> stop{false};
  std::thread running([&] { ops.Run(later, [&] { while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1)); }); });
  while (sent == 0) {
    ops.Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  running.join();
  EXPECT_GE(sent, 1);
}

}  // namespace
