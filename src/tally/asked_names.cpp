#include "tally/asked_names.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"

namespace quon::detail {
namespace {

// The first eight bytes of s (fewer, zero-padded, for a shorter s) with a-z in capitals, as one
// word.
std::uint64_t head_in_capitals(std::string_view s) {
  std::uint64_t w = 0;
  if (s.size() >= 8) {
    std::memcpy(&w, s.data(), 8);
  } else {
    for (std::size_t k = 0; k < s.size(); ++k)
      w |= std::uint64_t{static_cast<unsigned char>(s[k])} << (8 * k);
  }
  const std::uint64_t x = w & 0x7f7f7f7f7f7f7f7full;
  const std::uint64_t small =
      (x + 0x1f1f1f1f1f1f1f1full) & ~(x + 0x0505050505050505ull) & ~w & 0x8080808080808080ull;
  return w - (small >> 2);  // 80 >> 2 is the 20 between a letter and its capital
}

}  // namespace

// Eight bytes at a time, each taken below 80 first so that no sum carries into the next.
bool has_lower_case(std::string_view s) {
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    const std::uint64_t x = w & kLow;
    const std::uint64_t from_a = x + 0x1f1f1f1f1f1f1f1full;  // high bit: at least 'a'
    const std::uint64_t past_z = x + 0x0505050505050505ull;  // high bit: past 'z'
    if (from_a & ~past_z & ~w & kHigh) return true;
  }
  for (; at < s.size(); ++at) {
    if (s[at] >= 'a' && s[at] <= 'z') return true;
  }
  return false;
}

std::size_t CapitalsFilter::slot(std::string_view name) {
  const std::uint64_t h =
      (head_in_capitals(name) ^ (name.size() * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(h >> (64 - kBits));
}

std::string_view in_capitals(std::string_view s, std::string& buf) {
  if (!has_lower_case(s)) return s;
  buf.assign(s);
  return upcase_in_place(buf);
}

}  // namespace quon::detail
