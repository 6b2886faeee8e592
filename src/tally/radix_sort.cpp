/*
 * Deals the keys from one buffer to another a byte at a time, each pass keeping the order the last
 * one left among equal bytes.
 */
#include "tally/radix_sort.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>

namespace quon::detail {

// 0 gives 0, 255 gives 8 and 256 gives 9.
unsigned bits_of(std::uint64_t n) {
  return static_cast<unsigned>(std::bit_width(n));
}

void sort_keys(Keys& keys, unsigned bits) {
  constexpr unsigned kDigit = 8;
  constexpr std::size_t kValues = std::size_t{1} << kDigit;
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  const unsigned passes = (bits + kDigit - 1) / kDigit;
  // One count serves every pass, since passes move keys without changing them.
  std::vector<std::size_t> starts(passes * kValues);
  for (const std::uint64_t key : keys) {
    for (unsigned pass = 0; pass < passes; ++pass)
      ++starts[pass * kValues + ((key >> (pass * kDigit)) & (kValues - 1))];
  }
  Keys other;
  for (unsigned pass = 0; pass < passes; ++pass) {
    std::size_t* const start = &starts[pass * kValues];
    if (std::find(start, start + kValues, keys.size()) != start + kValues) continue;
    if (other.empty()) other.resize(keys.size());
    std::size_t at = 0;
    // Turns counts into first positions: 3, 0, 2 become 0, 3, 3.
    for (std::size_t k = 0; k < kValues; ++k) at += std::exchange(start[k], at);
    const unsigned shift = pass * kDigit;
    for (const std::uint64_t key : keys) other[start[(key >> shift) & (kValues - 1)]++] = key;
    keys.swap(other);
  }
}

}  // namespace quon::detail
