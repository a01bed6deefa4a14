// One operation's cancel, owned by whoever accepted the operation and read
// by the library's device loops. The owner marks it (from any thread, at
// any time: before the library started the operation too); the thread
// that runs the operation reads it between its device calls and sends the
// device's abort itself, so no other thread ever talks to the device to
// cancel, and no cancel is sent twice.
//
// RunWithCancel hands a token to the library operations one call starts
// on the calling thread; an operation started without one gets a fresh
// token, which the library's own cancel entry (VkFpCancel) marks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk {
namespace cancel {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Marks the operation cancelled for good; wakes WaitFor and runs the
  // waker once. Never waits for the operation.
  void Cancel() {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (cancelled_.exchange(true)) return;
      wake = std::move(wake_);
    }
    changed_.notify_all();
    if (wake) wake();
  }
  bool Cancelled() const { return cancelled_.load(); }
  // Waits until marked or `timeout` passed; true when marked.
  bool WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [this] { return cancelled_.load(); });
  }
  // Called once, on the marking thread, as the token is marked (at once
  // when it already is): a waiter on a condition of its own is woken so.
  // It must not wait for anything the marking thread may hold.
  void OnCancel(std::function<void()> wake) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!cancelled_.load()) {
        wake_ = std::move(wake);
        return;
      }
    }
    if (wake) wake();
  }

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::function<void()> wake_;
};

using Token = std::shared_ptr<CancelToken>;

// Runs `call` on this thread with `token` as the cancel of every library
// operation it starts; exceptions pass through. Nested calls hand the
// innermost token.
void RunWithCancel(const Token& token, const std::function<void()>& call);

}  // namespace cancel
}  // namespace vesk
