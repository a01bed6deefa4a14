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
// How often a running finger operation asks whether its client has gone.
constexpr std::chrono::milliseconds kGoneCheck{100};

// The finger operations accepted and not yet ended, waiting for the
// dispatch lock or running, for "fpCancel". A cancel stops exactly the
// operations whose requests arrived before it (RequestArrival.h), also
// one that the dispatcher accepts only after the cancel was handled.
//
// The library drops a cancel left from before when an operation starts,
// so a cancel that arrives while an operation waits for the lock, or
// before the library has started it, would be lost: the operation is
// marked instead, and while marked and running its cancel is sent, and
// sent again, by the thread that runs it (Run), until the library
// returns. A cancel request only marks: the library's cancel waits for a
// stalled device call, which must hold up the operation being cancelled,
// never the request's worker. An operation whose client has gone (its
// probe, GoneProbe in RequestArrival.h, says so while it runs) is marked
// as a cancel arriving then would mark it, it alone, and no later request
// joins it. A cancel is sent only while a marked
// operation runs, and the library call of another cannot start or end
// during a send: a late send never reaches the next operation.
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

  // The operation of the request that arrived as number arrival; marked
  // at once when a cancel that arrived later was already handled. gone:
  // whether its client has gone, asked every kGoneCheck while it runs
  // (empty: never).
  Ticket Accept(uint64_t arrival, std::function<bool()> gone = {});
  // The cancel that arrived as number arrival: marks every accepted
  // operation that arrived before it and wakes the thread that runs it,
  // which sends the cancel. Never waits for a send. With none, does
  // nothing at all.
  void Cancel(uint64_t arrival);
  // The daemon stops: a cancel that arrived after every request, so it
  // marks every accepted operation and every one accepted from now on.
  void CancelAll();
  // Whether the request that arrived as number arrival may join the
  // accepted operation whose request arrived as number operation: that one
  // is still accepted and no cancel that arrived before this request
  // stopped it.
  bool Joinable(uint64_t operation, uint64_t arrival);
  // The ticket's library call, on a worker thread; the calling thread
  // re-sends the cancel while the operation is marked cancelled. An empty
  // ticket (an operation no cancel is for) just runs the call.
  void Run(const Ticket& ticket, const std::function<void()>& call);

  // For tests: how many operations are accepted and not yet ended.
  size_t Accepted();

 private:
  struct Entry {
    uint64_t id;
    uint64_t arrival;
    // The earliest cancel known to stop it, 0 while none. One accepted
    // after later cancels were handled counts from the latest of them.
    uint64_t cancelledBy;
    std::function<bool()> gone;
    bool left = false;  // its client has gone
  };
  Entry* Find(uint64_t id);  // under mu_
  bool Marked(uint64_t id);  // under mu_
  // Marks the operation when its client has gone; takes mu_ after the
  // probe, which runs without it.
  void MarkIfGone(uint64_t id, const std::function<bool()>& gone);
  void End(uint64_t id);

  const std::function<void()> cancel_;
  const std::chrono::milliseconds repeat_;
  // Held for each send and taken at each start and end of a library call,
  // so that no call starts or ends while a cancel is on its way. Taken
  // before mu_; only Run takes it.
  std::mutex sendMu_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  uint64_t nextId_ = 1;
  uint64_t lastCancel_ = 0;  // arrival of the latest cancel handled
};

}  // namespace uafhost
