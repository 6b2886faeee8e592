#include "tally/shared_table.h"

#include <algorithm>
#include <new>

namespace quon {
SharedTable::SharedTable(bool shared)
    : shared_(shared),
      slots_(std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << kFirstSlotBits)),
      mask_((std::size_t{1} << kFirstSlotBits) - 1),
      shift_(64 - kFirstSlotBits),
      limit_(mask_ / 4 * 3),
      chunks_(std::make_unique<Chunk*[]>(kMaxChunks)) {}

SharedTable::~SharedTable() {
  const std::size_t chunks = std::min(chunk_count_.load(), kMaxChunks);
  for (std::size_t c = 0; c < chunks; ++c) delete chunks_[c];
}

EntryId SharedTable::new_entry(Maker& maker, std::string_view name) {
  if (maker.next_ == maker.end_) {
    const std::size_t c = chunk_count_.fetch_add(1, std::memory_order_relaxed);
    if (c >= kMaxChunks) throw std::bad_alloc();
    chunks_[c] = new Chunk;
    maker.next_ = static_cast<std::uint32_t>(c << kChunkBits);
    maker.end_ = maker.next_ + kChunk;
  }
  // The entry is this maker's until it is published; one that lost its slot to the same name
  // is taken again for the next new name.
  const EntryId id{maker.next_};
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

void SharedTable::grow_alone() {
  std::unique_lock lock(gate_);
  --inside_;
  if (growing_.load(std::memory_order_relaxed)) {
    // Another thread grows the index: wait outside until it is done.
    if (inside_ == 0) gate_changed_.notify_all();
  } else if (size_.load(std::memory_order_relaxed) >= limit_) {
    growing_.store(true, std::memory_order_relaxed);
    gate_changed_.wait(lock, [this] { return inside_ == 0; });
    try {
      grow();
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

void SharedTable::grow() {
  if (shift_ <= 64 - 34) throw std::bad_alloc();  // a slot holds no more bits of the hash
  const std::size_t n = (mask_ + 1) * 2;
  auto slots = std::make_unique<std::atomic<std::uint64_t>[]>(n);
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

void SharedTable::collect(EntryTable& table, LinePlace end) {
  slots_.reset();
  mask_ = 0;
  // The entries are taken chunk by chunk, each chunk freed once read, and then put in order of
  // first appearance: the table and what is left of the chunks never take much more room than
  // the chunks did.
  std::vector<DownloadEntry>& entries = table.entries();
  const std::size_t base = entries.size();
  std::vector<std::pair<LinePlace, std::uint32_t>> firsts;
  entries.reserve(base + size());
  firsts.reserve(size());
  const std::size_t chunks = std::min(chunk_count_.load(), kMaxChunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    if (chunks_[c] == nullptr) continue;
    for (std::uint32_t k = 0; k < kChunk; ++k) {
      const LinePlace first = chunks_[c]->entries[k].first.load(std::memory_order_relaxed);
      if (first >= end) continue;
      const TableCounts& counts = chunks_[c]->counts[k];
      firsts.push_back({first, static_cast<std::uint32_t>(entries.size() - base)});
      entries.push_back({chunks_[c]->entries[k].name, counts.count1.load(std::memory_order_relaxed),
                         counts.count2.load(std::memory_order_relaxed)});
    }
    delete chunks_[c];
    chunks_[c] = nullptr;
  }
  if (std::is_sorted(firsts.begin(), firsts.end())) return;
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < base; ++i) order[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < firsts.size(); ++i)
    order[base + i] = static_cast<std::uint32_t>(base + firsts[i].second);
  firsts = {};
  detail::put_in_order(entries, order);
}

}  // namespace quon
