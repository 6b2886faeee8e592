/*
 * Counts the threads inside the gate under its mutex; an entering thread waits out a change, and
 * the last to leave wakes whoever waits.
 */
#include "tally/growth_gate.h"

namespace quon {

void GrowthGate::enter() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] { return !growing_.load(std::memory_order_relaxed); });
  ++inside_;
}

void GrowthGate::leave() {
  const std::lock_guard lock(lock_);
  if (--inside_ == 0) changed_.notify_all();
}

}  // namespace quon
