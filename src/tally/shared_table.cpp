#include "tally/shared_table.h"

#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include "tally/first_order.h"
#include "tally/first_places.h"
#include "tally/radix_sort.h"
#include "tally/scan_thread.h"

namespace quon {
namespace {

// The rankings whose first places a large table finds as it is collected: by count1, as a
// bulletin first ranks it, and by count2 after count1, as it ranks it next.
const std::vector<SortKey> kFound[2] = {{SortKey::count1}, {SortKey::count1, SortKey::count2}};

// Asks for the cache line at p to be fetched to be written: owned, not shared, so that the
// compare-and-swap or the add that comes next does not wait for it a second time. Processors
// without the instruction fetch it to be read.
#if defined(__x86_64__)
const bool kPrefetchesToWrite = [] {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
}();
#endif
void prefetch_to_write(const void* p) {
#if defined(__x86_64__)
  if (kPrefetchesToWrite) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    return;
  }
#endif
  __builtin_prefetch(p, 1);
}

}  // namespace

std::uint64_t run_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t drawn =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    drawn ^= static_cast<std::uint64_t>(getpid()) << 40;
    try {
      std::random_device device;
      drawn ^= std::uint64_t{device()} << 32 | device();
    } catch (const std::exception&) {
      // No source of random numbers: the clock and the process stand for one.
    }
    return drawn;
  }();
  return seed;
}
SharedTable::SharedTable(unsigned threads, bool counts_may_wrap)
    : shared_(threads > 1),
      counts_may_wrap_(counts_may_wrap),
      threads_(std::max(threads, 1u)),
      index_(new Index(kFirstSlotBits)) {}

SharedTable::~SharedTable() {
  free_index();
}

void SharedTable::free_index() {
  Index* const index = index_.exchange(nullptr);
  if (index == nullptr) return;
  delete index->before.load();
  delete index;
  epochs_.free_all();
}

void SharedTable::prefetch_entry(std::uint64_t hash, bool to_count) {
  const Index& index = *index_.load(std::memory_order_acquire);
  const std::uint64_t tag = tag_of(hash);
  std::size_t i = index.position(hash);
  for (int probes = 0; probes < 8; ++probes, i = (i + 1) & index.mask) {
    const std::uint64_t slot = slot_acquire(index, i);
    // A name not in the table yet is published in the empty slot that ends its run, and the
    // count of one found is added to its entry unless a count cache holds it: each is asked for
    // to be written. An entry read alone is asked for to be read: owned here, it would be taken
    // from the other threads' caches, where they read it too.
    if (!taken(slot)) {
      prefetch_to_write(&index.slots[i]);
      return;
    }
    if ((slot & kTagMask) != tag) continue;
    if (to_count)
      prefetch_to_write(&entry(id_of_slot(slot)));
    else
      __builtin_prefetch(&entry(id_of_slot(slot)));
    return;
  }
}

void SharedTable::carry(EntryId id, int which, int by) {
  const std::lock_guard lock(carries_lock_);
  carries_.push_back({id, which, by});
}

std::uint64_t SharedTable::find_before(const Index& before, std::string_view name,
                                       std::uint64_t hash) {
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t i = before.position(hash);; i = (i + 1) & before.mask) {
    std::uint64_t slot = slot_acquire(before, i);
    // The end of the name's run: closed, unless another thread published there first.
    if (slot == 0 && publish_slot(before, i, slot, kClosed)) return 0;
    if (slot == kClosed) return 0;
    if ((slot & kTagMask) == tag && same_name(slot, name)) return slot;
  }
}

bool SharedTable::grow(Index& index) {
  {
    std::unique_lock lock(grow_lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (size_.load(std::memory_order_relaxed) < index.most) return false;
      lock.lock();
    }
    if (index_.load() != &index || size_.load(std::memory_order_relaxed) < index.limit) return true;
    // Slots still moving over into it: first they are all over.
    while (index.before.load(std::memory_order_acquire) != nullptr) {
      if (!move_part(index)) std::this_thread::yield();
    }
    if (index.shift <= 64 - 34) throw std::bad_alloc();  // a slot holds no more bits of the hash
    auto fresh = std::make_unique<Index>(64 - index.shift + 1);
    fresh->before.store(&index, std::memory_order_relaxed);
    index_.store(fresh.release(), std::memory_order_release);
  }
  Index& fresh = *index_.load(std::memory_order_acquire);
  while (move_part(fresh)) {
  }
  return true;
}

bool SharedTable::move_part(Index& index) {
  Index* const before = index.before.load(std::memory_order_acquire);
  if (before == nullptr) return false;
  const std::size_t slots = before->mask + 1;
  const std::size_t parts = (slots + kMovedPart - 1) / kMovedPart;
  const std::size_t part = index.next_part.fetch_add(1, std::memory_order_relaxed);
  if (part >= parts) return false;
  const std::size_t to = std::min(slots, (part + 1) * kMovedPart);
  if (!shared_) {
    // One thread: it moves every part before it looks for a name again, and nothing else
    // publishes meanwhile.
    for (std::size_t k = part * kMovedPart; k < to; ++k) {
      const std::uint64_t slot = before->slots[k].load(std::memory_order_relaxed);
      if (!taken(slot)) continue;
      std::size_t i = index.position(slot);
      while (index.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & index.mask;
      index.slots[i].store(slot, std::memory_order_relaxed);
    }
  } else {
    for (std::size_t k = part * kMovedPart; k < to; ++k) {
      std::uint64_t slot = slot_acquire(*before, k);
      if (slot == 0 && publish_slot(*before, k, slot, kClosed)) continue;
      if (!taken(slot)) continue;
      // Over into the first empty slot of its run in the index: other threads publish there at
      // the same time, and other movers.
      for (std::size_t i = index.position(slot);; i = (i + 1) & index.mask) {
        std::uint64_t seen;
        if (publish_slot(index, i, seen, slot)) break;
      }
    }
  }
  // The last part over: the index stands alone.
  if (index.parts_over.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
    index.before.store(nullptr, std::memory_order_release);
    epochs_.retire(std::unique_ptr<Epochs::Retired>(before));
  }
  return true;
}

bool SharedTable::collect(EntryTable& table, const std::vector<std::uint64_t>& lines_before,
                          const std::vector<std::uint8_t>& counts) {
  free_index();
  // The entries are taken chunk by chunk, each chunk freed once read, and then put in order of
  // first appearance: their line numbers in the whole log, over their numbers, sorted (or kept
  // as such keys, for a large table).
  DownloadEntries& entries = table.entries();
  const std::size_t base = entries.size();
  const std::uint64_t all_lines = lines_before.empty() ? 0 : lines_before.back();
  const std::size_t ranges = std::min(lines_before.size() - 1, counts.size());
  // The line of the whole log an entry was first counted on, or none: never counted, or counted
  // past the end of its log.
  constexpr std::uint64_t kNoLine = detail::FirstKeys::kNotListed;
  const auto first_line = [ranges, counts = counts.data(),
                           lines_before = lines_before.data()](const TableEntry& e) {
    const LinePlace first = e.first.load(std::memory_order_relaxed);
    const std::uint64_t range = range_of(first);
    if (range >= ranges || counts[range] == 0) return kNoLine;
    return lines_before[range] + line_of(first);
  };
  // Counted all the same: in a later log, where it first appeared is not known.
  const auto lost = [](const TableEntry& e, std::uint64_t count1, std::uint64_t count2) {
    return e.first.load(std::memory_order_relaxed) != kNeverCounted && (count1 | count2) != 0;
  };
  // Every entry made goes to its place, those that do not count too (no order lists them), and
  // their keys are then closed up; a large table on threads.
  const std::vector<std::size_t> before = store_.entries_before_chunks();
  const std::size_t made = before.back();
  const unsigned line_bits = detail::bits_of(all_lines);
  const unsigned number_bits = detail::bits_of(base + made);
  if (line_bits + number_bits > 64) throw std::bad_alloc();  // beyond any log there is
  // A large table collected whole keeps its order as the keys: its first places are found
  // from them, and most bulletins read no other place.
  const bool by_keys = base == 0 && made >= detail::kFirstPlacesSearchedFrom;
  if (by_keys)
    entries.reserve(made);
  else
    table.reserve(base + made);
  entries.resize(base + made);
  detail::Keys keys(made);
  advise_huge_pages(entries.data() + base, made * sizeof(DownloadEntry));
  advise_huge_pages(keys.data(), made * sizeof(std::uint64_t));
  std::atomic<bool> whole{true};
  std::atomic<std::size_t> unlisted{0};
  const std::size_t parts =
      size() >= kCollectedByThreadsFrom ? std::min<std::size_t>(threads_, kMostCollectors) : 1;
  // Its first places are searched for as it is read, each entry just written: a search after
  // would read the whole table from memory again. Counts that passed 32 bits are whole only
  // after the read.
  std::unique_ptr<detail::FirstPlaceSearch> search;
  if (by_keys && carries_.empty())
    search = std::make_unique<detail::FirstPlaceSearch>(
        entries, std::vector<std::vector<SortKey>>{kFound[0], kFound[1]}, kPlacesFoundAtOnce,
        parts);
  // Each thread reads the entries through its own copy of what it needs, taken by value: the
  // variables here lie on a stack that one of the threads keeps writing.
  store_.drain(
      before,
      [parts, search = search.get()](const auto& work) {
        detail::run_parts(parts, [&](std::size_t part) {
          work(part);
          if (search != nullptr) search->settle(part);
        });
      },
      [first_line, lost, base, number_bits, out = entries.data() + base, keys = keys.data(),
       search = search.get(), &unlisted,
       &whole](std::size_t part, std::size_t at, const TableEntry& e) {
        const std::uint64_t line = first_line(e);
        const std::uint64_t count1 = e.counts.count1();
        const std::uint64_t count2 = e.counts.count2();
        out[at] = {e.name, count1, count2};
        if (line == kNoLine) {
          keys[at] = kNoLine;
          unlisted.fetch_add(1, std::memory_order_relaxed);
          if (lost(e, count1, count2)) whole.store(false, std::memory_order_relaxed);
          return;
        }
        keys[at] = line << number_bits | (base + at);
        if (search != nullptr)
          search->see(part, keys[at], static_cast<std::uint32_t>(base + at), count1, count2);
      });
  // The counts' high bits: a count of an entry that no order lists is lost all the same.
  for (const Carry& carry : carries_) {
    const std::size_t at = ChunkStore::place_of(before, carry.id);
    DownloadEntry& entry = entries[base + at];
    (carry.which == 0 ? entry.count1 : entry.count2) += static_cast<std::uint64_t>(carry.by) << 32;
    if (keys[at] == kNoLine && (entry.count1 | entry.count2) != 0) whole.store(false);
  }
  carries_.clear();
  if (!whole.load()) return false;
  detail::FirstKeys firsts{std::move(keys),
                           line_bits,
                           number_bits,
                           all_lines,
                           made - unlisted.load(),
                           static_cast<unsigned>(parts)};
  if (by_keys) {
    table.first_keys() = std::move(firsts);
    if (search) {
      std::vector<std::vector<std::uint32_t>> tops = search->tops();
      for (std::size_t r = 0; r < tops.size(); ++r)
        table.keep_found({kFound[r], kPlacesFoundAtOnce, std::move(tops[r])});
    }
  } else
    detail::put_in_first_order(firsts, table.order());
  return true;
}

}  // namespace quon
