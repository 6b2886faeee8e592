/*
 * Turns keys, each a first line over an entry number, into a list of entry numbers by rising line.
 * Few keys, or keys sparse among the lines, are sorted; otherwise a bitmap of lines is filled, and
 * each key's place is the number of marked lines before its own.
 */
#include "tally/first_order.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>

#include "tally/radix_sort.h"
#include "tally/scan_thread.h"

namespace quon::detail {
namespace {

constexpr std::size_t kPlacedByThreadsFrom = std::size_t{1} << 18;

}  // namespace

void put_in_first_order(Keys& keys, unsigned line_bits, unsigned number_bits,
                        std::uint64_t all_lines, std::vector<std::uint32_t>& order,
                        unsigned threads) {
  const std::uint64_t number_mask = (std::uint64_t{1} << number_bits) - 1;
  const std::size_t base = order.size();
  // Marks cost a pass over all the lines, so they are used only with at least one key for about
  // every 16 lines.
  if (all_lines / 16 > keys.size() || keys.size() < 256) {
    sort_keys(keys, line_bits + number_bits);
    for (const std::uint64_t key : keys)
      order.push_back(static_cast<std::uint32_t>(key & number_mask));
    return;
  }
  // Many keys are marked and placed by threads, each a part of them: the marks are set with an
  // atomic or, and every key has a place of its own.
  const std::size_t parts = keys.size() >= kPlacedByThreadsFrom ? std::max(threads, 1u) : 1;
  // Parts meet without gap or overlap: 10 keys in 3 parts start at 0, 3 and 6, and end at 10.
  const auto from = [&](std::size_t part) { return keys.size() * part / parts; };
  const std::size_t words = static_cast<std::size_t>(all_lines / 64 + 1);
  std::vector<std::uint64_t> marks(words);
  run_parts(parts, [&](std::size_t part) {
    for (std::size_t k = from(part); k < from(part + 1); ++k) {
      const std::uint64_t line = keys[k] >> number_bits;
      const std::uint64_t bit = std::uint64_t{1} << (line % 64);
      if (parts == 1)
        marks[line / 64] |= bit;
      else
        std::atomic_ref<std::uint64_t>(marks[line / 64]).fetch_or(bit, std::memory_order_relaxed);
    }
  });
  std::vector<std::uint32_t> before(words);  // marked lines in the words before
  std::uint32_t seen = 0;
  for (std::size_t w = 0; w < words; ++w) {
    before[w] = seen;
    seen += static_cast<std::uint32_t>(std::popcount(marks[w]));
  }
  // What order already held stays in front, in the first base places.
  order.resize(base + keys.size());
  run_parts(parts, [&](std::size_t part) {
    for (std::size_t k = from(part); k < from(part + 1); ++k) {
      const std::uint64_t key = keys[k];
      const std::uint64_t line = key >> number_bits;
      const std::uint64_t below = marks[line / 64] & ((std::uint64_t{1} << (line % 64)) - 1);
      order[base + before[line / 64] + static_cast<std::size_t>(std::popcount(below))] =
          static_cast<std::uint32_t>(key & number_mask);
    }
  });
}

void put_in_first_order(FirstKeys& firsts, std::vector<std::uint32_t>& order) {
  Keys& keys = firsts.keys;
  // These go first: being all ones, they would be read as a line far beyond the marks.
  keys.erase(std::remove(keys.begin(), keys.end(), FirstKeys::kNotListed), keys.end());
  put_in_first_order(keys, firsts.line_bits, firsts.number_bits, firsts.all_lines, order,
                     firsts.threads);
}

}  // namespace quon::detail
