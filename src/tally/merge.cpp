/*
 * Each add() publishes one range's tally in current_, wakes the threads by raising generation_,
 * merges part 0 on the calling thread and waits until pending_ falls to zero. A part is written by
 * one thread alone and read by the caller only after that wait, so merging itself needs no lock.
 * Ranges must be added in log order, as range_ gives each entry its place for finish().
 */
#include "tally/merge.h"

#include <new>

namespace quon {

RangeMerger::RangeMerger(unsigned parts) : parts_(parts == 0 ? 1 : parts) {
  // A part that gets no thread of its own is not made: the parts must be fixed before a name is
  // shared out.
  for (std::size_t p = 1; p < parts_.size(); ++p) {
    try {
      threads_.emplace_back([this, p] { serve(p); });
    } catch (const std::exception&) {
      {
        const std::lock_guard lock(mutex_);
        stop_ = true;
      }
      work_.notify_all();
      for (std::thread& thread : threads_) thread.join();
      threads_.clear();
      stop_ = false;
      parts_.resize(1);
      break;
    }
  }
}

RangeMerger::~RangeMerger() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RangeMerger::serve(std::size_t p) {
  // Starts at 0 like generation_, so a thread that first waits after add() has raised it to 1
  // still takes that range.
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    lock.unlock();
    merge_part(p);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

void RangeMerger::merge_part(std::size_t p) {
  Part& part = parts_[p];
  // A part out of memory skips its work, yet serve() still counts it down, so add() does not hang.
  if (part.out_of_memory) return;
  const std::size_t parts = parts_.size();
  const std::vector<LineTally::Counts>& counts = current_->counts();
  try {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const LineTally::Counts& c = counts[i];
      if (parts > 1 && c.hash % parts != p) continue;
      // The value passed is the place the entry will take if the name is new, which keeps index
      // items and entries in step.
      const NameIndex::Found found = part.index.find_or_insert(
          current_->name(c), c.hash, static_cast<std::int32_t>(part.entries.size()));
      if (found.inserted) {
        if (part.entries.size() == part.entries.capacity())
          part.entries.reserve(part.entries.empty() ? 256 : part.entries.size() * 2);
        // Place 5 of range 2 gives 2 * 2^32 + 5, above every place of range 1, so entries stay
        // sorted by first.
        part.entries.push_back({range_ << 32 | i, c.count1, c.count2});
      } else {
        Merged& merged = part.entries[static_cast<std::size_t>(*found.value)];
        merged.count1 += c.count1;
        merged.count2 += c.count2;
      }
    }
  } catch (const std::bad_alloc&) {
    part.out_of_memory = true;
  }
}

bool RangeMerger::add(const LineTally& tally) {
  current_ = &tally;
  if (!threads_.empty()) {
    {
      const std::lock_guard lock(mutex_);
      ++generation_;
      pending_ = threads_.size();
    }
    work_.notify_all();
  }
  merge_part(0);
  if (!threads_.empty()) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }
  // Raised only after the wait, since the threads read range_ without the lock.
  ++range_;
  for (const Part& part : parts_) {
    if (part.out_of_memory) return false;
  }
  return true;
}

std::size_t RangeMerger::entries() const {
  std::size_t n = 0;
  for (const Part& part : parts_) n += part.entries.size();
  return n;
}

bool RangeMerger::finish(EntryTable& table) {
  try {
    table.reserve(table.size() + entries());
    // Each part's entries are in order of first appearance already: take the earliest head.
    std::vector<std::size_t> next(parts_.size(), 0);
    for (;;) {
      // parts_.size() stands for no part found; it remains only when all parts are used up.
      std::size_t best = parts_.size();
      for (std::size_t p = 0; p < parts_.size(); ++p) {
        if (next[p] < parts_[p].entries.size() &&
            (best == parts_.size() ||
             parts_[p].entries[next[p]].first < parts_[best].entries[next[best]].first))
          best = p;
      }
      if (best == parts_.size()) break;
      const std::size_t k = next[best]++;
      const Merged& merged = parts_[best].entries[k];
      table.push_back({std::string(parts_[best].index.key(k)), merged.count1, merged.count2});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace quon
