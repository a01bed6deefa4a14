#include "daemon/FingerOperations.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace uafhost {

FingerOperations::FingerOperations(std::function<void()> cancel, std::chrono::milliseconds repeat)
    : cancel_(std::move(cancel)), repeat_(repeat) {}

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
  std::lock_guard<std::mutex> guard(mu_);
  const uint64_t id = nextId_++;
  entries_.push_back(Entry{id, arrival, arrival < lastCancel_ ? lastCancel_ : 0, std::move(gone)});
  return Ticket(this, id);
}

void FingerOperations::End(uint64_t id) {
  std::lock_guard<std::mutex> guard(mu_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
}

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
  {
    std::lock_guard<std::mutex> guard(mu_);
    Entry* e = Find(id);
    if (e != nullptr) e->left = true;
  }
  changed_.notify_all();
}

void FingerOperations::Cancel(uint64_t arrival) {
  {
    std::lock_guard<std::mutex> guard(mu_);
    lastCancel_ = std::max(lastCancel_, arrival);
    for (Entry& e : entries_) {
      if (e.arrival >= arrival) continue;
      if (e.cancelledBy == 0 || arrival < e.cancelledBy) e.cancelledBy = arrival;
    }
  }
  changed_.notify_all();
}

void FingerOperations::CancelAll() { Cancel(std::numeric_limits<uint64_t>::max()); }

bool FingerOperations::Joinable(uint64_t operation, uint64_t arrival) {
  std::lock_guard<std::mutex> guard(mu_);
  for (const Entry& e : entries_) {
    if (e.arrival == operation) return !e.left && (e.cancelledBy == 0 || e.cancelledBy > arrival);
  }
  return false;
}

size_t FingerOperations::Accepted() {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_.size();
}

void FingerOperations::Run(const Ticket& ticket, const std::function<void()>& call) {
  const uint64_t id = ticket.id_;
  std::function<bool()> gone;
  {
    std::lock_guard<std::mutex> guard(mu_);
    const Entry* e = Find(id);
    if (e != nullptr) gone = e->gone;
  }
  // Not while another operation's cancel is on its way.
  { const std::lock_guard<std::mutex> sending(sendMu_); }
  bool done = false;
  std::thread worker([&] {
    call();
    {
      std::lock_guard<std::mutex> guard(mu_);
      done = true;
    }
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> guard(mu_);
  while (!done) {
    if (Marked(id)) {
      guard.unlock();
      {
        const std::lock_guard<std::mutex> sending(sendMu_);
        bool running = false;
        {
          std::lock_guard<std::mutex> check(mu_);
          running = !done;
        }
        if (running) cancel_();
      }
      guard.lock();
      changed_.wait_for(guard, repeat_, [&] { return done; });
    } else if (gone) {
      guard.unlock();
      MarkIfGone(id, gone);
      guard.lock();
      changed_.wait_for(guard, kGoneCheck, [&] { return done || Marked(id); });
    } else {
      changed_.wait(guard, [&] { return done || Marked(id); });
    }
  }
  guard.unlock();
  worker.join();
  // This thread's sends are done; none of another's is on its way as the
  // caller's next library call may start.
  const std::lock_guard<std::mutex> sending(sendMu_);
}

}  // namespace uafhost
