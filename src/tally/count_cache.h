#pragma once
// One thread's counts on their way to the shared table. Where threads share the table, the
// counts of a name on every line would be written by every thread in turn; a small cache of
// each thread's own holds them instead (sets of four names), and a name's counts go to the
// table only:
//   - when it leaves its set: a new name takes the place of the least counted of the four;
//   - when one of its counts would no longer fit in 32 bits;
//   - on flush(), once the thread has counted its last range;
//   - when the cache gives up for the rest of a range: most of the range's first lines missed
//     it (the names are too many for it), and every line then adds straight to the table; the
//     next ranges try it for fewer lines.
// Where one thread counts, there is no cache and every line adds straight to the table.

#include <cstdint>
#include <vector>

#include "tally/shared_table.h"

namespace quon {

class CountCache {
 public:
  explicit CountCache(SharedTable& table);
  // Whether the counts go through the cache (else straight to the table).
  bool on() const { return on_; }
  // A range begins: the cache is tried again.
  void begin_range();
  void add(EntryId id, bool in1, bool in2) {
    if (on_)
      add_through(id, in1, in2);
    else
      table_.add(id, in1, in2);
  }
  // Every count held goes to the table. Inside the table only.
  void flush();

 private:
  static constexpr std::uint32_t kNoEntry = ~std::uint32_t{0};
  struct Way {
    std::uint32_t id = kNoEntry;
    std::uint32_t count1 = 0;
    std::uint32_t count2 = 0;
    std::uint32_t padding = 0;
  };
  struct alignas(64) Set {
    Way ways[4];
  };
  static constexpr unsigned kSetBits = 10;
  // Lines of a range that try the cache before it may give up; fewer once it gave up in a range
  // before (the names of a log only grow in number: where they were too many, they mostly still
  // are, and a trial costs more than the plain adds).
  static constexpr std::uint32_t kTrial = 4096;
  static constexpr std::uint32_t kTrialAgain = 512;

  void add_through(EntryId id, bool in1, bool in2);
  void send(Way& way);

  SharedTable& table_;
  std::vector<Set> sets_;               // none where one thread counts
  std::vector<std::uint32_t> touched_;  // the sets that may hold counts
  bool on_ = false;
  std::uint32_t trial_ = kTrial;
  std::uint32_t tried_ = 0;  // lines of the range that went through the cache
  std::uint32_t missed_ = 0;
};

}  // namespace quon
