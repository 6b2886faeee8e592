#pragma once
// The table of file names that the scan's threads share. Each distinct name has one entry, made
// by the first thread that meets it and found by every other through one index; its counts are
// added atomically. An entry keeps the place of the first line counted under its name, so that
// ordering the entries by it gives the table of one pass, whatever the threads did.
//
// What stays valid: an entry never moves once made (entries live in chunks that are never
// moved or freed before the table); the index moves when it grows, which happens only while no
// thread is inside (enter()/leave()), so nothing outside the table holds a slot.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "tally/name_index.h"
#include "tally/tally.h"

namespace quon {

// Where a line stands in the log, in an order that every thread agrees on: its range, then its
// line number within the range.
using LinePlace = std::uint64_t;
inline LinePlace line_place(std::uint64_t range, std::uint64_t line) {
  return range << 40 | line;
}
inline constexpr LinePlace kNeverCounted = ~LinePlace{0};

// The number of an entry in the table.
enum class EntryId : std::uint32_t {};

struct TableEntry {
  std::atomic<LinePlace> first{kNeverCounted};  // the first line counted under the name
  std::atomic<std::uint64_t> count1{0};
  std::atomic<std::uint64_t> count2{0};
  StoredName name;
};

struct FoundName {
  EntryId id;
  bool excluded;  // FILE.LST leaves a file field of exactly this name out
};

class SharedTable {
 public:
  // shared: more than one thread counts at once (else plain adds do).
  explicit SharedTable(bool shared);
  ~SharedTable();
  SharedTable(const SharedTable&) = delete;
  SharedTable& operator=(const SharedTable&) = delete;

  // What one thread needs to make entries: its own chunk of entries and its own bytes for
  // long names, so that making an entry takes no lock.
  class Maker {
   public:
    explicit Maker(SharedTable& table) : table_(table) {}

   private:
    friend class SharedTable;
    SharedTable& table_;
    std::uint32_t next_ = 0;  // the next free entry of this thread's chunk
    std::uint32_t end_ = 0;
    NameBytes bytes_;
  };

  // The entry of name (hash: hash_name(name)), made when the name is new; excluded() is then
  // asked once for the name's verdict. Must be called inside. May throw std::bad_alloc.
  template <typename Excluded>
  FoundName find_or_add(Maker& maker, std::string_view name, std::uint64_t hash,
                        Excluded&& excluded);

  TableEntry& entry(EntryId id) {
    const std::uint32_t n = static_cast<std::uint32_t>(id);
    return chunks_[n >> kChunkBits][n & (kChunk - 1)];
  }

  // Counts a line at place under e.
  void count(TableEntry& e, LinePlace place, bool in1, bool in2) {
    add(e.count1, in1);
    add(e.count2, in2);
    LinePlace seen = e.first.load(std::memory_order_relaxed);
    while (place < seen && !e.first.compare_exchange_weak(seen, place, std::memory_order_relaxed)) {
    }
  }
  // Takes back the counts of a line that turned out to lie past the end of the log.
  void uncount(TableEntry& e, bool in1, bool in2) {
    if (in1) e.count1.fetch_sub(1, std::memory_order_relaxed);
    if (in2) e.count2.fetch_sub(1, std::memory_order_relaxed);
  }

  // A thread counts only between enter() and leave(); growth waits for every thread to leave.
  void enter();
  void leave();
  // Whether a thread inside should leave and enter again soon, to let the index grow.
  bool growth_waiting() const { return growing_.load(std::memory_order_relaxed); }

  // Appends the entries counted before place `end` to table in order of first appearance, and
  // frees the table as it goes. May throw std::bad_alloc.
  void collect(EntryTable& table, LinePlace end);

  std::size_t size() const { return size_.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kChunkBits = 12;
  static constexpr std::uint32_t kChunk = 1u << kChunkBits;
  static constexpr std::size_t kMaxChunks = 1u << 16;
  static constexpr std::uint64_t kExcludedBit = 1ull << 31;
  static constexpr std::uint64_t kIdMask = kExcludedBit - 1;

  void add(std::atomic<std::uint64_t>& counter, bool one) {
    if (shared_)
      counter.fetch_add(one, std::memory_order_relaxed);
    else
      counter.store(counter.load(std::memory_order_relaxed) + one, std::memory_order_relaxed);
  }
  bool same_name(std::uint64_t slot, std::string_view name) {
    return entry(EntryId(static_cast<std::uint32_t>(slot & kIdMask))).name.equals(name);
  }
  FoundName found(std::uint64_t slot) const {
    return {EntryId(static_cast<std::uint32_t>(slot & kIdMask)), (slot & kExcludedBit) != 0};
  }
  // A fresh entry of maker's chunk holding name.
  EntryId new_entry(Maker& maker, std::string_view name);
  // Doubles the index with every other thread outside.
  void grow();
  void grow_alone();

  const bool shared_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;  // 0, or tag << 32 | excluded | id
  std::size_t mask_ = 0;
  std::size_t limit_ = 0;  // entries the index takes before it grows
  std::atomic<std::size_t> size_{0};
  std::unique_ptr<TableEntry*[]> chunks_;
  std::atomic<std::size_t> chunk_count_{0};
  std::vector<NameBytes> name_bytes_;  // the long names of makers gone
  std::mutex bytes_mutex_;

  std::mutex gate_;
  std::condition_variable gate_changed_;
  int inside_ = 0;
  std::atomic<bool> growing_{false};

  friend class Maker;
};

template <typename Excluded>
FoundName SharedTable::find_or_add(Maker& maker, std::string_view name, std::uint64_t hash,
                                   Excluded&& excluded) {
  const std::uint64_t tag = (hash >> 32 | 1) << 32;
  for (;;) {
    std::size_t i = hash & mask_;
    for (;;) {
      const std::uint64_t slot = slots_[i].load(std::memory_order_acquire);
      if (slot == 0) break;
      if ((slot & ~((1ull << 32) - 1)) == tag && same_name(slot, name)) return found(slot);
      i = (i + 1) & mask_;
    }
    // New here: the name is made an entry, then published where the search ended, unless
    // another thread published something there first.
    if (size_.load(std::memory_order_relaxed) >= limit_) {
      grow_alone();
      continue;
    }
    const bool out = excluded();
    const EntryId id = new_entry(maker, name);
    const std::uint64_t mine = tag | (out ? kExcludedBit : 0) | static_cast<std::uint32_t>(id);
    for (;;) {
      std::uint64_t seen = 0;
      if (slots_[i].compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) {
        ++maker.next_;
        size_.fetch_add(1, std::memory_order_relaxed);
        return found(mine);
      }
      if ((seen & ~((1ull << 32) - 1)) == tag && same_name(seen, name)) return found(seen);
      i = (i + 1) & mask_;
      // Go on past slots taken meanwhile.
      while ((seen = slots_[i].load(std::memory_order_acquire)) != 0) {
        if ((seen & ~((1ull << 32) - 1)) == tag && same_name(seen, name)) return found(seen);
        i = (i + 1) & mask_;
      }
    }
  }
}

}  // namespace quon
