/*
 * Keeps a record of accepted finger operations and runs their library calls on separate threads,
 * so that cancels, departed clients and the daemon's stop can reach them at any stage. Accept adds
 * an entry and returns a ticket whose reset removes it; Run looks the entry up by the ticket's id
 * and waits for its call. Cancel, Stop and MarkIfGone mark entries under the shared mutex, then
 * mark tokens and wake the waiting runs once it is released. Call threads hold the shared state
 * themselves, so one left running can outlive this object.
 */
#include "daemon/FingerOperations.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace uafhost {

namespace {
// The stop is a cancel that arrived after every request.
constexpr uint64_t kStopArrival = std::numeric_limits<uint64_t>::max();
}  // namespace

FingerOperations::FingerOperations() : FingerOperations(vesk::cancel::RunWithCancel) {}

FingerOperations::FingerOperations(HandOver handOver)
    : shared_(std::make_shared<Shared>(std::move(handOver))),
      mu_(shared_->mu),
      changed_(shared_->changed) {}

// Ends the operation this ticket already holds before taking the other's, and leaves the other
// empty, so each operation is ended once.
FingerOperations::Ticket& FingerOperations::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Reset();
    ops_ = std::exchange(other.ops_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void FingerOperations::Ticket::Reset() {
  if (ops_ != nullptr) ops_->End(id_);
  ops_ = nullptr;
  id_ = 0;
}

FingerOperations::Ticket FingerOperations::Accept(uint64_t arrival, std::function<bool()> gone) {
  auto token = std::make_shared<vesk::cancel::CancelToken>();
  uint64_t id = 0;
  bool marked = false;
  {
    std::lock_guard<std::mutex> guard(mu_);
    id = nextId_++;
    // A cancel may be handled before an earlier request gets here: after cancel 7, a request that
    // arrived as 5 is accepted already marked, while 9 is not.
    marked = arrival < lastCancel_;
    entries_.push_back(Entry{id, arrival, marked ? lastCancel_ : 0, std::move(gone), token});
  }
  if (marked) token->Cancel();
  return Ticket(this, id);
}

void FingerOperations::MarkTokens(const std::vector<vesk::cancel::Token>& tokens) {
  for (const vesk::cancel::Token& token : tokens) token->Cancel();
}

void FingerOperations::End(uint64_t id) {
  std::lock_guard<std::mutex> guard(mu_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
}

// The pointer is good only while the mutex stays held, since accepting or ending an operation can
// move the entries.
FingerOperations::Entry* FingerOperations::Find(uint64_t id) {
  for (Entry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool FingerOperations::Marked(uint64_t id) {
  const Entry* e = Find(id);
  return e != nullptr && (e->cancelledBy != 0 || e->left);
}

void FingerOperations::MarkIfGone(uint64_t id, const std::function<bool()>& gone) {
  if (!gone()) return;
  std::vector<vesk::cancel::Token> marked;
  {
    std::lock_guard<std::mutex> guard(mu_);
    // Looked up only after the probe, because the operation may have ended while the probe ran
    // without the mutex.
    Entry* e = Find(id);
    if (e != nullptr) {
      e->left = true;
      marked.push_back(e->token);
    }
  }
  MarkTokens(marked);
  changed_.notify_all();
}

void FingerOperations::Cancel(uint64_t arrival) {
  std::vector<vesk::cancel::Token> marked;
  {
    std::lock_guard<std::mutex> guard(mu_);
    lastCancel_ = std::max(lastCancel_, arrival);
    for (Entry& e : entries_) {
      if (e.arrival >= arrival) continue;
      // Cancels can be handled out of order, so the earliest is kept for Joinable. If cancels 8
      // and then 5 reach operation 3, it records 5: a request that arrived as 4 may still join it,
      // one that arrived as 6 may not.
      if (e.cancelledBy == 0 || arrival < e.cancelledBy) e.cancelledBy = arrival;
      marked.push_back(e.token);
    }
  }
  MarkTokens(marked);
  changed_.notify_all();
}

void FingerOperations::Stop(Clock::time_point callsUntil) {
  if (stopObserver_) stopObserver_();
  {
    std::lock_guard<std::mutex> guard(mu_);
    // The time is set before the cancel below, so a run woken by its mark already sees how long it
    // may wait.
    if (!stopped_) callsUntil_ = callsUntil;
    stopped_ = true;
  }
  Cancel(kStopArrival);
  shared_->stopToken->Cancel();
}

void FingerOperations::RunUntilStop(const std::function<void()>& call) { shared_->handOver(shared_->stopToken, call); }

FingerOperations::Clock::time_point FingerOperations::CallsUntil() const {
  return stopped_ ? callsUntil_ : Clock::time_point::max();
}

bool FingerOperations::Joinable(uint64_t operation, uint64_t arrival) {
  std::lock_guard<std::mutex> guard(mu_);
  for (const Entry& e : entries_) {
    if (e.arrival == operation) return !e.left && (e.cancelledBy == 0 || e.cancelledBy > arrival);
  }
  return false;
}

bool FingerOperations::Cancelled(const Ticket& ticket) {
  std::lock_guard<std::mutex> guard(mu_);
  return Marked(ticket.id_);
}

bool FingerOperations::CancelledByARequest(const Ticket& ticket) {
  std::lock_guard<std::mutex> guard(mu_);
  const Entry* e = Find(ticket.id_);
  // Since the earliest cancel is kept, an operation that a request cancelled before the stop still
  // counts here.
  return e != nullptr && (e->left || (e->cancelledBy != 0 && e->cancelledBy != kStopArrival));
}

size_t FingerOperations::Accepted() {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_.size();
}

size_t FingerOperations::CallsRunning() {
  std::lock_guard<std::mutex> guard(mu_);
  return shared_->running;
}

std::thread FingerOperations::StartCall(const std::shared_ptr<bool>& done, vesk::cancel::Token token,
                                        std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(mu_);
    // Counted before the thread exists, so the thread's own decrement cannot come first; the catch
    // below takes it back when no thread could be started.
    ++shared_->running;
  }
  try {
    return std::thread([shared = shared_, done, token = std::move(token), call = std::move(call)] {
      shared->handOver(token ? token : shared->stopToken, call);
      {
        // Set under the mutex, so a run cannot miss the change between testing it and going to
        // sleep.
        std::lock_guard<std::mutex> guard(shared->mu);
        *done = true;
        --shared->running;
      }
      shared->changed.notify_all();
    });
  } catch (...) {
    std::lock_guard<std::mutex> guard(mu_);
    --shared_->running;
    throw;
  }
}

bool FingerOperations::Stopped(const Ticket& ticket) {
  std::function<bool()> gone;
  {
    std::lock_guard<std::mutex> guard(mu_);
    const Entry* e = Find(ticket.id_);
    if (e == nullptr) return false;
    if (Marked(ticket.id_)) return true;
    gone = e->gone;
  }
  if (gone) MarkIfGone(ticket.id_, gone);
  return Cancelled(ticket);
}

bool FingerOperations::Run(const Ticket& ticket, std::function<void()> call) {
  const uint64_t id = ticket.id_;
  std::function<bool()> gone;
  vesk::cancel::Token token;
  {
    std::lock_guard<std::mutex> guard(mu_);
    const Entry* e = Find(id);
    // The stop's cancel stands: nothing new starts in the library.
    if (e != nullptr && stopped_) return false;
    if (e != nullptr) {
      gone = e->gone;
      token = e->token;
    }
  }
  // Stopped already, or its client gone since the dispatcher's last look:
  // nothing starts, so the device is not opened for a flow that is over.
  if (Stopped(ticket)) return false;
  const auto done = std::make_shared<bool>(false);
  std::thread worker = StartCall(done, std::move(token), std::move(call));
  bool leftRunning = false;
  std::unique_lock<std::mutex> guard(mu_);
  while (!*done) {
    const bool marked = Marked(id);
    const Clock::time_point callsUntil = CallsUntil();
    Clock::time_point wake = Clock::time_point::max();
    if (marked) {
      // Past the stop's time the call is the library's.
      if (Clock::now() >= callsUntil) {
        leftRunning = true;
        break;
      }
      wake = callsUntil;
    } else if (gone) {
      // The probe runs without the mutex, and MarkIfGone locks it itself. If it marks the
      // operation, the mark differs from the value read above and the wait below returns at once.
      guard.unlock();
      MarkIfGone(id, gone);
      guard.lock();
      wake = Clock::now() + kGoneCheck;
    }
    const auto changed = [&] { return *done || Marked(id) != marked || CallsUntil() != callsUntil; };
    if (wake == Clock::time_point::max()) {
      changed_.wait(guard, changed);
    } else {
      changed_.wait_until(guard, wake, changed);
    }
  }
  guard.unlock();
  if (leftRunning) {
    worker.detach();
    return false;
  }
  // The call has returned, so this join is short. True says only that: a cancelled call also ends
  // here, and Cancelled tells the two apart.
  worker.join();
  return true;
}

}  // namespace uafhost
