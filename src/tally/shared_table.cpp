#include "tally/shared_table.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <new>
#include <random>

#include "tally/radix_sort.h"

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
SharedTable::SharedTable(bool shared)
    : shared_(shared),
      slots_(std::size_t{1} << kFirstSlotBits),
      mask_((std::size_t{1} << kFirstSlotBits) - 1),
      shift_(64 - kFirstSlotBits),
      limit_(mask_ / 4 * 3),
      chunks_(std::make_unique<Chunk*[]>(kChunksAllocated)),
      chunk_room_(kChunksAllocated) {}

SharedTable::~SharedTable() {
  const std::size_t chunks = std::min(chunk_count_.load(), chunk_room_);
  for (std::size_t c = 0; c < chunks; ++c) free_chunk(c);
  for (std::size_t k = 0; k < slabs_.size(); ++k) free_slab(k);
}

bool SharedTable::take_chunk(Maker& maker) {
  std::size_t c = chunk_count_.load(std::memory_order_relaxed);
  do {
    if (c >= chunk_room_) return false;
  } while (!chunk_count_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed));
  // Its entries are made as they are taken: a chunk little used costs little memory.
  void* const bytes = c < kChunksAllocated ? ::operator new(sizeof(Chunk))
                      : c < kSlabsFrom     ? map_pages(sizeof(Chunk))
                                           : slab_room(c);
  chunks_[c] = static_cast<Chunk*>(bytes);
  chunks_[c]->used = 0;
  maker.next_ = static_cast<std::uint32_t>(c << kChunkBits);
  maker.end_ = maker.next_ + kChunk;
  return true;
}

void* SharedTable::slab_room(std::size_t c) {
  const std::size_t k = slab_of(c);
  const std::lock_guard lock(slabs_lock_);
  if (slabs_.size() <= k) slabs_.resize(k + 1, nullptr);
  if (slabs_[k] == nullptr) slabs_[k] = static_cast<char*>(map_huge_pages(kHugePage));
  return slabs_[k] + (c - kSlabsFrom) % kChunksPerSlab * sizeof(Chunk);
}

void SharedTable::free_chunk(std::size_t c) {
  if (chunks_[c] == nullptr) return;
  if (c < kChunksAllocated)
    ::operator delete(chunks_[c]);
  else if (c < kSlabsFrom)
    unmap_pages(chunks_[c], sizeof(Chunk));
  chunks_[c] = nullptr;
}

void SharedTable::free_slab(std::size_t k) {
  if (slabs_[k] != nullptr) unmap_pages(slabs_[k], kHugePage);
  slabs_[k] = nullptr;
}

EntryId SharedTable::new_entry(Maker& maker, std::string_view name) {
  // The entry is this maker's until it is published; one that lost its slot to the same name
  // is taken again for the next new name.
  const EntryId id{maker.next_};
  Chunk& chunk = *chunks_[maker.next_ >> kChunkBits];
  const std::uint32_t k = maker.next_ & (kChunk - 1);
  if (k == chunk.used) {
    new (&chunk.entries[k]) TableEntry;
    new (&chunk.counts[k]) TableCounts;
    ++chunk.used;
  }
  entry(id).name.set(name, maker.bytes_);
  return id;
}

void SharedTable::enter() {
  std::unique_lock lock(gate_);
  gate_changed_.wait(lock, [this] { return !growing_.load(std::memory_order_relaxed); });
  ++inside_;
}

void SharedTable::leave() {
  const std::lock_guard lock(gate_);
  if (--inside_ == 0) gate_changed_.notify_all();
}

template <typename Needed, typename Change>
void SharedTable::alone(Needed&& needed, Change&& change) {
  std::unique_lock lock(gate_);
  --inside_;
  if (growing_.load(std::memory_order_relaxed)) {
    // Another thread changes the table: wait outside until it is done.
    if (inside_ == 0) gate_changed_.notify_all();
  } else if (needed()) {
    growing_.store(true, std::memory_order_relaxed);
    gate_changed_.wait(lock, [this] { return inside_ == 0; });
    try {
      change();
    } catch (const std::bad_alloc&) {
      growing_.store(false, std::memory_order_relaxed);
      ++inside_;
      gate_changed_.notify_all();
      throw;
    }
    growing_.store(false, std::memory_order_relaxed);
    gate_changed_.notify_all();
  }
  gate_changed_.wait(lock, [this] { return !growing_.load(std::memory_order_relaxed); });
  ++inside_;
}

void SharedTable::grow_alone() {
  alone([this] { return size_.load(std::memory_order_relaxed) >= limit_; }, [this] { grow(); });
}

void SharedTable::make_room_alone() {
  alone([this] { return chunk_count_.load(std::memory_order_relaxed) >= chunk_room_; },
        [this] {
          if (chunk_room_ >= kMaxChunks) throw std::bad_alloc();  // the numbers are all used
          const std::size_t room = chunk_room_ * 2;
          auto chunks = std::make_unique<Chunk*[]>(room);
          std::copy(chunks_.get(), chunks_.get() + chunk_room_, chunks.get());
          chunks_ = std::move(chunks);
          chunk_room_ = room;
        });
}

void SharedTable::grow() {
  if (shift_ <= 64 - 34) throw std::bad_alloc();  // a slot holds no more bits of the hash
  const std::size_t n = (mask_ + 1) * 2;
  Pages<std::atomic<std::uint64_t>> slots(n);
  const std::size_t mask = n - 1;
  const unsigned shift = shift_ - 1;
  for (std::size_t k = 0; k <= mask_; ++k) {
    const std::uint64_t slot = slots_[k].load(std::memory_order_relaxed);
    if (slot == 0) continue;
    std::size_t i = static_cast<std::size_t>(slot >> shift);
    while (slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & mask;
    slots[i].store(slot, std::memory_order_relaxed);
  }
  slots_ = std::move(slots);
  mask_ = mask;
  shift_ = shift;
  limit_ = n / 4 * 3;
}

void SharedTable::collect(EntryTable& table, const std::vector<std::uint64_t>& lines_before) {
  slots_ = {};
  mask_ = 0;
  // The entries are taken chunk by chunk, each chunk freed once read, and then put in order of
  // first appearance: their line numbers in the whole log, over their numbers, sorted.
  std::vector<DownloadEntry>& entries = table.entries();
  std::vector<std::uint32_t>& order = table.order();
  const std::size_t base = entries.size();
  const std::uint64_t all_lines = lines_before.empty() ? 0 : lines_before.back();
  const unsigned number_bits = detail::bits_of(base + size());
  const unsigned line_bits = detail::bits_of(all_lines);
  if (line_bits + number_bits > 64) throw std::bad_alloc();  // beyond any log there is
  std::vector<std::uint64_t> keys;
  table.reserve(base + size());
  keys.reserve(size());
  const std::size_t ranges = lines_before.size() - 1;
  const std::size_t chunks = std::min(chunk_count_.load(), chunk_room_);
  for (std::size_t c = 0; c < chunks; ++c) {
    if (chunks_[c] == nullptr) continue;
    for (std::uint32_t k = 0; k < chunks_[c]->used; ++k) {
      const TableEntry& e = chunks_[c]->entries[k];
      const LinePlace first = e.first.load(std::memory_order_relaxed);
      const std::uint64_t range = range_of(first);
      if (range >= ranges) continue;  // never counted, or counted past the end of the log
      const std::uint64_t line = lines_before[range] + line_of(first);
      const TableCounts& counts = chunks_[c]->counts[k];
      keys.push_back(line << number_bits | entries.size());
      entries.push_back({e.name, counts.count1.load(std::memory_order_relaxed),
                         counts.count2.load(std::memory_order_relaxed)});
    }
    free_chunk(c);
    if (c >= kSlabsFrom && (c + 1 - kSlabsFrom) % kChunksPerSlab == 0) free_slab(slab_of(c));
  }
  for (std::size_t k = 0; k < slabs_.size(); ++k) free_slab(k);
  put_in_first_order(keys, line_bits, number_bits, all_lines, order);
}

// Each entry's first line is its own: where the log has not many more lines than the table has
// entries, a mark for every line of the log orders the entries in two passes; else the keys are
// sorted.
void SharedTable::put_in_first_order(std::vector<std::uint64_t>& keys, unsigned line_bits,
                                     unsigned number_bits, std::uint64_t all_lines,
                                     std::vector<std::uint32_t>& order) {
  const std::uint64_t number_mask = (std::uint64_t{1} << number_bits) - 1;
  const std::size_t base = order.size();
  if (all_lines / 16 > keys.size() || keys.size() < 256) {
    detail::sort_keys(keys, line_bits + number_bits);
    for (const std::uint64_t key : keys)
      order.push_back(static_cast<std::uint32_t>(key & number_mask));
    return;
  }
  const std::size_t words = static_cast<std::size_t>(all_lines / 64 + 1);
  std::vector<std::uint64_t> marks(words);
  for (const std::uint64_t key : keys) {
    const std::uint64_t line = key >> number_bits;
    marks[line / 64] |= std::uint64_t{1} << (line % 64);
  }
  std::vector<std::uint32_t> before(words);  // marked lines in the words before
  std::uint32_t seen = 0;
  for (std::size_t w = 0; w < words; ++w) {
    before[w] = seen;
    seen += static_cast<std::uint32_t>(std::popcount(marks[w]));
  }
  order.resize(base + keys.size());
  for (const std::uint64_t key : keys) {
    const std::uint64_t line = key >> number_bits;
    const std::uint64_t below = marks[line / 64] & ((std::uint64_t{1} << (line % 64)) - 1);
    order[base + before[line / 64] + static_cast<std::size_t>(std::popcount(below))] =
        static_cast<std::uint32_t>(key & number_mask);
  }
}

}  // namespace quon
