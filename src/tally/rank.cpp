#include <algorithm>
#include <bit>
#include <utility>

#include "tally/tally.h"

namespace quon {

EntryTable::EntryTable(std::initializer_list<Row> rows) {
  for (const Row& row : rows) push_back(row);
}

EntryTable::EntryTable(const EntryTable& other) {
  *this = other;
}

EntryTable& EntryTable::operator=(const EntryTable& other) {
  if (this == &other) return *this;
  EntryTable copy;
  copy.reserve(other.size());
  for (const DownloadEntry& e : other) copy.push_back({e.name(), e.count1, e.count2});
  return *this = std::move(copy);
}

void EntryTable::reserve(std::size_t n) {
  entries_.reserve(n);
  order_.reserve(n);
}

void EntryTable::push_back(const Row& row) {
  DownloadEntry entry;
  entry.stored.set(row.name, names_);
  entry.count1 = row.count1;
  entry.count2 = row.count2;
  order_.reserve(order_.size() + 1);
  entries_.push_back(entry);
  order_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
}

unsigned detail::bits_of(std::uint64_t n) {
  return static_cast<unsigned>(std::bit_width(n));
}

// Least significant digit first, eleven bits a pass: a few passes for the keys of a table.
void detail::sort_keys(std::vector<std::uint64_t>& keys, unsigned bits) {
  constexpr unsigned kDigit = 11;
  constexpr std::size_t kValues = std::size_t{1} << kDigit;
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint64_t> other(keys.size());
  std::vector<std::size_t> starts(kValues);
  for (unsigned shift = 0; shift < bits; shift += kDigit) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const std::uint64_t key : keys) ++starts[(key >> shift) & (kValues - 1)];
    std::size_t at = 0;
    for (std::size_t& start : starts) at += std::exchange(start, at);
    for (const std::uint64_t key : keys) other[starts[(key >> shift) & (kValues - 1)]++] = key;
    keys.swap(other);
  }
}

int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key) {
  const std::uint64_t x = key == SortKey::count1 ? a.count1 : a.count2;
  const std::uint64_t y = key == SortKey::count1 ? b.count1 : b.count2;
  if (x > y) return -1;
  if (x < y) return 1;
  return 0;
}

// Only the order moves. Where the counts and the places fit in one number together, the
// numbers are sorted; else the places, by their counts.
void rank_entries(EntryTable& table, SortKey key) {
  const std::vector<DownloadEntry>& entries = table.entries();
  std::vector<std::uint32_t>& order = table.order();
  const std::size_t n = order.size();
  if (n < 2) return;
  const auto count = [&](std::size_t k) {
    const DownloadEntry& e = entries[order[k]];
    return key == SortKey::count1 ? e.count1 : e.count2;
  };
  std::uint64_t most = 0;
  for (std::size_t k = 0; k < n; ++k) most = std::max(most, count(k));
  const unsigned place_bits = detail::bits_of(n - 1);
  const unsigned count_bits = detail::bits_of(most);
  if (place_bits + count_bits <= 64) {
    // The count, larger first, over the place, earlier first.
    std::vector<std::uint64_t> keys(n);
    for (std::size_t k = 0; k < n; ++k) keys[k] = (most - count(k)) << place_bits | k;
    detail::sort_keys(keys, place_bits + count_bits);
    const std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
    // The old order is read in the order of the keys: it goes through a copy.
    const std::vector<std::uint32_t> old = order;
    for (std::size_t k = 0; k < n; ++k) order[k] = old[keys[k] & place_mask];
    return;
  }
  std::vector<std::uint64_t> counts(n);
  for (std::size_t k = 0; k < n; ++k) counts[k] = count(k);
  std::vector<std::uint32_t> places(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(places.begin(), places.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
  const std::vector<std::uint32_t> old = order;
  for (std::size_t k = 0; k < n; ++k) order[k] = old[places[k]];
}

}  // namespace quon
