#pragma once
// The log cut into ranges that threads read at once, and the reading of one range: its lines
// handed one by one to a worker's LineTally (a line longer than a block gathered by LongLine),
// to be counted, or taken back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tally/line_tally.h"
#include "tally/log_line.h"
#include "tally/shared_table.h"
#include "tally/tally.h"
#include "text/dos_text.h"

namespace quon::detail {

// Where the ranges begin. Range k begins at the first line start at or after its cut (cut())
// when one comes within kStartSearch of it; a range that has none is read by the range before (a
// line of megabytes, a tail of 00 bytes that a crash left runs through it): the ranges only get
// fewer, and finding every start reads at most that much a range, whatever the lines. Of several
// logs read as one, each has its ranges; a line's place counts the ranges of the logs before its
// own (first_place: the place of this log's first range).
class Ranges {
 public:
  static constexpr std::uint64_t kNoStart = ~std::uint64_t{0};
  static constexpr std::uint64_t kStartSearch = 256u << 10;

  // How the log is cut: into even shares (as many ranges as threads), or into ranges that grow
  // shorter through it (many more ranges than threads, taken in order).
  enum class Cuts : std::uint8_t { even, shorter };
  // size: the bytes the scan reads of source, 0 where none is known.
  Ranges(ByteSource& source, std::uint64_t size, std::size_t count, std::size_t first_place = 0,
         Cuts cuts = Cuts::even);
  ByteSource& source() const { return *source_; }
  std::size_t count() const { return starts_.size(); }
  // The range number of range k in the places of lines.
  std::uint64_t place(std::size_t k) const { return first_place_ + k; }
  // Looks for the start of range k (k > 0) in the source; buf: size bytes to read into.
  void find_start(std::size_t k, char* buf, std::size_t size);
  bool has_start(std::size_t k) const { return starts_[k] != kNoStart; }
  std::uint64_t start(std::size_t k) const { return starts_[k]; }
  // Where range k ends: the start of the next range that has one, else the end of the bytes the
  // scan reads (negative where their size is not known). Once every start is found.
  std::int64_t end(std::size_t k) const;

 private:
  // Cuts::shorter: the ranges grow shorter through the log, from twice the size of an even share
  // to a share of it: range j of c takes 2c - 1 - 2j parts of c^2. The threads take them in order,
  // and the last ones, those a thread still reads while the others are done (the newest lines of
  // a log in date order, which cost the most), are short.
  std::uint64_t cut(std::size_t k) const {
    __extension__ typedef unsigned __int128 Wide;
    const Wide c = count();
    if (cuts_ == Cuts::even) return static_cast<std::uint64_t>(Wide{size_} * k / c);
    return static_cast<std::uint64_t>(Wide{size_} * k * (2 * c - k) / (c * c));
  }
  ByteSource* source_;
  std::uint64_t size_;
  std::size_t first_place_;
  Cuts cuts_;
  std::vector<std::uint64_t> starts_;
};

// How the reading of a range went.
struct RangeOutcome {
  std::uint64_t lines = 0;   // lines taken through the tally
  std::uint64_t digest = 0;  // of the lines counted among them (LineTally::digest)
  bool digested = true;      // false: the range cannot be taken back, and has no digest
  LineCounts counts;         // of the lines taken through the tally, numbered in the range
  bool ended = false;        // a line that does not begin with "(" or the end mark stopped the scan
  bool ended_by_line = false;  // by a line that does not begin with "("
  // Then: where the reader had read to, and the line ends read past that line (see
  // ScanResult::stop_read_to); none when the reader met the end mark, and so read to no place
  // that the bytes show.
  bool stop_found_back = false;
  std::uint64_t stop_read_to = 0;
  std::uint64_t stop_line_ends_after = 0;
  int read_error = 0;
  bool out_of_memory = false;
  bool stopped() const { return ended || read_error != 0 || out_of_memory; }
};

// What one thread scans with, kept from one range to the next; on cache lines of its own, as
// its reader's place changes with every line.
struct alignas(64) Worker {
  Worker(ByteSource& source, const ScanOptions& options, const ScanRules& rules,
         SharedTable& table);
  static constexpr std::size_t kSearch = 64u << 10;
  LineReader reader;
  LineTally tally;
  // The lines of blocks in place are walked with these vectors (line_pass.h), those older than
  // the earliest limit passed over where it is a key of eight bytes: earliest, its word.
  Vectors vectors;  // none: every line through the reader
  std::uint64_t earliest = 0;
  LongLine long_line;
  std::unique_ptr<char[]> search;  // where range starts are looked for, then freed
};

// While a thread counts, what the table's index replaced is kept for it.
class Inside {
 public:
  Inside(SharedTable& table, Worker& w) : table_(table), maker_(w.tally.maker()) {
    table_.enter(maker_);
  }
  ~Inside() { table_.leave(maker_); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  SharedTable& table_;
  SharedTable::Maker& maker_;
};

// Counts the lines of range number `range`, of ranges, into the table, and tells how it went.
// digest false: the range cannot be taken back (every range before it was read, and none
// stopped the scan), and its lines need no digest.
void count_range(Worker& w, const Ranges& ranges, std::size_t range, RangeOutcome& outcome,
                 bool digest = true);
// Takes back the counts of the first `lines` lines of range, counted before: outcome then holds
// the lines read again and their digest.
void take_back_range(Worker& w, const Ranges& ranges, std::size_t range, std::uint64_t lines,
                     RangeOutcome& outcome);

}  // namespace quon::detail
