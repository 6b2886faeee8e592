#pragma once
// The first places of a large table by a few rankings at once, searched for in one read of its
// entries: each part of the read keeps the places that may be among the first in a pool a
// ranking, cut back to the first ones whenever it holds twice as many, the last of them then the
// bar that most entries do not reach past; the first places are chosen among theirs. A ranking
// is a list of keys, the last first (each stable, so that the earlier ones break its ties); what
// breaks the ties last is the tie each entry is seen with, its place in the order of the table
// or the key of its first appearance.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tally/tally.h"

namespace quon::detail {

// Read by every thread of a search, and so kept apart from what others write.
class alignas(64) FirstPlaceSearch {
 public:
  // entries: read where a ranking has more than two keys.
  FirstPlaceSearch(const DownloadEntries& entries, std::vector<std::vector<SortKey>> rankings,
                   std::size_t wanted, std::size_t parts);
  // Entry number `entry`, whose counts are count1 and count2 (the caller has them at hand), seen
  // by part, one thread a part.
  [[gnu::always_inline]] void see(std::size_t part, std::uint64_t tie, std::uint32_t entry,
                                  std::uint64_t count1, std::uint64_t count2) {
    // Most entries are turned away by the bars: each ranking's last keys are places among the
    // counts.
    const std::uint64_t counts[3] = {count1, count2, 0};
    Pool* const pools = kept_[part].data();
    for (std::size_t r = 0; r < leads_.size(); ++r) {
      const Lead lead = leads_[r];
      keep(r, pools[r], {{counts[lead.last], counts[lead.before_last]}, tie, entry});
    }
  }
  const std::vector<std::vector<SortKey>>& rankings() const { return rankings_; }
  // Cuts part's pools back to their first places, once it has seen its last entry: by its own
  // thread, so that tops() chooses among fewer.
  void settle(std::size_t part);
  // The first places by each ranking, the numbers of their entries, once every part is seen.
  std::vector<std::vector<std::uint32_t>> tops() const;

 private:
  // An entry, its counts by the last two keys of a ranking (read once, so that a pool compares
  // without reading the entries it holds), and its tie.
  struct Place {
    std::uint64_t count[2];
    std::uint64_t tie;
    std::uint32_t entry;
  };
  // A cache line or more of its own: each part's pools are written by its thread alone.
  struct alignas(64) Pool {
    std::vector<Place> places;
    bool cut = false;  // once cut, a place is kept only where it ranks before the bar
    Place bar{};
  };
  // A ranking's last two keys, as places in an entry's counts: count1, count2, and a zero for a
  // ranking of one key; and whether it has keys before them.
  struct Lead {
    std::uint8_t last;
    std::uint8_t before_last;
    bool deeper;
  };
  std::uint64_t count_of(std::uint32_t entry, SortKey key) const {
    const DownloadEntry& e = entries_[entry];
    return key == SortKey::count1 ? e.count1 : e.count2;
  }
  // Whether a ranks before b by ranking r.
  bool before(std::size_t r, const Place& a, const Place& b) const {
    if (!leads_[r].deeper) return before_by_places(a, b);
    if (a.count[0] != b.count[0]) return a.count[0] > b.count[0];
    if (a.count[1] != b.count[1]) return a.count[1] > b.count[1];
    return earlier_keys_before(r, a, b);
  }
  // The same for a ranking of two keys or fewer: told by the places alone.
  static bool before_by_places(const Place& a, const Place& b) {
    if (a.count[0] != b.count[0]) return a.count[0] > b.count[0];
    if (a.count[1] != b.count[1]) return a.count[1] > b.count[1];
    return a.tie < b.tie;
  }
  bool earlier_keys_before(std::size_t r, const Place& a, const Place& b) const;
  void keep(std::size_t r, Pool& pool, const Place& p) {
    if ((pool.cut && !before(r, p, pool.bar)) || wanted_ == 0) return;
    pool.places.push_back(p);
    if (pool.places.size() == 2 * wanted_) cut(r, pool);
  }
  // Cuts the pool back to its first `wanted` places.
  void cut(std::size_t r, Pool& pool) const;
  // Calls order(by) with the order of ranking r as a compare.
  template <typename Order>
  void by_order(std::size_t r, const Order& order) const;

  const DownloadEntries& entries_;
  const std::vector<std::vector<SortKey>> rankings_;
  std::vector<Lead> leads_;  // one a ranking
  const std::size_t wanted_;
  std::vector<std::vector<Pool>> kept_;  // a pool a ranking, a list of them a part
};

}  // namespace quon::detail
