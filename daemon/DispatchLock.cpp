#include "daemon/DispatchLock.h"

#include <algorithm>
#include <iterator>

namespace uafhost {

DispatchLock::DispatchLock(std::chrono::milliseconds userWait, std::chrono::milliseconds queueWait)
    : userWait_(userWait), queueWait_(queueWait) {}

bool DispatchLock::Acquire(LockHolder kind, uint64_t arrival) {
  std::unique_lock<std::mutex> guard(mu_);
  const Clock::time_point came = Clock::now();
  const uint64_t ticket = nextTicket_++;
  // Ahead of those waiting that arrived after it; never ahead of an
  // earlier one, or of one without a number.
  auto place = line_.end();
  while (arrival != 0 && place != line_.begin() && std::prev(place)->arrival > arrival) --place;
  line_.insert(place, Waiter{ticket, arrival});
  const auto mine = [ticket](const Waiter& w) { return w.ticket == ticket; };
  for (;;) {
    if (!closed_ && !held_ && line_.front().ticket == ticket) {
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
    if (closed_ || Clock::now() >= deadline) {
      line_.erase(std::find_if(line_.begin(), line_.end(), mine));
      guard.unlock();
      changed_.notify_all();  // one behind may now be first
      return false;
    }
    changed_.wait_until(guard, deadline);
  }
}

bool DispatchLock::TryAcquire(LockHolder kind) {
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
