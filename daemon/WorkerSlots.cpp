/*
 * Takes a slot from the counter bound to the calling thread, and the destructor returns it only if
 * one was taken.
 */
#include "daemon/WorkerSlots.h"

namespace uafhost {
namespace {

thread_local std::atomic<int>* tLockWaitSlots = nullptr;

}  // namespace

void LockWaitSlot::BindThread(std::atomic<int>* slots) { tLockWaitSlots = slots; }

LockWaitSlot::LockWaitSlot() : slots_(tLockWaitSlots) {
  if (slots_ == nullptr) {
    had_ = true;
    return;
  }
  int left = slots_->load();
  // A failed exchange reloads left, so this loop stops at zero.
  while (left > 0 && !slots_->compare_exchange_weak(left, left - 1)) {
  }
  had_ = left > 0;
}

LockWaitSlot::~LockWaitSlot() {
  if (had_ && slots_ != nullptr) slots_->fetch_add(1);
}

}  // namespace uafhost
