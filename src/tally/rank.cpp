#include <algorithm>

#include "tally/tally.h"

namespace quon {

int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key) {
  const std::uint64_t x = key == SortKey::count1 ? a.count1 : a.count2;
  const std::uint64_t y = key == SortKey::count1 ? b.count1 : b.count2;
  if (x > y) return -1;
  if (x < y) return 1;
  return 0;
}

void rank_entries(EntryTable& table, SortKey key) {
  std::stable_sort(table.begin(), table.end(),
                   [key](const DownloadEntry& a, const DownloadEntry& b) {
                     return compare_entries(a, b, key) < 0;
                   });
}

}  // namespace quon
