#include "tally/first_order.h"

#include <bit>
#include <cstddef>

#include "tally/radix_sort.h"

namespace quon::detail {

void put_in_first_order(std::vector<std::uint64_t>& keys, unsigned line_bits, unsigned number_bits,
                        std::uint64_t all_lines, std::vector<std::uint32_t>& order) {
  const std::uint64_t number_mask = (std::uint64_t{1} << number_bits) - 1;
  const std::size_t base = order.size();
  if (all_lines / 16 > keys.size() || keys.size() < 256) {
    sort_keys(keys, line_bits + number_bits);
    for (const std::uint64_t key : keys)
      order.push_back(static_cast<std::uint32_t>(key & number_mask));
    return;
  }
  const std::size_t words = static_cast<std::size_t>(all_lines / 64 + 1);
  std::vector<std::uint64_t> marks(words);
  for (const std::uint64_t key : keys) {
    const std::uint64_t line = key >> number_bits;
    marks[line / 64] |= std::uint64_t{1} << (line % 64);
  }
  std::vector<std::uint32_t> before(words);  // marked lines in the words before
  std::uint32_t seen = 0;
  for (std::size_t w = 0; w < words; ++w) {
    before[w] = seen;
    seen += static_cast<std::uint32_t>(std::popcount(marks[w]));
  }
  order.resize(base + keys.size());
  for (const std::uint64_t key : keys) {
    const std::uint64_t line = key >> number_bits;
    const std::uint64_t below = marks[line / 64] & ((std::uint64_t{1} << (line % 64)) - 1);
    order[base + before[line / 64] + static_cast<std::size_t>(std::popcount(below))] =
        static_cast<std::uint32_t>(key & number_mask);
  }
}

}  // namespace quon::detail
