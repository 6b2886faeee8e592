#pragma once
// Lines that their date leaves out, passed over in bulk. Most lines of a long log are older than
// the earliest limit; each is told by one look at its first 64 bytes (where it ends and where its
// first commas stand, found at once with the widest vectors the processor has), its date read as
// one number. A line passed over here is one that judge_line() finds old; any other line is left
// to the whole road.

#include <cstddef>
#include <cstdint>

#include "text/plain_block.h"

namespace quon::detail {

struct OldLines {
  std::uint64_t lines = 0;  // lines passed over
  std::size_t bytes = 0;    // their bytes, line ends included
  // Whether the line after them was found whole; then its length without its line end, and with.
  bool found = false;
  std::size_t line = 0;
  std::size_t with_end = 0;
};

// data[0, n): whole lines in place (a CR only right before an LF, no 1A), the first at data.
// earliest: the key word of an earliest limit of eight bytes. Lines are passed over from data
// on, up to the first that is not old, or one whose 64 bytes run past n. Vectors::none passes
// none.
OldLines pass_old_lines(const char* data, std::size_t n, std::uint64_t earliest, Vectors vectors);

}  // namespace quon::detail
