// The dispatch lock: the one device operation at a time, served in arrival
// order, with bounded waits that depend on what its holder does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "daemon/RequestArrival.h"

namespace uafhost {

// How long an operation waits for the dispatch lock behind one that waits
// for a user (a finger wait of a Reg, an Auth, an enrolment or a feature
// flow) before it answers busy: counted from when that holder took the
// lock, or from the operation's arrival when that is later.
constexpr std::chrono::milliseconds kDispatchLockWait{500};
// How long an operation waits in line behind operations that wait for no
// user: long enough for a page's burst of them at load (each takes a few
// hundred milliseconds on the device), short of a page's patience.
constexpr std::chrono::milliseconds kDispatchQueueWait{5000};
// How often a request waiting in line asks whether its client has gone.
constexpr std::chrono::milliseconds kLineGoneCheck{100};

// What a holder of the dispatch lock may do while it holds it.
enum class LockHolder {
  kOrdinary,  // talks to the device and is done
  kUserWait,  // waits for the user's finger, up to the library's time-out
};

// The dispatch lock: served in arrival order, its holder's kind known, so
// that a waiter gives up early behind a holder waiting for a user and
// queues behind ordinary ones. The line follows the requests' arrival
// numbers (RequestArrival.h), not the order in which their workers reach
// it: a worker may come seconds late on a loaded machine. A request whose
// client has gone never takes it: it leaves the line, without restarting
// anyone's bound, so the page after it is not kept waiting by a line of
// pages that left. Not tied to a thread: the enrolment thread releases the
// hold its request took.
class DispatchLock {
 public:
  explicit DispatchLock(std::chrono::milliseconds userWait = kDispatchLockWait,
                        std::chrono::milliseconds queueWait = kDispatchQueueWait);
  // Waits in line for the lock within the bounds above; false when given
  // up. gone: whether the waiter's client has gone, asked as it comes,
  // every kLineGoneCheck in line and right before it would take the lock;
  // once it says so the waiter leaves the line (false). arrival: the
  // request's arrival number; a waiter goes ahead of those in line that
  // arrived after it (0: none, it goes last).
  bool Acquire(LockHolder kind, const GoneProbe& gone = {}, uint64_t arrival = 0);
  // Takes the lock only when it is free, nobody waits for it and the
  // client (gone) is still there.
  bool TryAcquire(LockHolder kind, const GoneProbe& gone = {});
  void Release();
  // The daemon stops: those waiting give up now, and every later try
  // fails at once.
  void Close();

  // For tests: how many wait in line.
  size_t Waiting();

 private:
  using Clock = std::chrono::steady_clock;
  // Out of the line; wakes the one behind, which may now be first. False.
  bool Leave(std::unique_lock<std::mutex>& guard, uint64_t ticket);

  const std::chrono::milliseconds userWait_;
  const std::chrono::milliseconds queueWait_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool closed_ = false;
  LockHolder holder_ = LockHolder::kOrdinary;
  Clock::time_point heldSince_;
  struct Waiter {
    uint64_t ticket;
    uint64_t arrival;
  };
  std::deque<Waiter> line_;  // in arrival order
  uint64_t nextTicket_ = 0;
};

// A taken dispatch lock, released when destroyed; movable to the thread
// that goes on holding it.
class LockHold {
 public:
  LockHold() = default;
  explicit LockHold(DispatchLock* lock) : lock_(lock) {}
  LockHold(LockHold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  LockHold& operator=(LockHold&& other) noexcept;
  ~LockHold() { Reset(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  void Reset();

 private:
  DispatchLock* lock_ = nullptr;
};

}  // namespace uafhost
