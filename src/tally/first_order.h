#pragma once
// The order of first appearance: the entries of a table sorted by the line of the log on which
// each was first counted. Each entry's first line is its own, so where the log has not many more
// lines than the table has entries, a mark for every line of the log orders the entries in two
// passes; else their keys are radix sorted.

#include <cstdint>
#include <vector>

#include "tally/unwritten_tail.h"

namespace quon::detail {

// keys: each entry's line in the whole log (line_bits wide, all less than all_lines) over its
// number (number_bits wide). Appends the numbers to order, earliest line first; many keys on up
// to threads threads.
void put_in_first_order(Keys& keys, unsigned line_bits, unsigned number_bits,
                        std::uint64_t all_lines, std::vector<std::uint32_t>& order,
                        unsigned threads = 1);

}  // namespace quon::detail
