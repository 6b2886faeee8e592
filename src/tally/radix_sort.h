#pragma once
// The radix sort of 64-bit keys that the ranking and the scan's order of first appearance share,
// and the bits a key needs.

#include <cstdint>
#include <vector>

#include "tally/unwritten_tail.h"

namespace quon::detail {

// Sorts keys, each less than 2 to the power bits, least significant byte first: the counts of
// every byte are taken in one read of the keys, and a byte that is the same in every key costs
// no pass. Fewer than 256 keys are sorted by comparison.
void sort_keys(Keys& keys, unsigned bits);

// The bits of the largest number up to n.
unsigned bits_of(std::uint64_t n);

}  // namespace quon::detail
