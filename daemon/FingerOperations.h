// The dispatcher's cancel record: the finger operations accepted and not
// yet ended, so that "fpCancel" stops them even before the library runs
// them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "uafcore/authenticator/CancelToken.h"

namespace uafhost {

// How often a running finger operation asks whether its client has gone:
// the steps of a flow before its finger wait take tens of milliseconds
// each, and a page that left must not see the flow reach the next one.
constexpr std::chrono::milliseconds kGoneCheck{20};

// The finger operations accepted and not yet ended, waiting for the
// dispatch lock or running, for "fpCancel". A cancel stops exactly the
// operations whose requests arrived before it (RequestArrival.h), also
// one that the dispatcher accepts only after the cancel was handled.
//
// Each accepted operation owns a cancel token (uafcore's CancelToken.h),
// made here and handed to the library call its run makes: marking an
// operation marks its token, whether its call runs, waits for the lock or
// has not started yet, and the library's loops read it between their
// device calls and abort the device themselves. So nothing here sends a
// cancel, none is sent twice, and a cancel never waits for a device call:
// neither the request's worker nor the operation's run is held up by a
// stalled mouse. An operation whose client has gone (its probe, GoneProbe
// in RequestArrival.h, asked as its call would start and while it runs,
// or at a step of its flow through Stopped) is marked as a cancel
// arriving then would mark it, it alone, and no later request joins it.
//
// The daemon's stop (Stop) marks them all, and waits for a running one
// only until the time it gives: past it the run returns, leaving the call
// to the library, so a mouse that answers nothing never holds up the
// stop. What such a call writes must be its own: Run copies the call to
// the thread that runs it, and everything the call touches must be held
// by it.
class FingerOperations {
 public:
  // Runs a library call with its operation's token handed to it; the
  // library's RunWithCancel unless a test puts its own.
  using HandOver = std::function<void(const vesk::cancel::Token&, const std::function<void()>&)>;

  FingerOperations();
  explicit FingerOperations(HandOver handOver);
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
  // operation that arrived before it, and so its token. Never waits for
  // the library. With none, does nothing at all.
  void Cancel(uint64_t arrival);
  // The daemon stops: a cancel that arrived after every request, so it
  // marks every accepted operation and every one accepted from now on;
  // from now on a marked operation's call is waited for only until
  // callsUntil (a second stop keeps the first one's), and one not yet
  // started never starts.
  using Clock = std::chrono::steady_clock;
  void Stop(Clock::time_point callsUntil);
  // Whether the request that arrived as number arrival may join the
  // accepted operation whose request arrived as number operation: that one
  // is still accepted and no cancel that arrived before this request
  // stopped it.
  bool Joinable(uint64_t operation, uint64_t arrival);
  // The ticket's library call, on a thread of its own, with the
  // operation's token handed to it. An empty ticket (an operation no
  // cancel is for) runs the call under the stop alone (RunUntilStop). True once the call has returned;
  // false when the stop came first: the call did not start, or was left
  // running past the stop's time. Then nothing it writes may be read.
  // Also false, the call never started, for an operation a cancel or its
  // client's leaving stopped before it (Stopped).
  [[nodiscard]] bool Run(const Ticket& ticket, std::function<void()> call);
  // Whether a cancel, the stop or its client's leaving stopped the ticket's
  // operation, the client asked once more first: for the steps of a flow
  // outside Run, so that none of them starts after its page left.
  bool Stopped(const Ticket& ticket);

  // Whether a cancel (or its client's leaving) stopped the ticket's
  // operation: such a request answers its cancel code, never the result its
  // library call may still have reached.
  bool Cancelled(const Ticket& ticket);
  // The same, the daemon's stop aside: what the stop turns away while it
  // waits in line is answered as every request the stop finds in line.
  bool CancelledByARequest(const Ticket& ticket);

  // Runs `call` on this thread under the daemon's stop: an ordinary device
  // operation, which no cancel stops, still lets go of the mouse at the
  // stop (its library calls are cut as a cancelled flow's are).
  void RunUntilStop(const std::function<void()>& call);

  // For tests: how many operations are accepted and not yet ended.
  size_t Accepted();
  // For tests: runs on the stopping thread as Stop begins, to see what
  // the stop did before it cancels.
  void ObserveStop(std::function<void()> observer) { stopObserver_ = std::move(observer); }
  // Library calls started by Run and not yet returned, those the stop left
  // running included.
  size_t CallsRunning();

 private:
  struct Entry {
    uint64_t id;
    uint64_t arrival;
    // The earliest cancel known to stop it, 0 while none. One accepted
    // after later cancels were handled counts from the latest of them.
    uint64_t cancelledBy;
    std::function<bool()> gone;
    vesk::cancel::Token token;  // marked with the entry, never unmarked
    bool left = false;          // its client has gone
  };
  // What the thread of a call touches: it may outlive this record when
  // the stop leaves the call running.
  struct Shared {
    explicit Shared(HandOver h) : handOver(std::move(h)) {}
    const HandOver handOver;
    // Marked by the stop: handed to the calls no ticket is for.
    const vesk::cancel::Token stopToken = std::make_shared<vesk::cancel::CancelToken>();
    std::mutex mu;
    std::condition_variable changed;
    size_t running = 0;  // library calls started and not returned
  };

  Entry* Find(uint64_t id);  // under mu_
  bool Marked(uint64_t id);  // under mu_
  // Marks the tokens of the entries a cancel or a leave marked, after mu_
  // was let go: a token's waker never runs under it.
  static void MarkTokens(const std::vector<vesk::cancel::Token>& tokens);
  // Marks the operation when its client has gone; takes mu_ after the
  // probe, which runs without it.
  void MarkIfGone(uint64_t id, const std::function<bool()>& gone);
  void End(uint64_t id);
  // The call's thread, which sets done once the call returned.
  std::thread StartCall(const std::shared_ptr<bool>& done, vesk::cancel::Token token, std::function<void()> call);
  // Until then a running marked call is waited for; max() while no stop.
  Clock::time_point CallsUntil() const;  // under mu_

  const std::shared_ptr<Shared> shared_;
  std::mutex& mu_;
  std::condition_variable& changed_;
  std::vector<Entry> entries_;
  uint64_t nextId_ = 1;
  uint64_t lastCancel_ = 0;  // arrival of the latest cancel handled
  bool stopped_ = false;
  Clock::time_point callsUntil_;
  std::function<void()> stopObserver_;
};

}  // namespace uafhost
