#pragma once
// The lines a check reads, as the scan reads them: whole, or for a line longer than a block, the
// bytes that decide it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/log_line.h"
#include "tally/tally.h"
#include "text/dos_text.h"

namespace quon::detail {

// The lines of a log handed out whole, or, for a line longer than a block, gathered into the
// bytes that decide it (as the scan gathers them); stops at a line that does not begin with "(".
class ReportLines {
 public:
  ReportLines(ByteSource& source, std::size_t longest_user)
      : reader_(source, 0, 0, LineReader::kBlock, LineReader::Mode::pieces),
        long_line_(longest_user) {}
  // Reads [start, end) afresh, keeping the buffers.
  void restart(std::uint64_t start, std::int64_t end) { reader_.restart(start, end); }
  // The next line and whether it ended in a line end; false at the end of the text.
  bool next(std::string_view& line, bool& ended) {
    std::string_view piece;
    bool line_ends = false;
    bool in_long_line = false;
    while (reader_.next_piece(piece, line_ends)) {
      if (!in_long_line && !line_ends && !piece.empty()) {
        if (piece[0] != '(') {
          line = piece.substr(0, LineCounts::kTextBytes);
          ended = false;
          return true;
        }
        in_long_line = true;
        long_line_.clear();
      }
      if (!in_long_line) {
        line = piece;
        ended = reader_.last_line_had_lf();
        return true;
      }
      long_line_.add(piece);
      if (line_ends) {
        line = long_line_.line();
        ended = reader_.last_line_had_lf();
        return true;
      }
    }
    return false;
  }
  bool met_end_mark() const { return reader_.met_end_mark(); }
  int error() const { return reader_.error(); }

 private:
  LineReader reader_;
  LongLine long_line_;
};

}  // namespace quon::detail
