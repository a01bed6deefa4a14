// The dispatcher's cancel record on its own, with a cancel function of the
// test's in place of the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/FingerOperations.h"

namespace {

using uafhost::FingerOperations;
using std::chrono::milliseconds;

// Waits until done() holds. The bound is seconds: only a broken run meets it.
template <class Done>
bool WaitUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The record on its own: a cancel marks what is accepted, reaches the
// device only while one runs, and is sent again until the call returns;
// an operation marked before its call never starts it.
TEST(FingerOperationsRecord, CancelMarksAcceptedOperationsOnly) {
  std::atomic<int> sent{0};
  FingerOperations ops([&] { ++sent; }, milliseconds(5));
  ops.Cancel(1);
  EXPECT_EQ(sent, 0);  // nothing accepted: nothing happens
  {
    FingerOperations::Ticket pending = ops.Accept(2);
    EXPECT_EQ(ops.Accepted(), 1u);
    ops.Cancel(3);
    EXPECT_EQ(sent, 0);  // accepted, not running
    EXPECT_TRUE(ops.Cancelled(pending));
    // Marked before its call: the call never starts and nothing is sent.
    bool ran = false;
    EXPECT_FALSE(ops.Run(pending, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(sent, 0);
  }
  EXPECT_EQ(ops.Accepted(), 0u);
  // Arrived after the cancel: not marked.
  sent = 0;
  FingerOperations::Ticket later = ops.Accept(4);
  EXPECT_TRUE(ops.Run(later, [] { std::this_thread::sleep_for(milliseconds(30)); }));  // a wrong send would come within
  EXPECT_EQ(sent, 0);
  // A cancel while it runs is sent at once, and sent again until the call
  // sees enough.
  std::atomic<bool> started{false};
  std::thread running([&] {
    EXPECT_TRUE(ops.Run(later, [&] {
      started = true;
      WaitUntil([&] { return sent >= 3; });
    }));
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  ops.Cancel(5);
  running.join();
  EXPECT_GE(sent, 3);
}

// The daemon's stop is a cancel that arrived after every request: it
// stops what was accepted before it and what is accepted after it,
// whatever its arrival. The one running gets its cancel; one that has not
// started never starts in the library.
TEST(FingerOperationsRecord, StopCancelsTheRunningOneAndStartsNoOther) {
  std::atomic<int> sent{0};
  std::atomic<int> calls{0};
  FingerOperations ops([&] { ++sent; }, milliseconds(5), std::chrono::seconds(60));
  FingerOperations::Ticket running = ops.Accept(5);
  FingerOperations::Ticket before = ops.Accept(7);
  std::atomic<bool> holding{false};
  bool ended = false;
  std::thread runner([&] {
    // It returns once a cancel reached it (the test's time-out bounds a
    // record that never sends).
    ended = ops.Run(running, [&] {
      holding = true;
      while (sent == 0) std::this_thread::sleep_for(milliseconds(1));
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  ops.Stop();
  runner.join();
  EXPECT_TRUE(ended);
  EXPECT_GT(sent, 0);
  FingerOperations::Ticket after = ops.Accept(~uint64_t{0} - 1);
  EXPECT_FALSE(ops.Joinable(~uint64_t{0} - 1, ~uint64_t{0}));  // marked too
  for (FingerOperations::Ticket* t : {&before, &after}) EXPECT_FALSE(ops.Run(*t, [&] { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ops.CallsRunning(), 0u);
}

// What waits in line when the stop comes is turned away as every request
// in line (busy), not as cancelled; one a cancel request or its client's
// leaving stopped first keeps its cancel code.
TEST(FingerOperationsRecord, TheStopIsNoCancelRequestOfTheWaiters) {
  FingerOperations ops([] {}, milliseconds(5), std::chrono::seconds(60));
  FingerOperations::Ticket cancelled = ops.Accept(3);
  ops.Cancel(4);
  FingerOperations::Ticket left = ops.Accept(5, [] { return true; });
  FingerOperations::Ticket waiting = ops.Accept(6);
  EXPECT_TRUE(ops.CancelledByARequest(cancelled));
  EXPECT_FALSE(ops.CancelledByARequest(waiting));
  ops.Stop();
  FingerOperations::Ticket after = ops.Accept(7);
  for (FingerOperations::Ticket* t : {&cancelled, &left, &waiting, &after}) EXPECT_TRUE(ops.Cancelled(*t));
  EXPECT_TRUE(ops.CancelledByARequest(cancelled));
  EXPECT_FALSE(ops.CancelledByARequest(waiting));
  EXPECT_FALSE(ops.CancelledByARequest(after));
}

// An operation no cancel is for (an empty ticket) is not the stop's: its
// call is waited for, whatever the grace.
TEST(FingerOperationsRecord, StopLeavesAnOperationNoCancelIsForToEnd) {
  std::atomic<int> sent{0};
  FingerOperations ops([&] { ++sent; }, milliseconds(5), milliseconds(0));
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    const FingerOperations::Ticket none;
    EXPECT_TRUE(ops.Run(none, [&] {
      holding = true;
      while (!release) std::this_thread::sleep_for(milliseconds(1));
    }));
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  ops.Stop();
  // With no grace a wrong give-up would come at once; its absence is seen
  // over a short while.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned);
  release = true;
  runner.join();
  EXPECT_EQ(sent, 0);
}

// Whether a cancel stops an operation goes by the order of arrival, not by
// the order in which the dispatcher accepted them: an operation that
// arrived before a cancel but was accepted only after it is stopped, one
// that arrived after it is not, whenever it is accepted.
TEST(FingerOperationsRecord, CancelStopsWhatArrivedBeforeItWhenEverAccepted) {
  struct Row {
    const char* name;
    bool acceptedFirst;
    uint64_t arrival;
    std::vector<uint64_t> cancels;  // arrivals of the cancels, in the order handled
    bool stopped;
  };
  const std::vector<Row> rows = {
      {"accepted, then a later cancel", true, 10, {20}, true},
      {"accepted, then an earlier cancel", true, 30, {20}, false},
      {"a later cancel handled first", false, 10, {20}, true},
      {"an earlier cancel handled first", false, 30, {20}, false},
      {"the latest of two cancels counts", false, 15, {20, 10}, true},
      {"arrived before neither", false, 25, {20, 10}, false},
  };
  for (const Row& row : rows) {
    std::atomic<int> sent{0};
    FingerOperations ops([&] { ++sent; }, milliseconds(5));
    FingerOperations::Ticket ticket;
    if (row.acceptedFirst) ticket = ops.Accept(row.arrival);
    for (uint64_t c : row.cancels) ops.Cancel(c);
    if (!row.acceptedFirst) ticket = ops.Accept(row.arrival);
    EXPECT_EQ(ops.Cancelled(ticket), row.stopped) << row.name;
    // A stopped one never starts its call; the other runs, and a send
    // would come within the short while it lasts.
    bool ran = false;
    const auto until = std::chrono::steady_clock::now() + milliseconds(200);
    EXPECT_EQ(ops.Run(ticket, [&] {
      ran = true;
      while (sent == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    }), !row.stopped) << row.name;
    EXPECT_EQ(ran, !row.stopped) << row.name;
    EXPECT_EQ(sent, 0) << row.name;
  }
}

// A small library: an operation's start drops an older cancel, and a
// cancel ends the operation that runs. Its cancels can be held at their
// entry, as a stalled device call holds the library's cancel.
class Library {
 public:
  void Cancel() {
    std::unique_lock<std::mutex> lock(mu_);
    if (holdCancel_) {
      ++cancelsEntered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holdCancel_; });
    }
    cancelled_ = true;
    changed_.notify_all();
  }
  // An operation: true when a cancel ended it, false when finished.
  bool Operate(std::atomic<bool>& finish) {
    std::unique_lock<std::mutex> lock(mu_);
    cancelled_ = false;
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return cancelled_ || finish; });
    return cancelled_;
  }
  void Finish(std::atomic<bool>& finish) {
    std::lock_guard<std::mutex> lock(mu_);
    finish = true;
    changed_.notify_all();
  }
  void HoldCancel(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    holdCancel_ = hold;
    changed_.notify_all();
  }
  bool WaitStarted(int count, milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, within, [&] { return started_ >= count; });
  }
  bool WaitCancelEntered(milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, within, [&] { return cancelsEntered_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  bool holdCancel_ = false;
  int started_ = 0;
  int cancelsEntered_ = 0;
};

// The thread that runs a cancelled operation sends its cancel; a cancel
// request only marks. While that send is held in the library (a stalled
// device call), every further cancel returns at once, and the operation
// ends once the send gets through.
TEST(FingerOperationsRecord, CancelNeverWaitsForASend) {
  Library library;
  FingerOperations ops([&] { library.Cancel(); }, milliseconds(5));
  std::atomic<bool> finish{false};
  std::atomic<bool> cancelled{false};
  FingerOperations::Ticket ticket = ops.Accept(1);
  std::thread runner([&] { EXPECT_TRUE(ops.Run(ticket, [&] { cancelled = library.Operate(finish); })); });
  ASSERT_TRUE(library.WaitStarted(1, milliseconds(5000)));
  library.HoldCancel(true);
  ops.Cancel(2);
  ASSERT_TRUE(library.WaitCancelEntered(milliseconds(5000)));
  // Ten cancels at once, as from ten tabs, while the send is held.
  std::atomic<int> returned{0};
  std::vector<std::thread> cancels;
  for (uint64_t arrival = 3; arrival < 13; ++arrival) {
    cancels.emplace_back([&ops, &returned, arrival] {
      ops.Cancel(arrival);
      ++returned;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return returned == 10; }));
  library.HoldCancel(false);
  for (std::thread& t : cancels) t.join();
  runner.join();
  EXPECT_TRUE(cancelled);
}

// A mouse that answers nothing: the call never returns, and in the
// second row neither does the library's cancel. The stop waits its grace,
// then the run returns, leaving the call running; the call writes only
// what it owns, also once the record itself is gone.
TEST(FingerOperationsRecord, StopGivesUpOnACallThatOutlastsItsGrace) {
  struct Row {
    const char* what;
    bool cancelHeld;
  };
  for (const Row& row : {Row{"the call does not return", false},
                         Row{"neither the call nor the library's cancel returns", true}}) {
    SCOPED_TRACE(row.what);
    // Held by the threads left running, which may outlive this scope.
    auto library = std::make_shared<Library>();
    struct Owned {
      std::atomic<bool> holding{false};
      std::atomic<bool> release{false};
      std::atomic<bool> finished{false};
      std::vector<char> written;
    };
    const auto owned = std::make_shared<Owned>();
    auto ops = std::make_unique<FingerOperations>([library] { library->Cancel(); }, milliseconds(5), milliseconds(50));
    if (row.cancelHeld) library->HoldCancel(true);
    FingerOperations::Ticket ticket = ops->Accept(1);
    bool ended = true;
    std::atomic<bool> returned{false};
    std::thread runner([&] {
      ended = ops->Run(ticket, [owned] {
        owned->holding = true;
        while (!owned->release) std::this_thread::sleep_for(milliseconds(1));
        owned->written.assign(4096, 'x');
        owned->finished = true;
      });
      returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return owned->holding.load(); }));
    ops->Stop();
    // The run returns while the call (and the cancel) are held.
    const bool inTime = WaitUntil([&] { return returned.load(); });
    if (!inTime) {
      owned->release = true;
      library->HoldCancel(false);
    }
    runner.join();
    EXPECT_TRUE(inTime);
    EXPECT_FALSE(ended);
    EXPECT_EQ(ops->CallsRunning(), 1u);
    if (row.cancelHeld) {
      EXPECT_TRUE(library->WaitCancelEntered(milliseconds(5000)));
    }
    ticket.Reset();
    ops.reset();
    owned->release = true;
    library->HoldCancel(false);
    EXPECT_TRUE(WaitUntil([&] { return owned->finished.load(); }));
  }
}

// Which running enrolment a later request may join: one no cancel between
// the two requests stopped, by their order of arrival.
TEST(FingerOperationsRecord, JoinableUnlessACancelBetweenStoppedIt) {
  struct Row {
    const char* name;
    bool acceptedFirst;
    std::vector<uint64_t> cancels;  // arrivals, in the order handled
    uint64_t request;
    bool joinable;
  };
  const std::vector<Row> rows = {
      {"no cancel", true, {}, 30, true},
      {"a cancel between", true, {20}, 30, false},
      {"a cancel after the request", true, {20}, 15, true},
      {"a cancel before the operation", true, {5}, 30, true},
      {"the earlier of two cancels counts", true, {25, 20}, 22, false},
      {"accepted after a later cancel was handled", false, {20}, 30, false},
      {"accepted after a cancel later than the request", false, {20}, 15, true},
  };
  for (const Row& row : rows) {
    FingerOperations ops([] {}, milliseconds(5));
    FingerOperations::Ticket ticket;
    if (row.acceptedFirst) ticket = ops.Accept(10);
    for (uint64_t c : row.cancels) ops.Cancel(c);
    if (!row.acceptedFirst) ticket = ops.Accept(10);
    EXPECT_EQ(ops.Joinable(10, row.request), row.joinable) << row.name;
    EXPECT_FALSE(ops.Joinable(11, row.request)) << row.name << ": none accepted";
    ticket.Reset();
    EXPECT_FALSE(ops.Joinable(10, row.request)) << row.name << ": ended";
  }
}

// A cancel of the running operation is still on its way to the library
// when that operation ends and the next one would start: the next one
// starts only after the send, so the library's start drops it, and the
// next one, which arrived after the cancel, runs on.
TEST(FingerOperationsRecord, LateCancelNeverReachesTheNextOperation) {
  Library library;
  FingerOperations ops([&] { library.Cancel(); }, milliseconds(5));
  std::atomic<bool> finishFirst{false};
  std::atomic<bool> finishNext{false};
  FingerOperations::Ticket first = ops.Accept(1);
  // The first's sends are held.
  std::thread firstRun([&] { EXPECT_TRUE(ops.Run(first, [&] { library.Operate(finishFirst); })); });
  ASSERT_TRUE(library.WaitStarted(1, milliseconds(5000)));

  library.HoldCancel(true);
  ops.Cancel(2);
  ASSERT_TRUE(library.WaitCancelEntered(milliseconds(5000)));
  // The first ends by itself while the cancel is on its way.
  library.Finish(finishFirst);
  FingerOperations::Ticket next = ops.Accept(3);
  std::atomic<bool> nextCancelled{false};
  std::thread nextRun([&] { EXPECT_TRUE(ops.Run(next, [&] { nextCancelled = library.Operate(finishNext); })); });
  // Not before the send is done.
  EXPECT_FALSE(library.WaitStarted(2, milliseconds(200)));
  library.HoldCancel(false);
  firstRun.join();
  ASSERT_TRUE(library.WaitStarted(2, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(30));  // a stray re-send would land here; never fails a good run
  library.Finish(finishNext);
  nextRun.join();
  EXPECT_FALSE(nextCancelled);
}

// An operation whose client has gone is marked as a cancel arriving then
// would mark it, it alone: its call gets the cancel (or, gone as it would
// start, never starts) and no later request joins it. One whose client
// stays is never marked, however often asked. The first ask is the one
// as the call would start.
TEST(FingerOperationsRecord, AGoneClientMarksItsOperationAlone) {
  struct Row {
    const char* what;
    int goneFromAsk;  // the probe says gone from this ask on; 0: never
  };
  const Row rows[] = {
      {"gone before the call starts", 1},
      {"gone on the second ask, the first while the call runs", 2},
      {"gone on the third ask, while the call runs", 3},
      {"never gone: asked five times, never marked", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int> sent{0};
    std::atomic<int> asks{0};
    std::atomic<bool> release{false};
    FingerOperations ops([&] { ++sent; }, milliseconds(5));
    FingerOperations::Ticket neighbour = ops.Accept(1);
    FingerOperations::Ticket ticket =
        ops.Accept(2, [&] { return ++asks >= row.goneFromAsk && row.goneFromAsk != 0; });
    const bool starts = row.goneFromAsk != 1;
    std::atomic<bool> ended{false};
    std::atomic<bool> ran{false};
    std::thread running([&] {
      EXPECT_EQ(ops.Run(ticket, [&] {
        ran = true;
        while (!release && sent == 0) std::this_thread::sleep_for(milliseconds(1));
      }), starts);
      ended = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           (row.goneFromAsk == 1 ? !ended : row.goneFromAsk != 0 ? sent == 0 : asks < 5)) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(sent > 0, row.goneFromAsk > 1);
    EXPECT_EQ(ops.Joinable(2, 3), row.goneFromAsk == 0);
    EXPECT_TRUE(ops.Joinable(1, 3));  // the neighbour, accepted and waiting, stays unmarked
    release = true;
    running.join();
    EXPECT_EQ(ran.load(), starts);
    if (row.goneFromAsk != 0) {
      EXPECT_GE(asks, row.goneFromAsk);
    }
  }
}

}  // namespace
