#pragma once
// Where a line stands in the log, in an order that every thread agrees on: its range, then its
// line number within the range. A range holds fewer than 2^40 lines (a line is at least one
// byte, and no range is a terabyte), and there are far fewer than 2^24 ranges.

#include <cstdint>

namespace quon {

using LinePlace = std::uint64_t;
inline constexpr unsigned kLineBits = 40;
inline constexpr LinePlace kNeverCounted = ~LinePlace{0};

inline LinePlace line_place(std::uint64_t range, std::uint64_t line) {
  return range << kLineBits | line;
}
inline std::uint64_t range_of(LinePlace place) {
  return place >> kLineBits;
}
inline std::uint64_t line_of(LinePlace place) {
  return place & ((LinePlace{1} << kLineBits) - 1);
}

}  // namespace quon
