#include "tally/epochs.h"

#include <algorithm>

namespace quon {

void Epochs::add(Reader& reader) {
  const std::lock_guard lock(lock_);
  readers_.push_back(&reader);
}

void Epochs::remove(Reader& reader) {
  const std::lock_guard lock(lock_);
  readers_.erase(std::find(readers_.begin(), readers_.end(), &reader));
}

void Epochs::retire(std::unique_ptr<Retired> old) {
  {
    const std::lock_guard lock(lock_);
    // Marked with the epoch it was replaced in: a reader that entered in a later one read
    // only what replaced it.
    retired_.emplace_back(epoch_.fetch_add(1), std::move(old));
    waiting_.store(true, std::memory_order_relaxed);
  }
  free_unread();
}

void Epochs::free_unread() {
  // A thread that finds the lock taken leaves the freeing to the one that holds it, or to the
  // next.
  const std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::uint64_t oldest = epoch_.load();
  for (const Reader* reader : readers_) {
    const std::uint64_t epoch = reader->epoch_.load();
    if (epoch != kOutside) oldest = std::min(oldest, epoch);
  }
  // Marked with an epoch before every reader's: no reader can read it.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < retired_.size(); ++k) {
    if (retired_[k].first < oldest)
      retired_[k].second.reset();
    else if (kept++ != k)
      retired_[kept - 1] = std::move(retired_[k]);
  }
  retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(kept), retired_.end());
  waiting_.store(kept != 0, std::memory_order_relaxed);
}

void Epochs::free_all() {
  const std::lock_guard lock(lock_);
  retired_.clear();
  waiting_.store(false, std::memory_order_relaxed);
}

}  // namespace quon
