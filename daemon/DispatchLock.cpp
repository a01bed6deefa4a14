#include "daemon/DispatchLock.h"

#include <algorithm>
#include <iterator>

namespace uafhost {

DispatchLock::DispatchLock(std::chrono::milliseconds userWait, std::chrono::milliseconds queueWait)
    : userWait_(userWait), queueWait_(queueWait) {}

bool DispatchLock::Acquire(LockHolder kind, const GoneProbe& gone, uint64_t arrival) {
  std::unique_lock<std::mutex> guard(mu_);
  const Clock::time_point came = Clock::now();
  const uint64_t ticket = nextTicket_++;
  // Ahead of those waiting that arrived after it; never ahead of an
  // earlier one, or of one without a number.
  auto place = line_.end();
  while (arrival != 0 && place != line_.begin() && std::prev(place)->arrival > arrival) --place;
  line_.insert(place, Waiter{ticket, arrival});
  Clock::time_point nextLook = came;
  // The client was there at a look made while this waiter was first and
  // the lock free, and it has not waited since: it may take the lock. A
  // look made while another held the lock says nothing of the moment it
  // is let go: the client may leave while the look's thread waits for a
  // CPU, and the holder let go meanwhile.
  bool looked = false;
  for (;;) {
    const bool first = !closed_ && !held_ && line_.front().ticket == ticket;
    if (first && (looked || !gone)) {
      line_.pop_front();
      held_ = true;
      holder_ = kind;
      heldSince_ = Clock::now();
      guard.unlock();
      changed_.notify_all();  // the next in line now counts from here
      return true;
    }
    Clock::time_point deadline = came + queueWait_;
    if (held_ && holder_ == LockHolder::kUserWait) {
      deadline = std::min(deadline, std::max(came, heldSince_) + userWait_);
    }
    const Clock::time_point now = Clock::now();
    if (closed_ || now >= deadline) return Leave(guard, ticket);
    if (gone && !looked && (first || now >= nextLook)) {
      // The probe looks at a socket: not under the lock's mutex.
      guard.unlock();
      const bool left = gone();
      guard.lock();
      if (left) return Leave(guard, ticket);
      looked = first;
      nextLook = now + kLineGoneCheck;
      continue;
    }
    looked = false;
    changed_.wait_until(guard, gone ? std::min(deadline, nextLook) : deadline);
  }
}

bool DispatchLock::Leave(std::unique_lock<std::mutex>& guard, uint64_t ticket) {
  line_.erase(std::find_if(line_.begin(), line_.end(),
                          [ticket](const Waiter& w) { return w.ticket == ticket; }));
  guard.unlock();
  changed_.notify_all();  // one behind may now be first
  return false;
}

bool DispatchLock::TryAcquire(LockHolder kind, const GoneProbe& gone) {
  if (gone && gone()) return false;
  std::lock_guard<std::mutex> guard(mu_);
  if (closed_ || held_ || !line_.empty()) return false;
  held_ = true;
  holder_ = kind;
  heldSince_ = Clock::now();
  return true;
}

void DispatchLock::Release() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    held_ = false;
  }
  changed_.notify_all();
}

void DispatchLock::Close() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

size_t DispatchLock::Waiting() {
  std::lock_guard<std::mutex> guard(mu_);
  return line_.size();
}

LockHold& LockHold::operator=(LockHold&& other) noexcept {
  if (this != &other) {
    Reset();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void LockHold::Reset() {
  if (lock_ != nullptr) lock_->Release();
  lock_ = nullptr;
}

}  // namespace uafhost
