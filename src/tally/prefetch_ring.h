#pragma once
// The lines on their way to a table larger than a core's caches. A counted line whose file is
// short goes to the table a few lines later: its slot in the index is fetched from memory as it
// comes in, its entry once the slot has had time to arrive (half the ring's depth later), while
// the lines after it are read, so that the table costs no wait on every line. The lines leave
// in the order they came; the tally empties the ring before anything else reaches the table and
// at the end of every range. A table past the caches of the processor is further away: its
// lines wait in a deeper ring.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/line_place.h"
#include "tally/name_index.h"

namespace quon {

struct PendingLine {
  std::uint64_t hash;
  LinePlace place;
  char name[16];
  std::uint8_t length;
  bool in1;
  bool in2;
  std::string_view file() const { return {name, length}; }
};

class PrefetchRing {
 public:
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kShallow = 8;
  // The longest file name a line may have to wait here.
  static constexpr std::size_t kLongest = sizeof(PendingLine::name);

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ >= depth_; }
  // The lines it holds before the oldest goes on: kShallow, or kSize for a table past the caches
  // (a table only grows: the ring is only ever deepened).
  void deepen(bool deep) {
    depth_ = deep ? kSize : kShallow;
    entry_ahead_ = depth_ / 2;
  }
  // A new line at the back; not when full().
  void push(std::string_view file, std::uint64_t hash, LinePlace place, bool in1, bool in2) {
    PendingLine& p = lines_[(first_ + count_++) % kSize];
    p.hash = hash;
    p.place = place;
    copy_short(p.name, file.data(), file.size());
    p.length = static_cast<std::uint8_t>(file.size());
    p.in1 = in1;
    p.in2 = in2;
  }
  // The line whose slot has had time to arrive since it came, whose entry is to be fetched now;
  // null while the ring holds too few lines.
  const PendingLine* entry_due() const {
    return count_ > entry_ahead_ ? &lines_[(first_ + count_ - 1 - entry_ahead_) % kSize] : nullptr;
  }
  // The oldest line; not when empty().
  const PendingLine& oldest() const { return lines_[first_]; }
  void pop() {
    first_ = (first_ + 1) % kSize;
    --count_;
  }
  void clear() { count_ = 0; }

 private:
  PendingLine lines_[kSize];
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t depth_ = kShallow;
  std::size_t entry_ahead_ = kShallow / 2;
};

}  // namespace quon
