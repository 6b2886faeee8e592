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

// Least significant digit first, a byte a pass: the counts of every digit are taken in one
// read of the keys, and a digit that is the same in every key costs no pass.
void detail::sort_keys(std::vector<std::uint64_t>& keys, unsigned bits) {
  constexpr unsigned kDigit = 8;
  constexpr std::size_t kValues = std::size_t{1} << kDigit;
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  const unsigned passes = (bits + kDigit - 1) / kDigit;
  std::vector<std::size_t> starts(passes * kValues);
  for (const std::uint64_t key : keys) {
    for (unsigned pass = 0; pass < passes; ++pass)
      ++starts[pass * kValues + ((key >> (pass * kDigit)) & (kValues - 1))];
  }
  std::vector<std::uint64_t> other;
  for (unsigned pass = 0; pass < passes; ++pass) {
    std::size_t* const start = &starts[pass * kValues];
    if (std::find(start, start + kValues, keys.size()) != start + kValues) continue;
    if (other.empty()) other.resize(keys.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < kValues; ++k) at += std::exchange(start[k], at);
    const unsigned shift = pass * kDigit;
    for (const std::uint64_t key : keys) other[start[(key >> shift) & (kValues - 1)]++] = key;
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

// Only the order moves. Counts are mostly small: then the places are dealt out by count, larger
// first, in one pass that keeps equal counts in their order; else the counts over the places
// are sorted as numbers, or where they do not fit in one, the places by their counts.
void rank_entries(EntryTable& table, SortKey key) {
  const std::vector<DownloadEntry>& entries = table.entries();
  std::vector<std::uint32_t>& order = table.order();
  const std::size_t n = order.size();
  if (n < 2) return;
  const auto count = [&](std::uint32_t entry) {
    const DownloadEntry& e = entries[entry];
    return key == SortKey::count1 ? e.count1 : e.count2;
  };
  std::uint64_t most = 0;
  for (const std::uint32_t entry : order) most = std::max(most, count(entry));
  if (most <= std::max<std::uint64_t>(n, 1u << 16)) {
    std::vector<std::size_t> starts(most + 1);
    for (const std::uint32_t entry : order) ++starts[most - count(entry)];
    std::size_t at = 0;
    for (std::size_t& start : starts) at += std::exchange(start, at);
    std::vector<std::uint32_t> ranked(n);
    for (const std::uint32_t entry : order) ranked[starts[most - count(entry)]++] = entry;
    order.swap(ranked);
    return;
  }
  const unsigned place_bits = detail::bits_of(n - 1);
  const unsigned count_bits = detail::bits_of(most);
  if (place_bits + count_bits <= 64) {
    // The count, larger first, over the place, earlier first.
    std::vector<std::uint64_t> keys(n);
    for (std::size_t k = 0; k < n; ++k) keys[k] = (most - count(order[k])) << place_bits | k;
    detail::sort_keys(keys, place_bits + count_bits);
    const std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
    std::vector<std::uint32_t> ranked(n);
    for (std::size_t k = 0; k < n; ++k) ranked[k] = order[keys[k] & place_mask];
    order.swap(ranked);
    return;
  }
  std::vector<std::uint64_t> counts(n);
  for (std::size_t k = 0; k < n; ++k) counts[k] = count(order[k]);
  std::vector<std::uint32_t> places(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(places.begin(), places.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
  std::vector<std::uint32_t> ranked(n);
  for (std::size_t k = 0; k < n; ++k) ranked[k] = order[places[k]];
  order.swap(ranked);
}

}  // namespace quon
