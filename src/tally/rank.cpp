#include <algorithm>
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

void EntryTable::push_back(const Row& row) {
  DownloadEntry entry;
  entry.stored.set(row.name, names_);
  entry.count1 = row.count1;
  entry.count2 = row.count2;
  entries_.push_back(entry);
}

int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key) {
  const std::uint64_t x = key == SortKey::count1 ? a.count1 : a.count2;
  const std::uint64_t y = key == SortKey::count1 ? b.count1 : b.count2;
  if (x > y) return -1;
  if (x < y) return 1;
  return 0;
}

void detail::put_in_order(std::vector<DownloadEntry>& entries, std::vector<std::uint32_t>& order) {
  constexpr std::uint32_t kPlaced = ~std::uint32_t{0};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (order[i] == kPlaced) continue;
    // Follow the cycle through i: each place takes the entry its order names.
    const DownloadEntry held = entries[i];
    std::size_t j = i;
    for (;;) {
      const std::size_t from = order[j];
      order[j] = kPlaced;
      if (from == i) {
        entries[j] = held;
        break;
      }
      entries[j] = entries[from];
      j = from;
    }
  }
}

// The entries are put in order through their numbers: sorting numbers is cheaper than sorting
// entries, and an entry moves once.
void rank_entries(EntryTable& table, SortKey key) {
  std::vector<DownloadEntry>& entries = table.entries();
  const std::size_t n = entries.size();
  const auto count = [key](const DownloadEntry& e) {
    return key == SortKey::count1 ? e.count1 : e.count2;
  };
  std::vector<std::uint32_t> order(n);
  std::uint64_t most = 0;
  for (const DownloadEntry& e : entries) most = std::max(most, count(e));
  if (most < (std::uint64_t{1} << 32)) {
    // The count (larger first) and the place (earlier first) in one number.
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = (most - count(entries[i])) << 32 | i;
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(keys[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return count(entries[a]) > count(entries[b]);
    });
  }
  detail::put_in_order(entries, order);
}

}  // namespace quon
