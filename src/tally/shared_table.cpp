#include "tally/shared_table.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <new>
#include <random>

#include "tally/first_order.h"
#include "tally/radix_sort.h"
#include "tally/scan_thread.h"

namespace quon {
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
SharedTable::SharedTable(unsigned threads)
    : shared_(threads > 1),
      threads_(std::max(threads, 1u)),
      slots_(std::size_t{1} << kFirstSlotBits),
      mask_((std::size_t{1} << kFirstSlotBits) - 1),
      shift_(64 - kFirstSlotBits),
      limit_(mask_ / 4 * 3) {}

void SharedTable::prefetch_entry(std::uint64_t hash) {
  const std::uint64_t tag = tag_of(hash);
  std::size_t i = position(hash);
  for (int probes = 0; probes < 8; ++probes, i = (i + 1) & mask_) {
    const std::uint64_t slot = slot_acquire(i);
    if (slot == 0) return;
    if ((slot & kTagMask) != tag) continue;
    __builtin_prefetch(&entry(found(slot).id()));
    return;
  }
}

void SharedTable::carry(EntryId id, int which, int by) {
  const std::lock_guard lock(carries_lock_);
  carries_.push_back({static_cast<std::uint32_t>(id), which, by});
}

void SharedTable::grow_alone() {
  gate_.alone([this] { return size_.load(std::memory_order_relaxed) >= limit_; },
              [this] { grow(); });
}

void SharedTable::make_room_alone() {
  gate_.alone([this] { return store_.full(); }, [this] { store_.make_room(); });
}

void SharedTable::grow() {
  if (shift_ <= 64 - 34) throw std::bad_alloc();  // a slot holds no more bits of the hash
  const std::size_t n = (mask_ + 1) * 2;
  Pages<std::atomic<std::uint64_t>> slots(n);
  const std::size_t mask = n - 1;
  const unsigned shift = shift_ - 1;
  // A large index is moved by as many threads as count (they wait meanwhile), each a part of
  // the old slots, a new slot taken by a compare-and-swap: the order of a run's slots then
  // differs from one move to the next, which no search minds.
  const std::size_t parts =
      n >= kMovedByThreadsFrom ? std::min<std::size_t>(threads_, kMostMovers) : 1;
  if (parts == 1) {
    for (std::size_t k = 0; k <= mask_; ++k) {
      const std::uint64_t slot = slots_[k].load(std::memory_order_relaxed);
      if (slot == 0) continue;
      std::size_t i = static_cast<std::size_t>(slot >> shift);
      while (slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & mask;
      slots[i].store(slot, std::memory_order_relaxed);
    }
  } else {
    detail::run_parts(parts, [&](std::size_t part) {
      const std::size_t from = (mask_ + 1) * part / parts;
      const std::size_t to = (mask_ + 1) * (part + 1) / parts;
      for (std::size_t k = from; k < to; ++k) {
        const std::uint64_t slot = slots_[k].load(std::memory_order_relaxed);
        if (slot == 0) continue;
        for (std::size_t i = static_cast<std::size_t>(slot >> shift);; i = (i + 1) & mask) {
          std::uint64_t empty = 0;
          if (slots[i].compare_exchange_strong(empty, slot, std::memory_order_relaxed)) break;
        }
      }
    });
  }
  slots_ = std::move(slots);
  mask_ = mask;
  shift_ = shift;
  limit_ = n / 4 * 3;
}

bool SharedTable::collect(EntryTable& table, const std::vector<std::uint64_t>& lines_before,
                          const std::vector<std::uint8_t>& counts) {
  slots_ = {};
  mask_ = 0;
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
  const auto first_line = [&](const TableEntry& e) {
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
      size() >= kCollectedByThreadsFrom ? std::min<std::size_t>(threads_, kMostMovers) : 1;
  store_.drain(
      before, [parts](const auto& work) { detail::run_parts(parts, [&](std::size_t) { work(); }); },
      [&](std::size_t at, const TableEntry& e) {
        const std::uint64_t line = first_line(e);
        entries[base + at] = {e.name, e.counts.count1.load(std::memory_order_relaxed),
                              e.counts.count2.load(std::memory_order_relaxed)};
        if (line == kNoLine) {
          keys[at] = kNoLine;
          unlisted.fetch_add(1, std::memory_order_relaxed);
          if (lost(e, entries[base + at].count1, entries[base + at].count2))
            whole.store(false, std::memory_order_relaxed);
          return;
        }
        keys[at] = line << number_bits | (base + at);
      });
  // The counts' high bits: a count of an entry that no order lists is lost all the same.
  for (const Carry& carry : carries_) {
    const std::size_t at = before[carry.id >> ChunkStore::kChunkBits] +
                           (carry.id & ((1u << ChunkStore::kChunkBits) - 1));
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
  if (by_keys)
    table.first_keys() = std::move(firsts);
  else
    detail::put_in_first_order(firsts, table.order());
  return true;
}

}  // namespace quon
