#pragma once
// The table of file names that the scan's threads share. Each distinct name has one entry, made
// by the first thread that meets it and found by every other through one index of slots; its
// counts are added atomically. An entry keeps the place of the first line counted under its
// name, so that ordering the entries by it gives the table of one pass, whatever the threads did.
// The entries live in a ChunkStore (they never move).
//
// A slot is 0, or the top 34 bits of the name's hash, a bit set in every slot taken, whether
// FILE.LST leaves the name out, and its entry's number; or closed (see below). A name's first
// slot is the top bits of its hash, so that the index grows without reading an entry, in one
// pass in order. A slot is written once, from 0, by a compare-and-swap that publishes the entry
// made before it (publish_slot); a thread that reads a slot with acquire (slot_acquire) sees that
// entry whole.
//
// The index grows while the threads count. A full one is replaced by one twice its size that
// names it as the one before; its slots are then moved over, a part at a time, by the thread
// that grew it and by every thread that makes an entry meanwhile, and once all are over the
// new one stands alone and the old is retired (Epochs: freed once no thread can read it).
// While slots move over:
//   - a name is looked for in the new index, then in the old;
//   - a name is added only to the new index, and only once the search in the old one has closed
//     the slot its run ends at there (0 to closed, by a compare-and-swap): no thread can then
//     add it to the old one, where a mover would take it over a second time;
//   - a mover closes every empty slot of its part and takes each taken one over; a thread that
//     would publish in the old index, not knowing it is replaced, finds its slot closed and
//     looks again in the new one.
// A slot taken in the old index is thus either moved over by one mover or found by the search
// there; a name is in the new index only where no slot of the old holds it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "tally/chunk_store.h"
#include "tally/epochs.h"
#include "tally/line_place.h"
#include "tally/name_index.h"
#include "tally/pages.h"
#include "tally/tally.h"

namespace quon {

// The number of the entry that a slot of the index names.
inline EntryId id_of_slot(std::uint64_t slot) {
  return EntryId(static_cast<std::uint32_t>(slot & ((1ull << ChunkStore::kIdBits) - 1)));
}

// A name found in the table: its slot in the index, read as it stands, and its entry.
struct FoundName {
  std::uint64_t slot;
  TableEntry* entry;
  EntryId id() const { return id_of_slot(slot); }
  // FILE.LST leaves a file field of exactly this name out.
  bool excluded() const { return (slot >> ChunkStore::kIdBits & 1) != 0; }
};

class SharedTable {
 public:
  // threads: how many count at once (one: plain adds do); as many collect a large table.
  // counts_may_wrap: whether a count may pass 32 bits (see add()).
  SharedTable(unsigned threads, bool counts_may_wrap);
  ~SharedTable();
  SharedTable(const SharedTable&) = delete;
  SharedTable& operator=(const SharedTable&) = delete;

  // What one thread needs to make entries: its own chunk of entries and its own bytes for
  // long names, so that making an entry takes no lock; and its epoch, for the indexes it reads.
  class Maker {
   public:
    explicit Maker(SharedTable& table) : reader_(table.epochs_) {}
    // The bytes of the long names this maker made entries of.
    NameBytes& names() { return bytes_; }

   private:
    friend class SharedTable;
    ChunkStore::Cursor cursor_;
    std::size_t uncounted_ = 0;  // entries made and not yet in the table's size
    NameBytes bytes_;
    Epochs::Reader reader_;
  };

  // The hash of a name in this table.
  std::uint64_t hash(std::string_view name) const { return hash_name(name, seed_); }
  std::uint64_t hash(std::string_view name, const ShortName& words) const {
    return hash_name(name, words, seed_);
  }

  // The entry of name (hash: hash(name)), made when the name is new; excluded(name) is then
  // asked once for the name's verdict. Must be called inside. May throw std::bad_alloc.
  template <typename Excluded>
  [[gnu::always_inline]] FoundName find_or_add(Maker& maker, std::string_view name,
                                               std::uint64_t hash, Excluded&& excluded) {
    return find_or_add(maker, name, ShortName(name), hash, excluded);
  }
  // The same, the name's words read already (words: ShortName(name)).
  template <typename Excluded>
  [[gnu::always_inline]] FoundName find_or_add(Maker& maker, std::string_view name,
                                               const ShortName& words, std::uint64_t hash,
                                               Excluded&& excluded) {
    // A name met before, as most lines' are, is found in the first slot of its run in the
    // line's own road; add() looks through the rest of the run, and makes a new name there, as
    // it looks in the index before while its slots move over.
    const Index& index = *index_.load(std::memory_order_acquire);
    const std::size_t i = index.position(hash);
    const std::uint64_t slot = slot_acquire(index, i);
    if ((slot & kTagMask) == tag_of(hash)) {
      // The entry the name was compared with is the one its line counts in.
      TableEntry& e = entry(id_of_slot(slot));
      if (e.name.equals(name, words)) [[likely]]
        return {slot, &e};
    }
    return add(maker, name, hash, excluded);
  }

  TableEntry& entry(EntryId id) { return store_.entry(id); }

  // Asks the memory for what find_or_add() of a name of this hash reads first: its slot, and
  // then, once that has come, the entry that the first slot of its run with the name's tag
  // names (to_count: its count is to be added there, not held in a count cache). Inside only.
  void prefetch_slot(std::uint64_t hash) const {
    const Index& index = *index_.load(std::memory_order_acquire);
    __builtin_prefetch(&index.slots[index.position(hash)]);
  }
  void prefetch_entry(std::uint64_t hash, bool to_count);

  // Notes that a line at place counts in entry e.
  void note_first(TableEntry& e, LinePlace place) {
    LinePlace seen = e.first.load(std::memory_order_relaxed);
    while (place < seen && !e.first.compare_exchange_weak(seen, place, std::memory_order_relaxed)) {
    }
  }
  // Adds to the counts of id.
  void add(EntryId id, std::uint32_t n1, std::uint32_t n2) { add(id, entry(id).counts, n1, n2); }
  // Both, of a line at place; e: the entry of id.
  void count(EntryId id, TableEntry& e, LinePlace place, bool in1, bool in2) {
    note_first(e, place);
    add(id, e.counts, in1, in2);
  }
  // Where one thread counts and no count may pass 32 bits, count() is plain reads and writes:
  // count_plain() does it without asking either.
  bool plain() const { return !shared_ && !counts_may_wrap_; }
  void count_plain(TableEntry& e, LinePlace place, bool in1, bool in2) {
    if (place < e.first.load(std::memory_order_relaxed))
      e.first.store(place, std::memory_order_relaxed);
    TableCounts& c = e.counts;
    c.both.store(c.both.load(std::memory_order_relaxed) + TableCounts::pair(in1, in2),
                 std::memory_order_relaxed);
  }
  // Takes back the counts of a line that turned out to lie past the end of the log: a count it
  // was added to is at least 1, unless it wrapped.
  void uncount(EntryId id, bool in1, bool in2) {
    TableCounts& c = entry(id).counts;
    if (counts_may_wrap_) [[unlikely]] {
      change_wrapping(id, c, in1, in2, -1);
    } else {
      c.both.fetch_sub(TableCounts::pair(in1, in2), std::memory_order_relaxed);
    }
  }

  // A thread reads the table only between enter() and leave(), and looks at refresh() between
  // blocks of lines: what the index replaced is freed once every thread inside has.
  void enter(Maker& maker) { epochs_.enter(maker.reader_); }
  void leave(Maker& maker) { epochs_.leave(maker.reader_); }
  void refresh(Maker& maker) { epochs_.refresh(maker.reader_); }

  // Appends the entries counted to table in order of first appearance, freeing the table as it
  // goes: nothing can be found in it after. lines_before[r]: the lines counted before range r;
  // its last number, all of them. counts[r]: whether range r counts; a range after the one that
  // ended its log does not (its lines were taken back), nor does a range past lines_before. An
  // entry first counted in a range that does not count is left out; false where such an entry
  // has counts all the same (counted in a later log, where it first appeared is not known): the
  // table is then not whole. The names longer than 12 bytes stay in the makers' bytes, for the
  // caller to hand to the table. May throw std::bad_alloc.
  bool collect(EntryTable& table, const std::vector<std::uint64_t>& lines_before,
               const std::vector<std::uint8_t>& counts);

  // Entries made; each maker's last few only once settle() has been called for it.
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  void settle(Maker& maker) {
    size_.fetch_add(std::exchange(maker.uncounted_, 0), std::memory_order_relaxed);
  }
  bool shared() const { return shared_; }

 private:
  static constexpr unsigned kFirstSlotBits = 8;
  // An index of up to this many bits of slots is filled to an eighth before it grows, a
  // larger one to three quarters: a name of a small table is then seldom past the first slot
  // of its run (one in sixteen or fewer, not one in four), for 256 KiB at most.
  static constexpr unsigned kSparseBits = 15;
  // Slots move over in parts of this many.
  static constexpr std::size_t kMovedPart = std::size_t{1} << 12;
  // A table of this many entries and more is collected by threads, up to this many.
  static constexpr std::size_t kCollectedByThreadsFrom = std::size_t{1} << 18;
  static constexpr std::size_t kMostCollectors = 8;
  static constexpr std::uint64_t kExcludedBit = 1ull << ChunkStore::kIdBits;
  static constexpr std::uint64_t kTakenBit = kExcludedBit << 1;  // no entry number holds it
  static constexpr std::uint64_t kTagMask = ~(kTakenBit - 1);    // the taken bit and above
  // A slot of an index replaced, empty when its slots began to move over: no name is added
  // there. Not taken, and not 0.
  static constexpr std::uint64_t kClosed = kExcludedBit;

  // One index: its slots, and while they move over from the index before it, that one.
  struct Index : Epochs::Retired {
    explicit Index(unsigned bits)
        : slots(std::size_t{1} << bits),
          mask((std::size_t{1} << bits) - 1),
          shift(64 - bits),
          limit(bits <= kSparseBits ? (mask + 1) / 8 : (mask + 1) / 4 * 3),
          most((mask + 1) / 8 * 7) {}
    std::size_t position(std::uint64_t hash) const {
      return static_cast<std::size_t>(hash >> shift);
    }
    Pages<std::atomic<std::uint64_t>> slots;
    const std::size_t mask;
    const unsigned shift;     // 64 less the bits of a slot number
    const std::size_t limit;  // entries it takes before it grows
    const std::size_t most;   // entries it takes while the next one is made
    std::atomic<Index*> before{nullptr};
    std::atomic<std::size_t> next_part{0};   // parts of before handed to movers
    std::atomic<std::size_t> parts_over{0};  // parts of before moved over
  };

  // A scan of fewer bytes than 2^32 adds up to fewer lines: its counts are added as they are.
  // Neither half then passes 32 bits, and the two are added as one word.
  void add(EntryId id, TableCounts& c, std::uint32_t n1, std::uint32_t n2) {
    if (counts_may_wrap_) [[unlikely]] {
      change_wrapping(id, c, n1, n2, +1);
    } else if (shared_) {
      c.both.fetch_add(TableCounts::pair(n1, n2), std::memory_order_relaxed);
    } else {
      c.both.store(c.both.load(std::memory_order_relaxed) + TableCounts::pair(n1, n2),
                   std::memory_order_relaxed);
    }
  }
  // Adds n1 and n2 to the counts of id (by +1), or takes them off (by -1), each half on its own:
  // a half that wraps does not carry into the other, and its wrap is kept apart (carry()).
  [[gnu::noinline]] void change_wrapping(EntryId id, TableCounts& c, std::uint32_t n1,
                                         std::uint32_t n2, int by) {
    std::uint64_t seen = c.both.load(std::memory_order_relaxed);
    for (;;) {
      const auto low = static_cast<std::uint32_t>(seen);
      const auto high = static_cast<std::uint32_t>(seen >> 32);
      const std::uint32_t new_low = by > 0 ? low + n1 : low - n1;
      const std::uint32_t new_high = by > 0 ? high + n2 : high - n2;
      if (c.both.compare_exchange_weak(seen, TableCounts::pair(new_low, new_high),
                                       std::memory_order_relaxed)) {
        if (by > 0 ? new_low < low : new_low > low) carry(id, 0, by);
        if (by > 0 ? new_high < high : new_high > high) carry(id, 1, by);
        return;
      }
    }
  }
  // The low 32 bits of count which (0: count1, 1: count2) of id wrapped: by is +1 where they
  // grew past the top, -1 where they went below 0.
  [[gnu::noinline]] void carry(EntryId id, int which, int by);
  // What every slot of a name of this hash holds besides its entry.
  static std::uint64_t tag_of(std::uint64_t hash) { return (hash & kTagMask) | kTakenBit; }
  static std::uint64_t make_slot(std::uint64_t tag, bool excluded, EntryId id) {
    return tag | (excluded ? kExcludedBit : 0) | static_cast<std::uint32_t>(id);
  }
  FoundName found(std::uint64_t slot) { return {slot, &entry(id_of_slot(slot))}; }
  static bool taken(std::uint64_t slot) { return (slot & kTakenBit) != 0; }
  // The slot at i; acquire: its entry, and the chunk the entry lies in, were made before it.
  static std::uint64_t slot_acquire(const Index& index, std::size_t i) {
    return index.slots[i].load(std::memory_order_acquire);
  }
  // Sets the slot at i from 0 to mine, publishing mine's entry; false, with the slot that
  // another thread published or closed there first in seen, when it is not 0.
  static bool publish_slot(const Index& index, std::size_t i, std::uint64_t& seen,
                           std::uint64_t mine) {
    seen = 0;
    return index.slots[i].compare_exchange_strong(seen, mine, std::memory_order_acq_rel);
  }
  bool same_name(std::uint64_t slot, std::string_view name) {
    return entry(id_of_slot(slot)).name.equals(name);
  }
  // find_or_add() of a name not in the first slot of its run: looked for in the index before
  // and in the table's index, and made an entry there unless another thread makes it first.
  template <typename Excluded>
  [[gnu::noinline]] FoundName add(Maker& maker, std::string_view name, std::uint64_t hash,
                                  Excluded excluded);
  // The name's slot in before, the index that index replaces, or 0 when it is not there: its
  // run there is then closed.
  std::uint64_t find_before(const Index& before, std::string_view name, std::uint64_t hash);
  // Replaces index, when it is still the table's and full, by one twice its size, and moves its
  // slots over; true once it is no longer the table's, or has room. False while another thread
  // makes the next one and index has room for more than its limit: a thread adds to it
  // meanwhile rather than wait. May throw std::bad_alloc.
  bool grow(Index& index);
  // Moves a part of the slots of index's before over, if one is left; false when none is.
  bool move_part(Index& index);
  // The index and what it replaced, with no thread inside: nothing can be found after.
  void free_index();

  const bool shared_;
  const bool counts_may_wrap_;
  const unsigned threads_;
  const std::uint64_t seed_ = run_seed();
  // The counts' bits past 32 bits, as wraps of the low ones: seldom, and kept apart.
  struct Carry {
    EntryId id;
    int which;
    std::int64_t by;
  };
  std::mutex carries_lock_;
  std::vector<Carry> carries_;
  Epochs epochs_;
  std::atomic<Index*> index_;
  std::mutex grow_lock_;  // held by the thread that makes an index
  std::atomic<std::size_t> size_{0};
  ChunkStore store_;
};

template <typename Excluded>
FoundName SharedTable::add(Maker& maker, std::string_view name, std::uint64_t hash,
                           Excluded excluded) {
  const std::uint64_t tag = tag_of(hash);
  int out = -1;  // the name's verdict, once asked
  for (;;) {
    Index& index = *index_.load(std::memory_order_acquire);
    if (Index* before = index.before.load(std::memory_order_acquire)) {
      // Slots move over: this thread moves a part too, then looks in the index before.
      move_part(index);
      if (const std::uint64_t slot = find_before(*before, name, hash)) return found(slot);
    }
    std::size_t i = index.position(hash);
    bool replaced = false;
    for (;;) {
      const std::uint64_t slot = slot_acquire(index, i);
      if (slot == kClosed) {
        replaced = true;
        break;
      }
      if (slot == 0) break;
      if ((slot & kTagMask) == tag && same_name(slot, name)) return found(slot);
      i = (i + 1) & index.mask;
    }
    if (replaced) continue;
    // New here: the name is made an entry, then published where the search ended, unless
    // another thread published something there first.
    if (size_.load(std::memory_order_relaxed) >= index.limit && grow(index)) continue;
    if (maker.cursor_.exhausted()) store_.take_chunk(maker.cursor_);
    if (out < 0) out = excluded(name) ? 1 : 0;
    const std::uint64_t mine =
        make_slot(tag, out == 1, store_.new_entry(maker.cursor_, name, maker.bytes_));
    for (std::uint64_t seen;;) {
      if (publish_slot(index, i, seen, mine)) {
        ++maker.cursor_.next;
        // The size is shared by every thread: each adds its entries to it a few at a time.
        if (++maker.uncounted_ > (index.mask >> 10)) settle(maker);
        return found(mine);
      }
      // Taken meanwhile: go on past the slots taken; closed: the index was replaced.
      for (; taken(seen); seen = slot_acquire(index, i)) {
        if ((seen & kTagMask) == tag && same_name(seen, name)) return found(seen);
        i = (i + 1) & index.mask;
      }
      if (seen == kClosed) break;
    }
  }
}

}  // namespace quon
