/*
 * Stores keys for open addressing with linear probing, in tables whose sizes are powers of two.
 * insert() grows the tables before it probes, so an empty slot is there to end the search. A
 * lookup hashes the key, asks the bitmap, and walks the slots only if the bit is set. Low hash
 * bits choose the slot and bits from 32 up choose the bitmap bit, so grow() can rebuild both from
 * the stored hashes.
 */
#include "exclude/key_set.h"

#include <cstring>
#include <new>

namespace quon::detail {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * kMul;
  return h ^ (h >> 29);
}

}  // namespace

std::uint64_t KeySet::hash_of(std::string_view key) {
  // The last word is padded with zeros, so "A" and "A\0" load the same word; the length in the
  // seed tells them apart.
  std::uint64_t h = (key.size() + 1) * kMul;
  std::size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + at, 8);
    h = mix(h, w);
  }
  std::uint64_t w = 0;
  if (at < key.size()) std::memcpy(&w, key.data() + at, key.size() - at);
  h = mix(h, w);
  h ^= h >> 32;
  h *= kMul;
  h ^= h >> 29;
  return h != 0 ? h : 1;  // never 0, the mark of an empty slot
}

bool KeySet::same(const Slot& slot, std::uint64_t hash, std::string_view key) const {
  return slot.hash == hash && slot.length == key.size() &&
         (key.empty() || std::memcmp(bytes_.data() + slot.offset, key.data(), key.size()) == 0);
}

bool KeySet::maybe(std::uint64_t hash) const {
  // The mask needs a bitmap that is not empty, which contains() ensures by its test of count_.
  const std::uint64_t bit = (hash >> 32) & (bitmap_.size() * 64 - 1);
  return (bitmap_[bit / 64] >> (bit % 64) & 1) != 0;
}

// Makes no search for duplicates: grow() passes slots that are already distinct.
void KeySet::place(const Slot& slot) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot.hash & mask;; i = (i + 1) & mask) {
    if (slots_[i].hash == 0) {
      slots_[i] = slot;
      return;
    }
  }
}

void KeySet::grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  // Eight bits of bitmap a string, in 64-bit words: at most 4 MiB bits stay in the cache.
  std::size_t bits = 512;
  while (bits < slots_.size() * 4 && bits < (std::size_t{1} << 25)) bits *= 2;
  // The bit's position depends on the bitmap's size, so the old bits cannot be copied and are set
  // again from the hashes.
  bitmap_.assign(bits / 64, 0);
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    place(slot);
  }
  for (const Slot& slot : slots_) {
    if (slot.hash == 0) continue;
    const std::uint64_t bit = (slot.hash >> 32) & (bits - 1);
    bitmap_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

void KeySet::reserve(std::size_t n, std::size_t bytes) {
  bytes_.reserve(bytes);
  std::size_t slots = 64;
  while (slots < n * 2) slots *= 2;
  if (slots > slots_.size()) grow(slots);
}

void KeySet::insert(std::string_view key) {
  // At most half the slots are used: with 64, the 33rd key makes 66 > 64 and doubles them.
  if ((count_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 64 : slots_.size() * 2);
  if (bytes_.size() + key.size() > UINT32_MAX) throw std::bad_alloc();
  const std::uint64_t hash = hash_of(key);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].hash != 0; i = (i + 1) & mask) {
    if (same(slots_[i], hash, key)) return;
  }
  const Slot slot{hash, static_cast<std::uint32_t>(bytes_.size()),
                  static_cast<std::uint32_t>(key.size())};
  // Appended before the slot is written, so if memory runs out here no slot points at missing
  // bytes.
  bytes_.append(key);
  slots_[i] = slot;
  const std::uint64_t bit = (slot.hash >> 32) & (bitmap_.size() * 64 - 1);
  bitmap_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  ++count_;
}

bool KeySet::contains(std::string_view key) const {
  return count_ != 0 && find(key, hash_of(key));
}

bool KeySet::find(std::string_view key, std::uint64_t hash) const {
  if (!maybe(hash)) return false;
  const std::size_t mask = slots_.size() - 1;
  // Nothing is ever removed, so the first empty slot proves the key absent.
  for (std::size_t i = hash & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
    if (same(slots_[i], hash, key)) return true;
  }
  return false;
}

}  // namespace quon::detail
