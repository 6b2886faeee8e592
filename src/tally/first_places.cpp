/*
 * Finds the first wanted_ entries of several rankings at once. Each part keeps a pool of
 * candidates for each ranking, settle() cuts a part's pools down to wanted_, and tops() merges the
 * parts' pools and sorts what remains. An entry among the first of all is also among the first of
 * its own part, so the pools are enough to choose from.
 */
#include "tally/first_places.h"

#include <algorithm>
#include <utility>

namespace quon::detail {

FirstPlaceSearch::FirstPlaceSearch(const DownloadEntries& entries,
                                   std::vector<std::vector<SortKey>> rankings, std::size_t wanted,
                                   std::size_t parts)
    : entries_(entries),
      rankings_(std::move(rankings)),
      wanted_(wanted),
      kept_(parts, std::vector<Pool>(rankings_.size())) {
  // Each pool is made here, at its full size: a thread that allocates memory gets an arena of
  // its own.
  for (std::vector<Pool>& pools : kept_)
    for (Pool& pool : pools) pool.places.reserve(2 * wanted_);
  const auto place = [](SortKey key) -> std::uint8_t { return key == SortKey::count1 ? 0 : 1; };
  for (const std::vector<SortKey>& keys : rankings_) {
    // The last key of a ranking weighs most, so the leads are taken from the end; 2 stands for no
    // second key. A ranking needs at least one key.
    const std::size_t last = keys.size() - 1;
    leads_.push_back(
        {place(keys[last]), last > 0 ? place(keys[last - 1]) : std::uint8_t{2}, last > 1});
  }
}

bool FirstPlaceSearch::earlier_keys_before(std::size_t r, const Place& a, const Place& b) const {
  const std::vector<SortKey>& keys = rankings_[r];
  // The last two keys are left out here: with four keys, j runs over 1 and then 0. The higher
  // count comes first, and the lower tie settles equal counts.
  for (std::size_t j = keys.size() > 2 ? keys.size() - 2 : 0; j-- > 0;) {
    const std::uint64_t x = count_of(a.entry, keys[j]);
    const std::uint64_t y = count_of(b.entry, keys[j]);
    if (x != y) return x > y;
  }
  return a.tie < b.tie;
}

// Calls order with the comparison that fits ranking r, so that the choice is made once and not on
// each compare.
template <typename Order>
void FirstPlaceSearch::by_order(std::size_t r, const Order& order) const {
  // A ranking of two keys or fewer is told by the places alone, without a look at the ranking:
  // the compares are most of a cut, and of the choice among the parts' pools.
  if (!leads_[r].deeper) {
    order([](const Place& a, const Place& b) { return before_by_places(a, b); });
  } else {
    order([this, r](const Place& a, const Place& b) { return before(r, a, b); });
  }
}

void FirstPlaceSearch::cut(std::size_t r, Pool& pool) const {
  by_order(r, [&](const auto& by) {
    // Leaves the wanted_ best in front, unsorted, with the worst of them last, where it becomes
    // the bar. Needs wanted_ to be at least 1 and no more than the places in the pool.
    std::nth_element(pool.places.begin(),
                     pool.places.begin() + static_cast<std::ptrdiff_t>(wanted_ - 1),
                     pool.places.end(), by);
  });
  pool.places.resize(wanted_);
  pool.bar = pool.places.back();
  pool.cut = true;
}

void FirstPlaceSearch::settle(std::size_t part) {
  for (std::size_t r = 0; r < leads_.size(); ++r) {
    Pool& pool = kept_[part][r];
    if (pool.places.size() > wanted_) cut(r, pool);
  }
}

std::vector<std::vector<std::uint32_t>> FirstPlaceSearch::tops() const {
  std::vector<std::vector<std::uint32_t>> tops(rankings_.size());
  for (std::size_t r = 0; r < rankings_.size(); ++r) {
    std::vector<Place> places;
    for (const std::vector<Pool>& pools : kept_)
      places.insert(places.end(), pools[r].places.begin(), pools[r].places.end());
    by_order(r, [&](const auto& by) {
      // Only the places that stay are sorted: with 3 settled parts and 10 wanted, up to 30 are cut
      // to 10 first. With fewer places than wanted, the result is simply shorter.
      if (places.size() > wanted_) {
        std::nth_element(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(wanted_),
                         places.end(), by);
        places.resize(wanted_);
      }
      std::sort(places.begin(), places.end(), by);
    });
    tops[r].resize(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) tops[r][k] = places[k].entry;
  }
  return tops;
}

}  // namespace quon::detail
