#pragma once
// The tallies of the log's ranges, merged in the order of the ranges into one table in order of
// first appearance, exactly the table of one pass. With more than one part, the names are shared
// out among the parts by their hash, and every part merges its names of a range at once, each on
// a thread of its own; the parts' entries are then merged by where they first appear.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tally/line_tally.h"
#include "tally/name_index.h"
#include "tally/tally.h"

namespace quon {

class RangeMerger {
 public:
  explicit RangeMerger(unsigned parts);
  ~RangeMerger();
  RangeMerger(const RangeMerger&) = delete;
  RangeMerger& operator=(const RangeMerger&) = delete;

  // Adds the tally of the next range; false when memory ran out.
  bool add(const LineTally& tally);
  // Moves the merged entries into table in order of first appearance; false when memory ran out.
  bool finish(EntryTable& table);
  // Entries merged so far.
  std::size_t entries() const;

 private:
  struct Merged {
    std::uint64_t first;  // range number << 32 | place in the range's tally
    std::uint64_t count1;
    std::uint64_t count2;
  };
  struct Part {
    NameIndex index;  // item k is entries[k]
    std::vector<Merged> entries;
    bool out_of_memory = false;
  };

  void merge_part(std::size_t p);
  void serve(std::size_t p);

  std::vector<Part> parts_;
  const LineTally* current_ = nullptr;
  std::uint64_t range_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  std::size_t pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quon
