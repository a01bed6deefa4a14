#include "daemon/FingerOperations.h"

#include <algorithm>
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

FingerOperations::Ticket FingerOperations::Accept() {
  std::lock_guard<std::mutex> guard(mu_);
  const uint64_t id = nextId_++;
  entries_.push_back(Entry{id, false, false});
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

void FingerOperations::Cancel() {
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(mu_);
    for (Entry& e : entries_) {
      e.cancelled = true;
      running = running || e.running;
    }
  }
  changed_.notify_all();
  if (running) cancel_();
}

size_t FingerOperations::Accepted() {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_.size();
}

void FingerOperations::Run(const Ticket& ticket, const std::function<void()>& call) {
  const uint64_t id = ticket.id_;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (Entry* e = Find(id)) e->running = true;
  }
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
    const Entry* e = Find(id);
    if (e != nullptr && e->cancelled) {
      guard.unlock();
      cancel_();
      guard.lock();
      changed_.wait_for(guard, repeat_, [&] { return done; });
    } else {
      changed_.wait(guard, [&] {
        const Entry* now = Find(id);
        return done || (now != nullptr && now->cancelled);
      });
    }
  }
  if (Entry* e = Find(id)) e->running = false;
  guard.unlock();
  worker.join();
}
}  // namespace uafhost
