/*
 * Holds one thread's counts in small sets of ways and sends them to the shared table in sums. A
 * line's entry is hashed to a set, counted in its way there, and sent on when it is displaced,
 * grows large or is flushed.
 */
#include "tally/count_cache.h"

namespace quon {

CountCache::CountCache(SharedTable& table)
    : table_(table), sets_(table.shared() ? std::size_t{1} << kSetBits : 0), on_(!sets_.empty()) {
  touched_.reserve(sets_.size());  // never grown while counting
}

void CountCache::begin_range() {
  on_ = !sets_.empty();
  tried_ = missed_ = 0;
}

void CountCache::send(Way& way) {
  if (way.id != kNoEntry) table_.add(EntryId{way.id}, way.count1, way.count2);
  way = Way{};
}

void CountCache::flush() {
  for (const std::uint32_t k : touched_) {
    for (Way& way : sets_[k].ways) send(way);
  }
  touched_.clear();
}

void CountCache::add_through(EntryId id, bool in1, bool in2) {
  const std::uint32_t n = static_cast<std::uint32_t>(id);
  const std::uint32_t k = (n * 0x9E3779B1u) >> (32 - kSetBits);
  Set& set = sets_[k];
  // Way 0 is filled first, as ties below keep it, so an empty one means the set is not in touched_
  // yet.
  if (set.ways[0].id == kNoEntry) touched_.push_back(k);
  Way* way = nullptr;
  for (Way& w : set.ways) {
    if (w.id == n) way = &w;
  }
  if (way == nullptr) {
    way = &set.ways[0];
    for (Way& w : set.ways) {
      if (w.count1 + w.count2 < way->count1 + way->count2) way = &w;
    }
    send(*way);
    way->id = n;
    ++missed_;
  }
  // Sent at 2^31, long before 32 bits overflow; send() empties the way, so its id is set again.
  if (way->count1 >= (1u << 31) || way->count2 >= (1u << 31)) {
    send(*way);
    way->id = n;
  }
  way->count1 += in1;
  way->count2 += in2;
  if (++tried_ == trial_ && missed_ > trial_ / 2) {
    flush();
    on_ = false;
    trial_ = kTrialAgain;
  }
}

}  // namespace quon
