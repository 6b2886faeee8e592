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
#include <type_traits>
#include <utility>
#include <vector>

#include "tally/line_place.h"
#include "tally/name_index.h"
#include "tally/pages.h"
#include "tally/tally.h"

namespace quon {

// The number of an entry in the table.
enum class EntryId : std::uint32_t {};

// An entry is its name and the first line counted under it, read on every line and seldom
// written, and apart from them its counts, written by the threads in turn.
struct TableEntry {
  StoredName name;
  std::atomic<LinePlace> first{kNeverCounted};
};
struct TableCounts {
  std::atomic<std::uint64_t> count1{0};
  std::atomic<std::uint64_t> count2{0};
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
    // The bytes of the long names this maker made entries of.
    NameBytes& names() { return bytes_; }

   private:
    friend class SharedTable;
    std::uint32_t next_ = 0;  // the next free entry of this thread's chunk
    std::uint32_t end_ = 0;
    std::size_t uncounted_ = 0;  // entries made and not yet in the table's size
    NameBytes bytes_;
  };

  // The hash of a name in this table.
  std::uint64_t hash(std::string_view name) const { return hash_name(name, seed_); }

  // The entry of name (hash: hash(name)), made when the name is new; excluded() is then
  // asked once for the name's verdict. Must be called inside. May throw std::bad_alloc.
  template <typename Excluded>
  FoundName find_or_add(Maker& maker, std::string_view name, std::uint64_t hash,
                        Excluded&& excluded);

  TableEntry& entry(EntryId id) {
    const std::uint32_t n = static_cast<std::uint32_t>(id);
    return chunks_[n >> kChunkBits]->entries[n & (kChunk - 1)];
  }
  TableCounts& counts(EntryId id) {
    const std::uint32_t n = static_cast<std::uint32_t>(id);
    return chunks_[n >> kChunkBits]->counts[n & (kChunk - 1)];
  }

  // Asks the memory for what find_or_add() of a name of this hash reads first: its slot, and
  // then, once that has come, the entry that the first slot of its run with the name's tag
  // names. Inside only.
  void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots_[position(hash)]); }
  void prefetch_entry(std::uint64_t hash, bool with_counts) {
    const std::uint64_t tag = (hash & kTagMask) | kTagBit;
    std::size_t i = position(hash);
    for (int probes = 0; probes < 8; ++probes, i = (i + 1) & mask_) {
      // Acquire: the slot's entry, and the chunk it lies in, were made before the slot was set.
      const std::uint64_t slot = slots_[i].load(std::memory_order_acquire);
      if (slot == 0) return;
      if ((slot & kTagMask) != tag) continue;
      const EntryId id = found(slot).id;
      __builtin_prefetch(&entry(id));
      if (with_counts) __builtin_prefetch(&counts(id));
      return;
    }
  }

  // Notes that a line at place counts under id.
  void note_first(EntryId id, LinePlace place) {
    std::atomic<LinePlace>& first = entry(id).first;
    LinePlace seen = first.load(std::memory_order_relaxed);
    while (place < seen && !first.compare_exchange_weak(seen, place, std::memory_order_relaxed)) {
    }
  }
  // Adds to the counts of id.
  void add(EntryId id, std::uint64_t n1, std::uint64_t n2) {
    TableCounts& c = counts(id);
    if (shared_) {
      if (n1 != 0) c.count1.fetch_add(n1, std::memory_order_relaxed);
      if (n2 != 0) c.count2.fetch_add(n2, std::memory_order_relaxed);
    } else {
      c.count1.store(c.count1.load(std::memory_order_relaxed) + n1, std::memory_order_relaxed);
      c.count2.store(c.count2.load(std::memory_order_relaxed) + n2, std::memory_order_relaxed);
    }
  }
  // Takes back the counts of a line that turned out to lie past the end of the log.
  void uncount(EntryId id, bool in1, bool in2) {
    TableCounts& c = counts(id);
    if (in1) c.count1.fetch_sub(1, std::memory_order_relaxed);
    if (in2) c.count2.fetch_sub(1, std::memory_order_relaxed);
  }

  // A thread counts only between enter() and leave(); growth waits for every thread to leave.
  void enter();
  void leave();
  // Whether a thread inside should leave and enter again soon, to let the index grow.
  bool growth_waiting() const { return growing_.load(std::memory_order_relaxed); }

  // Appends the entries counted to table in order of first appearance, freeing the table as it
  // goes: nothing can be found in it after. lines_before[r]: the lines of the log before range
  // r; its last number, all the lines of the ranges that count; an entry first counted in a
  // later range is left out. The names longer than 12 bytes stay in the makers' bytes, for the
  // caller to hand to the table. May throw std::bad_alloc.
  void collect(EntryTable& table, const std::vector<std::uint64_t>& lines_before);

  // Entries made; each maker's last few only once settle() has been called for it.
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  void settle(Maker& maker) {
    size_.fetch_add(std::exchange(maker.uncounted_, 0), std::memory_order_relaxed);
  }
  bool shared() const { return shared_; }

 private:
  static constexpr unsigned kChunkBits = 10;
  static constexpr std::uint32_t kChunk = 1u << kChunkBits;
  static constexpr std::size_t kMaxChunks = 1u << 18;
  // The first chunks come from the allocator, cheap for a small log; the rest from pages given
  // back to the system as soon as the table is read out.
  static constexpr std::size_t kChunksAllocated = 8;
  // Past the first few hundred, chunks lie in slabs of huge pages: a large table's entries are
  // read at random, and fewer, larger pages miss the TLB less and fault in less often. A slab
  // is resident as soon as it is touched, so a table of a few hundred thousand names keeps
  // growing by one chunk at a time.
  static constexpr std::size_t kSlabsFrom = 256;
  static constexpr unsigned kFirstSlotBits = 8;
  // A slot is 0, or the top 35 bits of the name's hash, whether the name is excluded, and its
  // entry. A name's first slot is the top bits of its hash, so that the index grows without
  // reading an entry, in one pass in order.
  static constexpr unsigned kIdBits = 28;
  static_assert(std::size_t{1} << (kIdBits - kChunkBits) == kMaxChunks);
  static constexpr std::uint64_t kIdMask = (1ull << kIdBits) - 1;
  static constexpr std::uint64_t kExcludedBit = 1ull << kIdBits;
  static constexpr std::uint64_t kTagMask = ~((kExcludedBit << 1) - 1);
  static constexpr std::uint64_t kTagBit = kExcludedBit << 1;  // set in every slot taken; no slot
                                                               // number holds it
  std::size_t position(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash >> shift_);
  }

  bool same_name(std::uint64_t slot, std::string_view name) {
    return entry(EntryId(static_cast<std::uint32_t>(slot & kIdMask))).name.equals(name);
  }
  FoundName found(std::uint64_t slot) const {
    return {EntryId(static_cast<std::uint32_t>(slot & kIdMask)), (slot & kExcludedBit) != 0};
  }
  // Gives maker a chunk of its own; false when chunks_ has no room for its number.
  bool take_chunk(Maker& maker);
  // A fresh entry of maker's chunk holding name.
  EntryId new_entry(Maker& maker, std::string_view name);
  void free_chunk(std::size_t c);
  // Room for chunk c (at least kSlabsFrom) in its slab, made when it is the slab's first.
  void* slab_room(std::size_t c);
  void free_slab(std::size_t k);
  static std::size_t slab_of(std::size_t c) { return (c - kSlabsFrom) / kChunksPerSlab; }
  static void put_in_first_order(std::vector<std::uint64_t>& keys, unsigned line_bits,
                                 unsigned number_bits, std::uint64_t all_lines,
                                 std::vector<std::uint32_t>& order);
  // Doubles the index, or the room for chunks, with every other thread outside.
  void grow();
  void grow_alone();
  void make_room_alone();
  template <typename Needed, typename Change>
  void alone(Needed&& needed, Change&& change);

  const bool shared_;
  const std::uint64_t seed_ = run_seed();
  Pages<std::atomic<std::uint64_t>> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;     // 64 less the bits of a slot number
  std::size_t limit_ = 0;  // entries the index takes before it grows
  std::atomic<std::size_t> size_{0};
  // A chunk is one maker's; its entries are made as the maker takes them.
  struct Chunk {
    std::uint32_t used;  // entries made
    TableEntry entries[kChunk];
    TableCounts counts[kChunk];
  };
  static_assert(std::is_trivially_destructible_v<Chunk>);
  static constexpr std::size_t kChunksPerSlab = kHugePage / sizeof(Chunk);
  std::mutex slabs_lock_;
  std::vector<char*> slabs_;          // null where a slab is not made, or freed
  std::unique_ptr<Chunk*[]> chunks_;  // null where a chunk is not made (yet)
  std::size_t chunk_room_ = 0;        // chunk numbers chunks_ has room for
  std::atomic<std::size_t> chunk_count_{0};

  std::mutex gate_;
  std::condition_variable gate_changed_;
  int inside_ = 0;
  std::atomic<bool> growing_{false};
};

template <typename Excluded>
FoundName SharedTable::find_or_add(Maker& maker, std::string_view name, std::uint64_t hash,
                                   Excluded&& excluded) {
  const std::uint64_t tag = (hash & kTagMask) | kTagBit;
  const auto same = [&](std::uint64_t slot) {
    return (slot & kTagMask) == tag && same_name(slot, name);
  };
  for (;;) {
    std::size_t i = position(hash);
    for (;;) {
      const std::uint64_t slot = slots_[i].load(std::memory_order_acquire);
      if (slot == 0) break;
      if (same(slot)) return found(slot);
      i = (i + 1) & mask_;
    }
    // New here: the name is made an entry, then published where the search ended, unless
    // another thread published something there first.
    if (size_.load(std::memory_order_relaxed) >= limit_) {
      grow_alone();
      continue;
    }
    if (maker.next_ == maker.end_ && !take_chunk(maker)) {
      make_room_alone();
      continue;
    }
    const bool out = excluded();
    const EntryId id = new_entry(maker, name);
    const std::uint64_t mine = tag | (out ? kExcludedBit : 0) | static_cast<std::uint32_t>(id);
    for (;;) {
      std::uint64_t seen = 0;
      if (slots_[i].compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) {
        ++maker.next_;
        // The size is shared by every thread: each adds its entries to it a few at a time,
        // never more than the index has room for past its limit.
        if (++maker.uncounted_ > (mask_ >> 10)) settle(maker);
        return found(mine);
      }
      // Taken meanwhile: go on past the slots taken.
      for (; seen != 0; seen = slots_[i].load(std::memory_order_acquire)) {
        if (same(seen)) return found(seen);
        i = (i + 1) & mask_;
      }
    }
  }
}

}  // namespace quon
