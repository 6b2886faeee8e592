#include "tally/ranges.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tally/line_pass.h"

namespace quon::detail {
namespace {

// The first line start in [from, to): the byte after the first LF of [from - 1, to - 1), or
// kNoStart. No byte at or past to - 1 is read. A read error leaves the range without a start: the
// range before it meets the error itself.
std::uint64_t line_start_within(ByteSource& source, std::uint64_t from, std::uint64_t to, char* buf,
                                std::size_t size) {
  for (std::uint64_t at = from - 1; at + 1 < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, to - 1 - at));
    const ssize_t got = source.read_at(buf, want, at);
    if (got <= 0) break;
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(got));
    if (lf) return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buf) + 1;
    at += static_cast<std::uint64_t>(got);
  }
  return Ranges::kNoStart;
}

// The reader's place when a line has ended the scan.
void note_stop(const LineReader& reader, RangeOutcome& outcome) {
  outcome.ended = outcome.ended_by_line = true;
  outcome.stop_found_back = !reader.met_end_mark();
  outcome.stop_read_to = reader.read_to();
  outcome.stop_line_ends_after = reader.unread_line_ends();
}

// Hands each line of range k to on_line(line, number, commas, at_line) until it returns false,
// gathering a line longer than a block first; a long line that does not begin with "(" ends the
// walk at once, as on_line() would. The reader is told of the lines walked in place only where a
// line ends the walk, and at the end of a block: on_line() calls at_line() before it asks the
// reader where the line lies. Keeps the count of lines in outcome on every way out: the outcomes
// of ranges read at once lie side by side.
template <typename OnLine>
void walk_range(Worker& w, const Ranges& ranges, std::size_t k, RangeOutcome& outcome,
                OnLine&& on_line) {
  struct Lines {
    std::uint64_t n = 0;
    RangeOutcome& out;
    const LineTally& tally;
    ~Lines() {
      out.lines = tally.first_unfinished(n);
      out.digest = tally.digest();
      out.counts = tally.counts_of(out.lines);
    }
  } lines{0, outcome, w.tally};
  w.tally.forget_lines();
  w.reader.restart(ranges.source(), ranges.start(k), ranges.end(k));
  bool in_long_line = false;
  std::string_view piece;
  bool line_ends = false;
  constexpr std::uint64_t kManyLines = 256;
  constexpr unsigned kLookAgain = 32;
  unsigned unlooked = 0;  // blocks still to walk without looking for old lines
  for (;;) {
    // Between blocks, and between pieces of a block not in place, the thread holds no slot of
    // the index: what it replaced may go.
    w.tally.refresh();
    // The lines of a block in place are walked a window at a time (line_pass.h): the old ones
    // passed over, the others handed on with their commas, the reader told of each as it would
    // have handed it out.
    if (w.vectors != Vectors::none && !in_long_line) {
      const std::string_view rest = w.reader.plain_rest();
      if (rest.size() >= kLineWindow) {
        const std::uint64_t base = lines.n;
        std::size_t skipped = 0;
        bool stopped = false;
        // on_line is copied in, so that what it holds is the walk's own, not behind a reference.
        auto sink = [&, base, on_line = on_line ](std::string_view line, std::uint64_t commas,
                                                  std::uint64_t before, std::size_t end)
            __attribute__((always_inline)) {
          const auto at_line = [&] {
            lines.n = base + before;
            w.reader.skip_plain(end - skipped);
            skipped = end;
          };
          if (on_line(line, base + before, commas, at_line)) return true;
          at_line();
          stopped = true;
          return false;
        };
        // Where a block's lines were many and none old (the newest part of a log, a log of
        // recent lines), the next blocks' lines are not looked at as old ones, but for one block
        // in kLookAgain.
        const bool look = unlooked == 0;
        if (!look) --unlooked;
        const PassedLines passed =
            pass_lines(rest.data(), rest.size(), w.earliest, w.vectors, sink, look);
        if (look && passed.lines >= kManyLines && passed.old == 0) unlooked = kLookAgain - 1;
        lines.n = base + passed.lines;
        w.reader.skip_plain(passed.bytes - skipped);
        if (stopped) {
          w.tally.finish_lines();
          return;
        }
      }
    }
    if (!w.reader.next_piece(piece, line_ends)) break;
    if (!in_long_line && !line_ends && !piece.empty()) {
      if (piece[0] != '(') {
        w.tally.finish_lines();
        note_stop(w.reader, outcome);
        return;
      }
      in_long_line = true;
      w.long_line.clear();
    }
    std::string_view line = piece;
    if (in_long_line) {
      w.long_line.add(piece);
      if (!line_ends) continue;
      in_long_line = false;
      line = w.long_line.line();
    }
    if (!on_line(line, lines.n, LogFields::kCommasUnknown, [] {})) {
      w.tally.finish_lines();
      return;
    }
    ++lines.n;
  }
  w.tally.finish_lines();
  outcome.read_error = w.reader.error();
  outcome.ended = w.reader.met_end_mark();
}

}  // namespace

Ranges::Ranges(ByteSource& source, std::uint64_t size, std::size_t count, std::size_t first_place,
               Cuts cuts)
    : source_(&source),
      size_(size),
      first_place_(first_place),
      cuts_(cuts),
      starts_(count, kNoStart) {
  starts_[0] = 0;
}

void Ranges::find_start(std::size_t k, char* buf, std::size_t size) {
  starts_[k] =
      line_start_within(*source_, cut(k), std::min(cut(k + 1), cut(k) + kStartSearch), buf, size);
}

std::int64_t Ranges::end(std::size_t k) const {
  for (std::size_t j = k + 1; j < count(); ++j) {
    if (has_start(j)) return static_cast<std::int64_t>(starts_[j]);
  }
  return size_ > 0 ? static_cast<std::int64_t>(size_) : -1;
}

Worker::Worker(ByteSource& source, const ScanOptions& options, const ScanRules& rules,
               SharedTable& table)
    : reader(source, 0, -1, options.block, LineReader::Mode::pieces),
      tally(rules, table),
      vectors(options.vectors),
      long_line(tally.longest_user()),
      search(std::make_unique<char[]>(kSearch)) {
  if (rules.limits.earliest_limit.size() == 8)
    earliest = key_word(rules.limits.earliest_limit.data());
}

void count_range(Worker& w, const Ranges& ranges, std::size_t range, RangeOutcome& outcome,
                 bool digest) {
  w.tally.digest_lines(digest);
  outcome.digested = digest;
  // Inlined into the walk over a block's lines, as the count of a line is into it.
  walk_range(
      w, ranges, range, outcome,
      [&w, &outcome, place = ranges.place(range) ](std::string_view line, std::uint64_t n,
                                                   std::uint64_t commas, auto&& at_line)
          __attribute__((always_inline)) {
            if (w.tally.count_line(line, line_place(place, n), commas)) return true;
            at_line();
            note_stop(w.reader, outcome);
            return false;
          });
}

void take_back_range(Worker& w, const Ranges& ranges, std::size_t range, std::uint64_t lines,
                     RangeOutcome& outcome) {
  w.tally.digest_lines(true);
  walk_range(w, ranges, range, outcome,
             [&](std::string_view line, std::uint64_t n, std::uint64_t commas, auto&&) {
               if (n == lines) return false;
               w.tally.uncount_line(line, commas);
               return true;
             });
}

}  // namespace quon::detail
