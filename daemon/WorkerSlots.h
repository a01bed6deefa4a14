// The share of a listener's workers that may wait for, or hold, the
// dispatch lock. A listener keeps its last workers out of that wait, for
// the operations that must always answer (the progress polls and cancel);
// a request that finds no slot left does not wait for the lock.
#pragma once

#include <atomic>

namespace uafhost {

class LockWaitSlot {
 public:
  // Claims a slot of the listener whose worker runs this thread; on any
  // other thread there is no limit and the slot is always had.
  LockWaitSlot();
  ~LockWaitSlot();
  LockWaitSlot(const LockWaitSlot&) = delete;
  LockWaitSlot& operator=(const LockWaitSlot&) = delete;

  explicit operator bool() const { return had_; }

  // For a listener's worker threads: the slots of their listener.
  static void BindThread(std::atomic<int>* slots);

 private:
  std::atomic<int>* slots_;
  bool had_ = false;
};

}  // namespace uafhost
