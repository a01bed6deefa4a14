// The dispatcher's cancel record on its own, with a hand-over of the
// test's in place of the library's: it sees each call's cancel token.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/FingerOperations.h"

namespace {

using uafhost::FingerOperations;
using vesk::cancel::Token;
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

// The test's library: counts the marks of the tokens handed to its calls
// (before the call or while it runs) and keeps the last token handed.
struct Counting {
  std::atomic<int> marks{0};
  std::mutex mu;
  Token last;
  FingerOperations::HandOver HandOver() {
    return [this](const Token& token, const std::function<void()>& call) {
      {
        std::lock_guard<std::mutex> lock(mu);
        last = token;
      }
      token->OnCancel([this] { ++marks; });
      call();
      token->OnCancel({});  // a mark after the call reaches no call
    };
  }
  Token Last() {
    std::lock_guard<std::mutex> lock(mu);
    return last;
  }
};

// The record on its own: a cancel marks what is accepted and so its
// token; an operation marked before its call never starts it; a token is
// marked once, and one that arrived after the cancel never is.
TEST(FingerOperationsRecord, CancelMarksAcceptedOperationsOnly) {
  Counting library;
  FingerOperations ops(library.HandOver());
  ops.Cancel(1);
  EXPECT_EQ(library.marks, 0);  // nothing accepted: nothing happens
  {
    FingerOperations::Ticket pending = ops.Accept(2);
    EXPECT_EQ(ops.Accepted(), 1u);
    ops.Cancel(3);
    EXPECT_EQ(library.marks, 0);  // accepted, not running: no call to tell
    EXPECT_TRUE(ops.Cancelled(pending));
    // Marked before its call: the call never starts.
    bool ran = false;
    EXPECT_FALSE(ops.Run(pending, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(library.marks, 0);
    ops.Cancel(4);  // a second cancel changes nothing
    EXPECT_EQ(library.marks, 0);
    EXPECT_TRUE(ops.Cancelled(pending));
  }
  EXPECT_EQ(ops.Accepted(), 0u);
  // Arrived after the cancel: not marked.
  library.marks = 0;
  FingerOperations::Ticket later = ops.Accept(5);
  bool laterMarked = true;
  EXPECT_TRUE(ops.Run(later, [&] { laterMarked = library.Last()->Cancelled(); }));
  EXPECT_FALSE(laterMarked);
  EXPECT_EQ(library.marks, 0);
  // A cancel while it runs marks its token at once.
  std::atomic<bool> stop{false};
  std::thread running([&] { EXPECT_TRUE(ops.Run(later, [&] { WaitUntil([&] { return stop.load(); }); })); });
  ASSERT_TRUE(WaitUntil([&] { return ops.CallsRunning() == 1; }));
  ops.Cancel(6);
  EXPECT_TRUE(WaitUntil([&] { return library.marks > 0; }));
  stop = true;
  running.join();
  EXPECT_EQ(library.marks, 1);
}

// The daemon's stop is a cancel that arrived after every request: it
// stops what was accepted before it and what is accepted after it,
// whatever its arrival. The one running gets its cancel; one that has not
// started never starts in the library.
TEST(FingerOperationsRecord, StopCancelsTheRunningOneAndStartsNoOther) {
  Counting library;
  std::atomic<int> calls{0};
  FingerOperations ops(library.HandOver());
  FingerOperations::Ticket running = ops.Accept(5);
  FingerOperations::Ticket before = ops.Accept(7);
  std::atomic<bool> holding{false};
  bool ended = false;
  std::thread runner([&] {
    // It returns once a cancel reached it (the test's time-out bounds a
    // record that never sends).
    ended = ops.Run(running, [&] {
      holding = true;
      while (library.marks == 0) std::this_thread::sleep_for(milliseconds(1));
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  ops.Stop(FingerOperations::Clock::now() + std::chrono::seconds(60));
  runner.join();
  EXPECT_TRUE(ended);
  EXPECT_GT(library.marks, 0);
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
  Counting library;
  FingerOperations ops(library.HandOver());
  FingerOperations::Ticket cancelled = ops.Accept(3);
  ops.Cancel(4);
  FingerOperations::Ticket left = ops.Accept(5, [] { return true; });
  FingerOperations::Ticket waiting = ops.Accept(6);
  EXPECT_TRUE(ops.CancelledByARequest(cancelled));
  EXPECT_FALSE(ops.CancelledByARequest(waiting));
  ops.Stop(FingerOperations::Clock::now() + std::chrono::seconds(60));
  FingerOperations::Ticket after = ops.Accept(7);
  for (FingerOperations::Ticket* t : {&cancelled, &left, &waiting, &after}) EXPECT_TRUE(ops.Cancelled(*t));
  EXPECT_TRUE(ops.CancelledByARequest(cancelled));
  EXPECT_FALSE(ops.CancelledByARequest(waiting));
  EXPECT_FALSE(ops.CancelledByARequest(after));
}

// An operation no cancel is for (an empty ticket) is not the stop's: its
// call is waited for, whatever the stop's time.
TEST(FingerOperationsRecord, StopLeavesAnOperationNoCancelIsForToEnd) {
  Counting library;
  FingerOperations ops(library.HandOver());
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
  ops.Stop(FingerOperations::Clock::now());
  // With the stop's time already reached a wrong give-up would come at
  // once; its absence is seen over a short while.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned);
  release = true;
  runner.join();
  // Its call had the stop's mark, so a library call lets go at once.
  EXPECT_EQ(library.marks, 1);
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
    Counting library;
    FingerOperations ops(library.HandOver());
    FingerOperations::Ticket ticket;
    if (row.acceptedFirst) ticket = ops.Accept(row.arrival);
    for (uint64_t c : row.cancels) ops.Cancel(c);
    if (!row.acceptedFirst) ticket = ops.Accept(row.arrival);
    EXPECT_EQ(ops.Cancelled(ticket), row.stopped) << row.name;
    // A stopped one never starts its call; the other runs with its token
    // unmarked.
    bool ran = false;
    bool markedAtStart = true;
    EXPECT_EQ(ops.Run(ticket, [&] {
      ran = true;
      markedAtStart = library.Last()->Cancelled();
    }), !row.stopped) << row.name;
    EXPECT_EQ(ran, !row.stopped) << row.name;
    if (ran) {
      EXPECT_FALSE(markedAtStart) << row.name;
    }
    EXPECT_EQ(library.marks, 0) << row.name;
  }
}

// A small library as the real one: an operation runs until its token is
// marked or it finishes, but a device call under way (stalled: a mouse
// that answers nothing) ends first, whatever the token says.
class Library {
 public:
  FingerOperations::HandOver HandOver() {
    return [this](const Token& token, const std::function<void()>& call) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        tokens_.push_back(token);
      }
      token->OnCancel([this] {
        std::lock_guard<std::mutex> lock(mu_);
        changed_.notify_all();
      });
      call();
    };
  }
  // An operation: true when its token ended it, false when finished.
  bool Operate(std::atomic<bool>& finish) {
    std::unique_lock<std::mutex> lock(mu_);
    const Token token = tokens_.back();
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !stalled_ && (token->Cancelled() || finish); });
    return token->Cancelled();
  }
  void Finish(std::atomic<bool>& finish) {
    std::lock_guard<std::mutex> lock(mu_);
    finish = true;
    changed_.notify_all();
  }
  void Stall(bool stall) {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = stall;
    changed_.notify_all();
  }
  bool WaitStarted(int count, milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, within, [&] { return started_ >= count; });
  }
  Token TokenOf(size_t call) {
    std::lock_guard<std::mutex> lock(mu_);
    return call < tokens_.size() ? tokens_[call] : nullptr;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Token> tokens_;  // handed, in order
  bool stalled_ = false;
  int started_ = 0;
};

// A cancel request only marks the token; the thread that runs the
// operation reads it. While the operation's device call is stalled, every
// cancel returns at once, and the operation ends as cancelled once the
// call is over.
TEST(FingerOperationsRecord, CancelNeverWaitsForTheLibrary) {
  Library library;
  FingerOperations ops(library.HandOver());
  std::atomic<bool> finish{false};
  std::atomic<bool> cancelled{false};
  FingerOperations::Ticket ticket = ops.Accept(1);
  std::thread runner([&] { EXPECT_TRUE(ops.Run(ticket, [&] { cancelled = library.Operate(finish); })); });
  ASSERT_TRUE(library.WaitStarted(1, milliseconds(5000)));
  library.Stall(true);
  ops.Cancel(2);
  // Ten cancels at once, as from ten tabs, while the call is stalled.
  std::atomic<int> returned{0};
  std::vector<std::thread> cancels;
  for (uint64_t arrival = 3; arrival < 13; ++arrival) {
    cancels.emplace_back([&ops, &returned, arrival] {
      ops.Cancel(arrival);
      ++returned;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return returned == 10; }));
  EXPECT_TRUE(library.TokenOf(0)->Cancelled());
  library.Stall(false);
  for (std::thread& t : cancels) t.join();
  runner.join();
  EXPECT_TRUE(cancelled);
}

// A mouse that answers nothing: the call never returns, also when its
// token was marked by a cancel while it ran. The stop waits until the time it was
// given, then the run returns, leaving the call running; the call writes
// only what it owns, also once the record itself is gone. The time is the
// one given, counted from the stop's instant, not from the call: one the
// stop reaches already past (the signal was seen a while before) gives up
// at once.
TEST(FingerOperationsRecord, StopGivesUpOnACallThatOutlastsItsTime) {
  struct Row {
    const char* what;
    bool cancelledWhileRunning;
    milliseconds callsUntil;  // from the stop's call
  };
  for (const Row& row : {Row{"the call does not return", false, milliseconds(50)},
                         Row{"a cancel came while it ran, and the call does not return", true, milliseconds(50)},
                         Row{"the stop's time has passed as it is called", false, milliseconds(-1000)}}) {
    SCOPED_TRACE(row.what);
    // Held by the threads left running, which may outlive this scope.
    const auto library = std::make_shared<Counting>();
    struct Owned {
      std::atomic<bool> holding{false};
      std::atomic<bool> release{false};
      std::atomic<bool> finished{false};
      std::vector<char> written;
    };
    const auto owned = std::make_shared<Owned>();
    auto ops = std::make_unique<FingerOperations>([library](const Token& token, const std::function<void()>& call) {
      token->OnCancel([library] { ++library->marks; });
      call();
    });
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
    if (row.cancelledWhileRunning) ops->Cancel(2);
    ops->Stop(FingerOperations::Clock::now() + row.callsUntil);
    // The run returns while the call is held.
    const bool inTime = WaitUntil([&] { return returned.load(); });
    if (!inTime) owned->release = true;
    runner.join();
    EXPECT_TRUE(inTime);
    EXPECT_FALSE(ended);
    EXPECT_EQ(ops->CallsRunning(), 1u);
    EXPECT_EQ(library->marks, 1);  // the cancel or the stop, once
    ticket.Reset();
    ops.reset();
    owned->release = true;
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
    Counting library;
    FingerOperations ops(library.HandOver());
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

// Each operation has a token of its own: a cancel of the running one,
// even one that reaches its token only as the operation ends, never
// reaches the next one, which arrived after the cancel and runs on.
TEST(FingerOperationsRecord, LateCancelNeverReachesTheNextOperation) {
  Library library;
  FingerOperations ops(library.HandOver());
  std::atomic<bool> finishFirst{false};
  std::atomic<bool> finishNext{false};
  FingerOperations::Ticket first = ops.Accept(1);
  std::thread firstRun([&] { EXPECT_TRUE(ops.Run(first, [&] { library.Operate(finishFirst); })); });
  ASSERT_TRUE(library.WaitStarted(1, milliseconds(5000)));
  // The first's call is under way as the cancel comes and it finishes.
  library.Stall(true);
  ops.Cancel(2);
  library.Finish(finishFirst);
  library.Stall(false);
  firstRun.join();
  first.Reset();
  FingerOperations::Ticket next = ops.Accept(3);
  std::atomic<bool> nextCancelled{true};
  std::thread nextRun([&] { EXPECT_TRUE(ops.Run(next, [&] { nextCancelled = library.Operate(finishNext); })); });
  ASSERT_TRUE(library.WaitStarted(2, milliseconds(5000)));
  library.TokenOf(0)->Cancel();  // a stray mark of the first's token
  ops.Cancel(2);                 // the same cancel handled again
  EXPECT_TRUE(library.TokenOf(0)->Cancelled());
  EXPECT_FALSE(library.TokenOf(1)->Cancelled());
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
    Counting library;
    std::atomic<int> asks{0};
    std::atomic<bool> release{false};
    FingerOperations ops(library.HandOver());
    FingerOperations::Ticket neighbour = ops.Accept(1);
    FingerOperations::Ticket ticket =
        ops.Accept(2, [&] { return ++asks >= row.goneFromAsk && row.goneFromAsk != 0; });
    const bool starts = row.goneFromAsk != 1;
    std::atomic<bool> ended{false};
    std::atomic<bool> ran{false};
    std::thread running([&] {
      EXPECT_EQ(ops.Run(ticket, [&] {
        ran = true;
        while (!release && library.marks == 0) std::this_thread::sleep_for(milliseconds(1));
      }), starts);
      ended = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           (row.goneFromAsk == 1 ? !ended : row.goneFromAsk != 0 ? library.marks == 0 : asks < 5)) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(library.marks > 0, row.goneFromAsk > 1);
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

// This thread's wait for a CPU so far, in nanoseconds: the second field of
// its schedstat (time runnable but not running). -1 when the kernel keeps
// none.
long long RunQueueWaitNs() {
  std::ifstream in("/proc/thread-self/schedstat");
  long long ran = 0;
  long long waited = -1;
  if (!(in >> ran >> waited)) return -1;
  return waited;
}

// While its call runs, an operation asks its probe often enough that a page
// which left never sees the flow reach its next step: no two asks lie more
// than the page-facing bound apart. The probe runs on the thread that calls
// Run, so each gap is judged net of that thread's own measured wait for a
// CPU, and of nothing else: a late gap is set aside only as far as that
// wait explains it. The call ends once enough asks were counted.
TEST(FingerOperationsRecord, ARunningCallAsksItsProbeWithinAPagesBound) {
  using Clock = std::chrono::steady_clock;
  constexpr milliseconds kPageBound{50};  // the next step of a flow
  constexpr size_t kAsks = 10;
  struct Ask {
    Clock::time_point at;
    long long waitedNs;  // the asking thread's run-queue wait so far
  };
  Counting library;
  FingerOperations ops(library.HandOver());
  std::mutex mu;
  std::condition_variable asked;
  std::vector<Ask> asks;
  FingerOperations::Ticket ticket = ops.Accept(1, [&] {
    const Ask ask{Clock::now(), RunQueueWaitNs()};
    {
      std::lock_guard<std::mutex> lock(mu);
      asks.push_back(ask);
    }
    asked.notify_all();
    return false;
  });
  bool counted = false;
  EXPECT_TRUE(ops.Run(ticket, [&] {
    std::unique_lock<std::mutex> lock(mu);
    // Seconds: only a runner that stopped asking meets the bound.
    counted = asked.wait_for(lock, std::chrono::seconds(30), [&] { return asks.size() >= kAsks; });
  }));
  ASSERT_TRUE(counted) << "asked " << asks.size() << " times";
  EXPECT_EQ(library.marks, 0);
  const bool measured = asks.front().waitedNs >= 0;
  std::ostringstream judged;
  std::chrono::microseconds worst{0};
  std::string worstWhy;
  for (size_t i = 1; i < asks.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(asks[i].at - asks[i - 1].at);
    const std::chrono::microseconds waited(measured ? (asks[i].waitedNs - asks[i - 1].waitedNs) / 1000 : 0);
    const auto late = std::max(gap - std::chrono::microseconds(kPageBound), std::chrono::microseconds(0));
    const auto setAside = std::min(late, waited);
    std::ostringstream why;
    why << gap.count() << "us(waited " << waited.count() << "us, set aside " << setAside.count() << "us)";
    judged << " " << why.str();
    if (gap - setAside > worst) {
      worst = gap - setAside;
      worstWhy = "ask " + std::to_string(i) + ": " + why.str();
    }
  }
  std::cout << "[ figure ] gaps between asks:" << judged.str() << "; worst judged " << worst.count() << " us"
            << (measured ? "" : " (no run-queue figure: nothing set aside)") << std::endl;
  EXPECT_LE(worst.count(), std::chrono::microseconds(kPageBound).count()) << "judged us; " << worstWhy;
  RecordProperty("worst_judged_gap_us", std::to_string(worst.count()));
  RecordProperty("gaps", judged.str());
}

}  // namespace
