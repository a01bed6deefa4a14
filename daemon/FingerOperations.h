// The dispatcher's cancel record: the finger operations accepted and not
// yet ended, so that "fpCancel" stops them even before the library runs
// them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace uafhost {

// How often a cancel is sent again while a cancelled finger operation
// still runs in the library.
constexpr std::chrono::milliseconds kCancelRepeat{50};

// The finger operations accepted and not yet ended, waiting for the
// dispatch lock or running, for "fpCancel". The library drops a cancel
// left from before when an operation starts, so a cancel that arrives
// while an operation waits for the lock, or before the library has
// started it, would be lost: the operation is marked instead, and while
// marked and running its cancel is sent again until the library returns.
class FingerOperations {
 public:
  explicit FingerOperations(std::function<void()> cancel, std::chrono::milliseconds repeat = kCancelRepeat);
  FingerOperations(const FingerOperations&) = delete;
  FingerOperations& operator=(const FingerOperations&) = delete;

  // One accepted operation, ended when destroyed; movable to the thread
  // that runs it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept
        : ops_(std::exchange(other.ops_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { Reset(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    explicit operator bool() const { return ops_ != nullptr; }
    void Reset();

   private:
    friend class FingerOperations;
    Ticket(FingerOperations* ops, uint64_t id) : ops_(ops), id_(id) {}
    FingerOperations* ops_ = nullptr;
    uint64_t id_ = 0;
  };

  Ticket Accept();
  // Marks every accepted operation cancelled and sends the cancel when one
  // of them runs. With none, does nothing at all.
  void Cancel();
  // The ticket's library call, on a worker thread; the calling thread
  // re-sends the cancel while the operation is marked cancelled. An empty
  // ticket (an operation no cancel is for) just runs the call.
  void Run(const Ticket& ticket, const std::function<void()>& call);

  // For tests: how many operations are accepted and not yet ended.
  size_t Accepted();

 private:
  struct Entry {
    uint64_t id;
    bool cancelled;
    bool running;
  };
  Entry* Find(uint64_t id);  // under mu_
  void End(uint64_t id);

  const std::function<void()> cancel_;
  const std::chrono::milliseconds repeat_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  uint64_t nextId_ = 1;
};
}  // namespace uafhost
