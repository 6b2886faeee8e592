#include <algorithm>
#include <bit>
#include <utility>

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

// The first `wanted` places of the order by each of the rankings, into tops: a ranking is a list
// of keys, the last first (each stable, so the earlier ones break its ties, and the order
// theirs). The order is read once for them all, as it is kept: where it is kept as keys
// (firsts), the entries as they lie, each key breaking the ties of its entry; else the entries in
// the order. Each part keeps its own first places in a heap a ranking, the last of them on top,
// which most entries do not reach past; the first places are then chosen among theirs.
void search_first_places(const DownloadEntries& entries, const detail::FirstKeys& firsts,
                         const std::vector<std::uint32_t>& order,
                         const std::vector<std::vector<SortKey>>& rankings, unsigned threads,
                         std::size_t wanted, std::vector<std::vector<std::uint32_t>>& tops) {
  const bool by_keys = !firsts.empty();
  const std::size_t n = by_keys ? firsts.keys.size() : order.size();
  const std::size_t parts =
      n >= kRankedByThreadsFrom ? std::clamp<std::size_t>(threads, 1, kMostRankers) : 1;
  const auto from = [&](std::size_t part) { return n * part / parts; };
  // An entry, its counts by the last two keys of a ranking (read from the entry once, so that a
  // heap compares without reading the entries it holds), and what breaks its ties last: its key,
  // or its place in the order.
  struct Place {
    std::uint64_t count[2];
    std::uint64_t tie;
    std::uint32_t entry;
  };
  const auto count_of = [&](std::uint32_t entry, SortKey key) {
    const DownloadEntry& e = entries[entry];
    return key == SortKey::count1 ? e.count1 : e.count2;
  };
  const auto place = [&](const std::vector<SortKey>& keys, std::uint64_t tie, std::uint32_t entry) {
    const std::size_t last = keys.size() - 1;
    return Place{
        {count_of(entry, keys[last]), last > 0 ? count_of(entry, keys[last - 1]) : 0}, tie, entry};
  };
  // Whether a ranks before b by keys.
  const auto before = [&](const std::vector<SortKey>& keys, const Place& a, const Place& b) {
    if (a.count[0] != b.count[0]) return a.count[0] > b.count[0];
    if (a.count[1] != b.count[1]) return a.count[1] > b.count[1];
    for (std::size_t j = keys.size() > 2 ? keys.size() - 2 : 0; j-- > 0;) {
      const std::uint64_t x = count_of(a.entry, keys[j]);
      const std::uint64_t y = count_of(b.entry, keys[j]);
      if (x != y) return x > y;
    }
    return a.tie < b.tie;
  };
  const auto keep = [&](std::size_t r, std::vector<Place>& heap, std::uint64_t tie,
                        std::uint32_t entry) {
    const std::vector<SortKey>& keys = rankings[r];
    const auto by = [&](const Place& a, const Place& b) { return before(keys, a, b); };
    const Place p = place(keys, tie, entry);
    if (heap.size() < wanted) {
      heap.push_back(p);
      std::push_heap(heap.begin(), heap.end(), by);
    } else if (by(p, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), by);
      heap.back() = p;
      std::push_heap(heap.begin(), heap.end(), by);
    }
  };
  constexpr std::size_t kAhead = 16;
  // Each part's heaps are made here: a thread that allocates memory gets an arena of its own.
  std::vector<std::vector<std::vector<Place>>> kept(
      parts, std::vector<std::vector<Place>>(rankings.size()));
  for (auto& heaps : kept)
    for (std::vector<Place>& heap : heaps) heap.reserve(wanted);
  detail::run_parts(parts, [&](std::size_t part) {
    std::vector<std::vector<Place>>& heaps = kept[part];
    const std::size_t end = from(part + 1);
    for (std::size_t k = from(part); k < end; ++k) {
      std::uint64_t tie = k;
      std::uint32_t entry;
      if (by_keys) {
        tie = firsts.keys[k];
        if (tie == detail::FirstKeys::kNotListed) continue;
        entry = static_cast<std::uint32_t>(k);
      } else {
        // The entries lie in the order they were made: each is asked for well ahead.
        if (k + kAhead < end) __builtin_prefetch(&entries[order[k + kAhead]]);
        entry = order[k];
      }
      for (std::size_t r = 0; r < rankings.size(); ++r) keep(r, heaps[r], tie, entry);
    }
  });
  tops.assign(rankings.size(), {});
  for (std::size_t r = 0; r < rankings.size(); ++r) {
    std::vector<Place> places;
    for (const auto& heaps : kept) places.insert(places.end(), heaps[r].begin(), heaps[r].end());
    std::sort(places.begin(), places.end(),
              [&](const Place& a, const Place& b) { return before(rankings[r], a, b); });
    places.resize(std::min(wanted, places.size()));
    tops[r].resize(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) tops[r][k] = places[k].entry;
  }
}

SortKey other_count(SortKey key) {
  return key == SortKey::count1 ? SortKey::count2 : SortKey::count1;
}

}  // namespace

void rank_entries(EntryTable& table, SortKey key, unsigned threads, std::size_t places) {
  const std::size_t n = table.size();
  if (n < 2) return;
  if (n >= detail::kFirstPlacesSearchedFrom && places < n / 8) {
    std::vector<SortKey> keys = table.ranked_by_;
    keys.push_back(key);
    EntryTable::NextPlaces& next = table.next_;
    if (next.found && keys.size() == 2 && next.after == keys[0] && next.key == key &&
        places <= next.places) {
      // Found with the ranking before.
      table.top_ = std::move(next.top);
    } else {
      // A first ranking by one count is often followed by one by the other: its first places
      // are found in the same read of the table.
      std::vector<std::vector<SortKey>> rankings{keys};
      if (keys.size() == 1) rankings.push_back({key, other_count(key)});
      std::vector<std::vector<std::uint32_t>> tops;
      search_first_places(table.entries_, table.firsts_, table.order_, rankings, threads, places,
                          tops);
      table.top_ = std::move(tops[0]);
      if (tops.size() > 1) next = {true, key, other_count(key), places, std::move(tops[1])};
    }
    if (keys.size() != 1) next = {};
    table.ranked_by_ = std::move(keys);
    table.rank_threads_ = threads;
    return;
  }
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
  self.next_ = {};
  for (const SortKey key : keys) rank_whole(self, key, rank_threads_);
}

}  // namespace quon
