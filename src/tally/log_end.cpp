#include "tally/log_end.h"

#include <algorithm>
#include <cstring>

namespace quon {
namespace {

// The size the source had when the scan read it; 0 where it cannot tell (a FIFO).
std::uint64_t size_of(ByteSource& source) {
  const std::int64_t size = source.full_size();
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// Where line number `line` (from 1, counted from the line start at `from`) of the source
// begins: past the LF before it. Every LF of the bytes is a line end of the text, up to the line
// that ended the scan.
std::uint64_t offset_of_line(ByteSource& source, std::uint64_t from, std::uint64_t line) {
  std::uint64_t offset = from;
  std::uint64_t seen = 1;
  char buf[64 * 1024];
  while (seen < line) {
    const ssize_t got = source.read_at(buf, sizeof buf, offset);
    if (got <= 0) break;
    const char* p = buf;
    const char* const end = buf + got;
    while (seen < line) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (lf == nullptr) break;
      p = static_cast<const char*>(lf) + 1;
      ++seen;
    }
    offset += static_cast<std::uint64_t>(seen < line ? got : p - buf);
  }
  return offset;
}

// Where the line that ended the scan begins, read back from where the scan's reader was: past
// the line ends read after that line, and its own, the next line end back is the one before it
// (or its range begins there). Reads a block or two, however long the log.
bool stop_line_start_back(ByteSource& source, const ScanResult& scan, std::uint64_t& start) {
  const std::uint64_t floor = scan.stop_search_from;
  std::uint64_t at = scan.stop_read_to;
  std::uint64_t skip = scan.stop_line_ends_after;
  char buf[64 * 1024];
  if (skip > 0) {
    ++skip;  // more lines were read after it: it has its own line end
  } else if (at > floor) {
    char last = 0;
    if (source.read_at(&last, 1, at - 1) != 1) return false;
    if (last == '\n') skip = 1;
  }
  while (at > floor) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, at - floor));
    const ssize_t got = source.read_at(buf, n, at - n);
    if (got != static_cast<ssize_t>(n)) return false;
    for (std::size_t i = n; i-- > 0;) {
      if (buf[i] != '\n') continue;
      if (skip == 0) {
        start = at - n + i + 1;
        return true;
      }
      --skip;
    }
    at -= n;
  }
  start = floor;
  return skip == 0;
}

}  // namespace

std::uint64_t bytes_from_stop(ByteSource& source, const ScanResult& scan) {
  if (scan.stop_line == 0 || !source.can_read_again()) return 0;
  std::uint64_t start = 0;
  if (!scan.stop_found_back || !stop_line_start_back(source, scan, start))
    start = offset_of_line(source, scan.stop_search_from, scan.stop_line_from_there);
  const std::uint64_t size = size_of(source);
  return size > start ? size - start : 0;
}

bool end_mark_at(ByteSource& source, std::uint64_t& offset, std::uint64_t& after) {
  if (!source.can_read_again()) return false;
  const std::uint64_t size = size_of(source);
  char buf[64 * 1024];
  bool after_cr = false;
  for (std::uint64_t at = 0;;) {
    const ssize_t got = source.read_at(buf, sizeof buf, at);
    if (got <= 0) return false;
    for (ssize_t k = 0; k < got; ++k) {
      const char c = buf[k];
      if (!after_cr && c == '\x1a') {
        offset = at + static_cast<std::uint64_t>(k);
        after = size > offset + 1 ? size - offset - 1 : 0;
        return true;
      }
      after_cr = !after_cr && c == '\r';
    }
    at += static_cast<std::uint64_t>(got);
  }
}

}  // namespace quon
