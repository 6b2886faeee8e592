#pragma once
// The order of first appearance: the entries of a table sorted by the line of the log on which
// each was first counted. Each entry's first line is its own, so where the log has not many more
// lines than the table has entries, a mark for every line of the log orders the entries in two
// passes; else their keys are radix sorted.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tally/unwritten_tail.h"

namespace quon::detail {

// A table's order of first appearance before it is made: each entry's key as
// put_in_first_order() takes it, at the entry's number, or kNotListed where the entry is not in
// the order. The keys alone rank a large table's first places, in the order the entries lie in.
struct FirstKeys {
  static constexpr std::uint64_t kNotListed = ~std::uint64_t{0};
  Keys keys;
  unsigned line_bits = 0;
  unsigned number_bits = 0;
  std::uint64_t all_lines = 0;
  std::size_t listed = 0;  // the keys that are not kNotListed
  unsigned threads = 1;    // that the order may be made on
  bool empty() const { return keys.empty(); }
};

// keys: each entry's line in the whole log (line_bits wide, all less than all_lines) over its
// number (number_bits wide). Appends the numbers to order, earliest line first; many keys on up
// to threads threads.
void put_in_first_order(Keys& keys, unsigned line_bits, unsigned number_bits,
                        std::uint64_t all_lines, std::vector<std::uint32_t>& order,
                        unsigned threads = 1);
// The same of the keys of firsts that are listed, on its threads; its keys are used up.
void put_in_first_order(FirstKeys& firsts, std::vector<std::uint32_t>& order);

}  // namespace quon::detail
