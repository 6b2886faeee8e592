/*
 * Hands out 32 KiB chunks of table entries to threads and gives their memory back. take_chunk()
 * claims a chunk number from an atomic counter, picks the memory by that number and records it in
 * list_; new_entry() then fills the place at the thread's cursor without a lock. While chunks are
 * made, only the list of slabs is behind a mutex. A number whose memory could not be had leaves
 * null in list_, which the code that counts or frees chunks has to skip.
 */
#include "tally/chunk_store.h"

#include <algorithm>
#include <new>

namespace quon {

ChunkStore::ChunkStore()
    : list_(static_cast<Chunk**>(map_lazy_pages(kMaxChunks * sizeof(Chunk*)))),
      pages_(static_cast<char*>(map_lazy_pages((kSlabsFrom - kChunksAllocated) * sizeof(Chunk)))) {}

ChunkStore::~ChunkStore() {
  const std::size_t chunks = made();
  // Chunks go before pages_ and list_, since free_chunk() still uses both. After drain() the list
  // holds only nulls, so nothing is freed twice.
  for (std::size_t c = 0; c < chunks; ++c) free_chunk(c);
  for (std::size_t k = 0; k < slabs_.size(); ++k) free_slab(k);
  unmap_pages(pages_, (kSlabsFrom - kChunksAllocated) * sizeof(Chunk));
  unmap_pages(list_, kMaxChunks * sizeof(Chunk*));
}

void ChunkStore::take_chunk(Cursor& cursor) {
  std::size_t c = count_.load(std::memory_order_relaxed);
  do {
    // The bound is checked before a number is taken, so count_ stays at kMaxChunks or below
    // however often this throws.
    if (c >= kMaxChunks) throw std::bad_alloc();
  } while (!count_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed));
  void* const bytes = c < kChunksAllocated
                          ? ::operator new (sizeof(Chunk), std::align_val_t{alignof(Chunk)})
                      : c < kSlabsFrom ? pages_ + (c - kChunksAllocated) * sizeof(Chunk)
                                       : slab_room(c);
  list_[c] = static_cast<Chunk*>(bytes);
  list_[c]->used = 0;
  cursor.next = static_cast<std::uint32_t>(c << kChunkBits);
  // The last slot holds used, so it is never an entry: chunk 3 gives next 3072 and end 4095, which
  // is 1023 entries.
  cursor.end = cursor.next + kChunk - 1;
  if (c >= kSlabsFrom && (c - kSlabsFrom) % kChunksPerSlab == kChunksPerSlab / 2)
    make_slab(slab_of(c) + 1);
}

EntryId ChunkStore::new_entry(const Cursor& cursor, std::string_view name, NameBytes& bytes) {
  const EntryId id{cursor.next};
  Chunk& chunk = chunk_of(id);
  const std::uint32_t k = slot_of(id);
  // Constructed only the first time the cursor stands here; an entry made again for another name
  // just has its name replaced. The cursor must not be exhausted, or the entry would overwrite
  // used.
  if (k == chunk.used) {
    new (&chunk.entries[k]) TableEntry;
    ++chunk.used;
  }
  chunk.entries[k].name.set(name, bytes);
  return id;
}

void* ChunkStore::slab_room(std::size_t c) {
  const std::size_t k = slab_of(c);
  // Held while the slab is mapped too, so that threads whose chunks share a slab wait for one
  // mapping instead of each making their own.
  const std::lock_guard lock(slabs_lock_);
  if (slabs_.size() <= k) slabs_.resize(k + 1, nullptr);
  if (slabs_[k] == nullptr) {
    slabs_[k] = static_cast<char*>(map_huge_pages(kHugePage));
    // Its page is made here, by this thread alone: threads that fault on a fresh huge page at
    // once each clear one of their own, and all but one are thrown away.
    *static_cast<volatile char*>(slabs_[k]) = 0;
  }
  return slabs_[k] + (c - kSlabsFrom) % kChunksPerSlab * sizeof(Chunk);
}

void ChunkStore::make_slab(std::size_t k) {
  {
    const std::lock_guard lock(slabs_lock_);
    if (k < slabs_.size() && slabs_[k] != nullptr) return;
  }
  // Mapped and touched outside the lock, so that slab_room() is not held up meanwhile; hence the
  // second look at slabs_[k] below.
  char* const slab = static_cast<char*>(map_huge_pages(kHugePage));
  *static_cast<volatile char*>(slab) = 0;
  const std::lock_guard lock(slabs_lock_);
  if (slabs_.size() <= k) slabs_.resize(k + 1, nullptr);
  if (slabs_[k] == nullptr)
    slabs_[k] = slab;
  else
    unmap_pages(slab, kHugePage);  // made meanwhile for a chunk that needed it
}

std::vector<std::size_t> ChunkStore::entries_before_chunks() const {
  const std::size_t chunks = made();
  // Running sums: chunks with 1023, 0 and 5 entries give 0, 1023, 1023, 1028, the last being the
  // total.
  std::vector<std::size_t> before(chunks + 1);
  for (std::size_t c = 0; c < chunks; ++c)
    before[c + 1] = before[c] + (list_[c] == nullptr ? 0 : list_[c]->used);
  return before;
}

// A chunk in a slab is only struck off the list here; its memory goes with the whole slab in
// free_slab().
void ChunkStore::free_chunk(std::size_t c) {
  if (list_[c] == nullptr) return;
  if (c < kChunksAllocated)
    ::operator delete (list_[c], std::align_val_t{alignof(Chunk)});
  else if (c < kSlabsFrom)
    give_back_pages(list_[c], sizeof(Chunk));  // its pages stay mapped, and read as zeros
  list_[c] = nullptr;
}

void ChunkStore::free_chunks(std::size_t from, std::size_t to) {
  for (std::size_t c = from; c < std::min(to, kChunksAllocated); ++c) free_chunk(c);
  // The part of the range that lies in pages_: for chunks 0 to 15, the loop above deletes 0 to 7
  // and one call gives back 8 to 15.
  const std::size_t first = std::max(from, kChunksAllocated);
  const std::size_t last = std::min(to, kSlabsFrom);
  if (first < last)
    give_back_pages(pages_ + (first - kChunksAllocated) * sizeof(Chunk),
                    (last - first) * sizeof(Chunk));
  for (std::size_t c = from; c < to; ++c) list_[c] = nullptr;
}

void ChunkStore::free_slab(std::size_t k) {
  if (k >= slabs_.size()) return;
  if (slabs_[k] != nullptr) unmap_pages(slabs_[k], kHugePage);
  slabs_[k] = nullptr;
}

}  // namespace quon
