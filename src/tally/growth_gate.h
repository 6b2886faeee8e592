#pragma once
// The gate that lets the shared table change its index, or the list of its chunks, while no
// thread counts. The protocol:
//   - a thread counts only inside: enter() waits while a change is under way, leave() lets the
//     last thread out wake the one that waits to change;
//   - alone(needed, change), called from inside, leaves; then, unless another thread changes
//     the table already, and while needed() still holds, raises the flag, waits for every other
//     thread to leave, changes and lowers the flag; then enters again;
//   - a thread inside looks at the flag (waiting()) between lines and, when it is up, leaves and
//     enters again, so a change waits for no more than a line of each thread.
// Nothing outside the table holds a slot or a chunk's place across leave() and enter().

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace quon {

class GrowthGate {
 public:
  void enter();
  void leave();
  // Whether a thread inside should leave and enter again soon.
  bool waiting() const { return growing_.load(std::memory_order_relaxed); }
  // May throw what change() throws (std::bad_alloc); the thread is then inside again.
  template <typename Needed, typename Change>
  void alone(Needed&& needed, Change&& change);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
  std::atomic<bool> growing_{false};
};

template <typename Needed, typename Change>
void GrowthGate::alone(Needed&& needed, Change&& change) {
  std::unique_lock lock(lock_);
  --inside_;
  if (growing_.load(std::memory_order_relaxed)) {
    // Another thread changes the table: wait outside until it is done.
    if (inside_ == 0) changed_.notify_all();
  } else if (needed()) {
    growing_.store(true, std::memory_order_relaxed);
    changed_.wait(lock, [this] { return inside_ == 0; });
    try {
      change();
    } catch (const std::bad_alloc&) {
      growing_.store(false, std::memory_order_relaxed);
      ++inside_;
      changed_.notify_all();
      throw;
    }
    growing_.store(false, std::memory_order_relaxed);
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !growing_.load(std::memory_order_relaxed); });
  ++inside_;
}

}  // namespace quon
