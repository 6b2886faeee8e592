#pragma once
// Where the shared table's entries live: chunks of 1024 entries, each chunk one thread's, so
// that a thread makes entries without a lock. Who frees what: the store frees every chunk and
// slab, either as drain() reads it or when it is destroyed; nothing else does.
//   - The first chunks come from the allocator, cheap for a small log; the next from pages of
//     their own (side by side in one mapping, made as they are written), given back to the
//     system as soon as they are read; past the first few hundred, chunks lie side by side in
//     slabs of huge pages (a large table's entries are read at random, and fewer, larger pages
//     miss the TLB less and fault in less often; a slab is resident as soon as it is touched,
//     so a table of a few hundred thousand names keeps growing by one chunk at a time).
//   - An entry never moves once made, nor does the list of chunks: it has room for every chunk
//     number from the start, in pages that are only made as they are written.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tally/line_place.h"
#include "tally/name_index.h"
#include "tally/pages.h"

namespace quon {

// The number of an entry in the table.
enum class EntryId : std::uint32_t {};

// An entry: its name and the first line counted under it, read on every line and seldom
// written, and its counts, written by the threads in turn; half a cache line, so that a counted
// line of a large table reads one line of memory for it. A count holds its low 32 bits here
// (the table keeps the rest, see SharedTable::add), both in one word, so that a line adds to both
// at once.
struct TableCounts {
  std::atomic<std::uint64_t> both{0};  // count1 in the low 32 bits, count2 in the high
  static std::uint64_t pair(std::uint32_t n1, std::uint32_t n2) {
    return std::uint64_t{n2} << 32 | n1;
  }
  std::uint32_t count1() const {
    return static_cast<std::uint32_t>(both.load(std::memory_order_relaxed));
  }
  std::uint32_t count2() const {
    return static_cast<std::uint32_t>(both.load(std::memory_order_relaxed) >> 32);
  }
};
struct alignas(32) TableEntry {
  StoredName name;
  std::atomic<LinePlace> first{kNeverCounted};
  TableCounts counts;
};
static_assert(sizeof(TableEntry) == 32);

class ChunkStore {
 public:
  static constexpr unsigned kIdBits = 28;  // bits of an entry's number

  // A thread's own chunk: the next entry it will make, and the end of the chunk.
  struct Cursor {
    std::uint32_t next = 0;
    std::uint32_t end = 0;
    bool exhausted() const { return next == end; }
  };

  ChunkStore();
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  TableEntry& entry(EntryId id) { return chunk_of(id).entries[slot_of(id)]; }

  // Gives cursor a fresh chunk. Throws std::bad_alloc when the numbers of entries are all used,
  // or there is no memory.
  void take_chunk(Cursor& cursor);
  // The entry at cursor holding name, its long bytes kept in bytes. The entry stays the
  // cursor's until the cursor moves past it: one made for a name that another thread published
  // first is made again for the cursor's next name.
  EntryId new_entry(const Cursor& cursor, std::string_view name, NameBytes& bytes);

  // The entries made in chunks before chunk c, for every c and one past the last.
  std::vector<std::size_t> entries_before_chunks() const;
  // The place of id among all the entries made, as drain() numbers them (before:
  // entries_before_chunks()).
  static std::size_t place_of(const std::vector<std::size_t>& before, EntryId id) {
    return before[static_cast<std::uint32_t>(id) >> kChunkBits] + slot_of(id);
  }
  // Calls visit(part, at, entry) for every entry made, with its place among them all (before:
  // entries_before_chunks()), freeing each chunk and slab once read: nothing can be read from the
  // store after. run(work) runs work(part) on as many threads as it likes, each with a part
  // number of its own, each taking the chunks a few at a time, about in order.
  template <typename Run, typename Visit>
  void drain(const std::vector<std::size_t>& before, const Run& run, const Visit& visit);

 private:
  static constexpr unsigned kChunkBits = 10;  // of an entry's number, its place in its chunk
  static constexpr std::uint32_t kChunk = 1u << kChunkBits;
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (kIdBits - kChunkBits);
  static constexpr std::size_t kChunksAllocated = 8;
  static constexpr std::size_t kSlabsFrom = 256;

  // A chunk's entries are made as its thread takes them: a chunk little used costs little. The
  // place of its last entry holds the count of those made instead, written by its thread alone:
  // a chunk is pages of its own, and the list of chunks is read by every thread.
  struct Chunk {
    TableEntry entries[kChunk - 1];
    alignas(sizeof(TableEntry)) std::uint32_t used;
  };
  static_assert(std::is_trivially_destructible_v<Chunk>);
  static_assert(sizeof(Chunk) == kChunk * sizeof(TableEntry) && sizeof(Chunk) % 4096 == 0);
  static constexpr std::size_t kChunksPerSlab = kHugePage / sizeof(Chunk);

  Chunk& chunk_of(EntryId id) { return *list_[static_cast<std::uint32_t>(id) >> kChunkBits]; }
  static std::uint32_t slot_of(EntryId id) { return static_cast<std::uint32_t>(id) & (kChunk - 1); }
  std::size_t made() const { return std::min(count_.load(), kMaxChunks); }
  void free_chunk(std::size_t c);
  // Chunks from up to to, those side by side given back together.
  void free_chunks(std::size_t from, std::size_t to);
  // Room for chunk c (at least kSlabsFrom) in its slab, made when it is the slab's first.
  void* slab_room(std::size_t c);
  // Slab k made ahead of its first chunk, by the thread that takes a chunk half way through the
  // slab before it: the slab's page is made while no other thread waits for it.
  void make_slab(std::size_t k);
  void free_slab(std::size_t k);
  static std::size_t slab_of(std::size_t c) { return (c - kSlabsFrom) / kChunksPerSlab; }

  Chunk** list_;  // null where a chunk is not made (yet) or freed
  // The chunks from kChunksAllocated up to kSlabsFrom, side by side in pages made as they are
  // written.
  char* pages_;
  std::atomic<std::size_t> count_{0};  // chunk numbers taken
  std::mutex slabs_lock_;
  std::vector<char*> slabs_;  // null where a slab is not made, or freed
};

template <typename Run, typename Visit>
void ChunkStore::drain(const std::vector<std::size_t>& before, const Run& run, const Visit& visit) {
  const std::size_t chunks = made();
  // A share is a few of the first chunks, or one slab's: a slab is freed by the thread that
  // read it.
  constexpr std::size_t kFirstShare = 16;
  const std::size_t first_shares = (std::min(chunks, kSlabsFrom) + kFirstShare - 1) / kFirstShare;
  const std::size_t shares =
      first_shares + (chunks > kSlabsFrom ? slab_of(chunks - 1) + 1 : std::size_t{0});
  std::atomic<std::size_t> next{0};
  run([&](std::size_t part) {
    // The call's own copy: what it holds is read on every entry, and the caller's lies on a
    // stack that one of the threads keeps writing.
    const Visit visit_here = visit;
    for (std::size_t share; (share = next.fetch_add(1, std::memory_order_relaxed)) < shares;) {
      const std::size_t from = share < first_shares
                                   ? share * kFirstShare
                                   : kSlabsFrom + (share - first_shares) * kChunksPerSlab;
      const std::size_t to =
          std::min(chunks, share < first_shares ? std::min(from + kFirstShare, kSlabsFrom)
                                                : from + kChunksPerSlab);
      for (std::size_t c = from; c < to; ++c) {
        if (list_[c] == nullptr) continue;
        const Chunk& chunk = *list_[c];
        const std::size_t first = before[c];
        for (std::uint32_t k = 0; k < chunk.used; ++k)
          visit_here(part, first + k, chunk.entries[k]);
      }
      // A share's pages go back at once: each time pages go back, every thread of the process
      // stops for a moment.
      free_chunks(from, to);
      if (share >= first_shares) free_slab(share - first_shares);
    }
  });
  // A slab made ahead may hold no chunk yet.
  for (std::size_t k = 0; k < slabs_.size(); ++k) free_slab(k);
}

}  // namespace quon
