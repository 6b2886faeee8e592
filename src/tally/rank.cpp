#include <algorithm>
#include <bit>
#include <utility>

#include "tally/first_places.h"
#include "tally/pages.h"
#include "tally/radix_sort.h"
#include "tally/scan_thread.h"
#include "tally/tally.h"

namespace quon {

int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key) {
  const std::uint64_t x = key == SortKey::count1 ? a.count1 : a.count2;
  const std::uint64_t y = key == SortKey::count1 ? b.count1 : b.count2;
  if (x > y) return -1;
  if (x < y) return 1;
  return 0;
}

namespace {

// A large table is ranked by threads where its counts are few, as in most logs: each thread takes
// a part of the places, and the places of each count are dealt out part after part.
constexpr std::size_t kRankedByThreadsFrom = std::size_t{1} << 18;
constexpr std::uint64_t kMostCountsByThreads = 1u << 12;
constexpr std::size_t kMostRankers = 8;

}  // namespace

namespace {

// Only the order moves. Counts are mostly small: then the places are dealt out by count, larger
// first, in one pass that keeps equal counts in their order; else the counts over the places
// are sorted as numbers, or where they do not fit in one, the places by their counts.
void rank_whole(EntryTable& table, SortKey key, unsigned threads) {
  const DownloadEntries& entries = table.entries();
  std::vector<std::uint32_t>& order = table.order();
  const std::size_t n = order.size();
  if (n < 2) return;
  const std::size_t parts =
      n >= kRankedByThreadsFrom ? std::clamp<std::size_t>(threads, 1, kMostRankers) : 1;
  const auto from = [&](std::size_t part) { return n * part / parts; };
  // The counts in the table's order, read from the entries once: the entries lie in the order
  // they were made, and a large table's are read at random only here.
  std::vector<std::uint64_t> counts;
  counts.reserve(n);
  advise_huge_pages(counts.data(), n * sizeof(std::uint64_t));
  counts.resize(n);
  std::vector<std::uint64_t> most_of(parts);
  detail::run_parts(parts, [&](std::size_t part) {
    std::uint64_t most = 0;
    for (std::size_t k = from(part); k < from(part + 1); ++k) {
      const DownloadEntry& e = entries[order[k]];
      counts[k] = key == SortKey::count1 ? e.count1 : e.count2;
      most = std::max(most, counts[k]);
    }
    most_of[part] = most;
  });
  const std::uint64_t most = *std::max_element(most_of.begin(), most_of.end());
  if (parts > 1 && most < kMostCountsByThreads) {
    // starts[part][c]: where the places of part with count most - c go.
    const std::size_t buckets = static_cast<std::size_t>(most) + 1;
    std::vector<std::vector<std::size_t>> starts(parts, std::vector<std::size_t>(buckets));
    detail::run_parts(parts, [&](std::size_t part) {
      for (std::size_t k = from(part); k < from(part + 1); ++k) ++starts[part][most - counts[k]];
    });
    std::size_t at = 0;
    for (std::size_t c = 0; c < buckets; ++c)
      for (std::size_t part = 0; part < parts; ++part) at += std::exchange(starts[part][c], at);
    std::vector<std::uint32_t> ranked(n);
    detail::run_parts(parts, [&](std::size_t part) {
      std::vector<std::size_t>& next = starts[part];
      for (std::size_t k = from(part); k < from(part + 1); ++k)
        ranked[next[most - counts[k]]++] = order[k];
    });
    order.swap(ranked);
    return;
  }
  if (most <= std::max<std::uint64_t>(n, 1u << 16)) {
    std::vector<std::size_t> starts(most + 1);
    for (const std::uint64_t c : counts) ++starts[most - c];
    std::size_t at = 0;
    for (std::size_t& start : starts) at += std::exchange(start, at);
    std::vector<std::uint32_t> ranked(n);
    for (std::size_t k = 0; k < n; ++k) ranked[starts[most - counts[k]]++] = order[k];
    order.swap(ranked);
    return;
  }
  const unsigned place_bits = detail::bits_of(n - 1);
  const unsigned count_bits = detail::bits_of(most);
  if (place_bits + count_bits <= 64) {
    // The count, larger first, over the place, earlier first.
    detail::Keys keys(n);
    for (std::size_t k = 0; k < n; ++k) keys[k] = (most - counts[k]) << place_bits | k;
    detail::sort_keys(keys, place_bits + count_bits);
    const std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
    std::vector<std::uint32_t> ranked(n);
    for (std::size_t k = 0; k < n; ++k) ranked[k] = order[keys[k] & place_mask];
    order.swap(ranked);
    return;
  }
  std::vector<std::uint32_t> places(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(places.begin(), places.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
  std::vector<std::uint32_t> ranked(n);
  for (std::size_t k = 0; k < n; ++k) ranked[k] = order[places[k]];
  order.swap(ranked);
}

// The first `wanted` places of the order by each of the rankings, in one read of the order as
// it is kept: where it is kept as keys, the entries as they lie, each key breaking the ties of
// its entry; else the entries in the order.
std::vector<std::vector<std::uint32_t>> search_first_places(
    const DownloadEntries& entries, const detail::FirstKeys& firsts,
    const std::vector<std::uint32_t>& order, std::vector<std::vector<SortKey>> rankings,
    unsigned threads, std::size_t wanted) {
  const bool by_keys = !firsts.empty();
  const std::size_t n = by_keys ? firsts.keys.size() : order.size();
  const std::size_t parts =
      n >= kRankedByThreadsFrom ? std::clamp<std::size_t>(threads, 1, kMostRankers) : 1;
  const auto from = [&](std::size_t part) { return n * part / parts; };
  detail::FirstPlaceSearch search(entries, std::move(rankings), wanted, parts);
  constexpr std::size_t kAhead = 16;
  detail::run_parts(parts, [&](std::size_t part) {
    const std::size_t end = from(part + 1);
    if (by_keys) {
      for (std::size_t k = from(part); k < end; ++k) {
        if (firsts.keys[k] != detail::FirstKeys::kNotListed)
          search.see(part, firsts.keys[k], static_cast<std::uint32_t>(k), entries[k].count1,
                     entries[k].count2);
      }
    } else {
      for (std::size_t k = from(part); k < end; ++k) {
        // The entries lie in the order they were made: each is asked for well ahead.
        if (k + kAhead < end) __builtin_prefetch(&entries[order[k + kAhead]]);
        const DownloadEntry& e = entries[order[k]];
        search.see(part, k, order[k], e.count1, e.count2);
      }
    }
    search.settle(part);
  });
  return search.tops();
}

SortKey other_count(SortKey key) {
  return key == SortKey::count1 ? SortKey::count2 : SortKey::count1;
}

}  // namespace

void rank_entries(EntryTable& table, SortKey key, unsigned threads, std::size_t places) {
  const std::size_t n = table.size();
  if (n < 2) return;
  std::vector<EntryTable::FoundPlaces>& found = table.found_;
  if (n >= detail::kFirstPlacesSearchedFrom && places < n / 8) {
    std::vector<SortKey> keys = table.ranked_by_;
    keys.push_back(key);
    const auto ready = std::find_if(found.begin(), found.end(), [&](const auto& f) {
      return f.keys == keys && places <= f.places;
    });
    if (ready != found.end()) {
      table.top_ = std::move(ready->top);
      found.erase(ready);
    } else {
      // A first ranking by one count is often followed by one by the other: its first places
      // are found in the same read of the table.
      std::vector<std::vector<SortKey>> rankings{keys};
      if (keys.size() == 1) rankings.push_back({key, other_count(key)});
      std::vector<std::vector<std::uint32_t>> tops = search_first_places(
          table.entries_, table.firsts_, table.order_, rankings, threads, places);
      table.top_ = std::move(tops[0]);
      found.clear();
      if (tops.size() > 1) found.push_back({rankings[1], places, std::move(tops[1])});
    }
    table.ranked_by_ = std::move(keys);
    table.rank_threads_ = threads;
    return;
  }
  // The order changes: nothing found on it before holds.
  found.clear();
  table.rank_the_rest();
  rank_whole(table, key, threads);
}

void EntryTable::rank_the_rest() const {
  if (ranked_by_.empty()) return;
  // Only the order is ranked: a const table ranks what it shows.
  EntryTable& self = const_cast<EntryTable&>(*this);
  const std::vector<SortKey> keys = std::move(self.ranked_by_);
  self.ranked_by_.clear();
  self.top_.clear();
  self.found_.clear();
  for (const SortKey key : keys) rank_whole(self, key, rank_threads_);
}

}  // namespace quon
