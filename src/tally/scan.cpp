#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "tally/line_tally.h"
#include "tally/shared_table.h"
#include "tally/tally.h"

namespace quon {
namespace {

struct RangeOutcome {
  std::uint64_t lines = 0;  // lines taken through the tally
  bool ended = false;       // a line that does not begin with "(" or the end mark stopped the scan
  int read_error = 0;
  bool out_of_memory = false;
  bool stopped() const { return ended || read_error != 0 || out_of_memory; }
};

// What one thread scans with, kept from one range to the next; on cache lines of its own, as
// its reader's place changes with every line.
struct alignas(64) Worker {
  Worker(ByteSource& source, std::size_t block, const ScanRules& rules, SharedTable& table)
      : reader(source, 0, -1, block, LineReader::Mode::pieces),
        tally(rules, table),
        long_line(tally.longest_user()) {}
  LineReader reader;
  LineTally tally;
  LongLine long_line;
};

// While a thread counts, the table's index cannot grow.
class Inside {
 public:
  explicit Inside(SharedTable& table) : table_(table) { table_.enter(); }
  ~Inside() { table_.leave(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  SharedTable& table_;
};

// Tallies the lines of range number `range`, from start up to end (to the end of the source when
// end is negative), into outcome as it goes. With undo_lines, takes back the counts of that
// many lines, counted before, instead.
constexpr std::uint64_t kCount = ~std::uint64_t{0};
void scan_range(Worker& w, SharedTable& table, std::uint64_t range, std::uint64_t start,
                std::int64_t end, RangeOutcome& outcome, std::uint64_t undo_lines = kCount) {
  // The count of lines is kept here and written out on every way out: the outcomes of ranges
  // scanned at once lie side by side.
  struct Lines {
    std::uint64_t n = 0;
    std::uint64_t& out;
    const LineTally& tally;
    ~Lines() { out = tally.first_unfinished(n); }
  } lines{0, outcome.lines, w.tally};
  w.tally.forget_lines();
  w.reader.restart(start, end);
  bool in_long_line = false;
  std::string_view piece;
  bool line_ends = false;
  while (w.reader.next_piece(piece, line_ends)) {
    if (!in_long_line && !line_ends && !piece.empty()) {
      // A line longer than a block: one that does not begin with "(" ends the scan at once.
      if (piece[0] != '(') {
        w.tally.finish_lines();
        outcome.ended = true;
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
    if (undo_lines != kCount) {
      if (lines.n == undo_lines) return;
      w.tally.uncount_line(line);
    } else {
      if (table.growth_waiting()) {
        w.tally.finish_lines();
        table.leave();
        table.enter();
      }
      if (!w.tally.count_line(line, line_place(range, lines.n))) {
        w.tally.finish_lines();
        outcome.ended = true;
        return;
      }
    }
    ++lines.n;
  }
  w.tally.finish_lines();
  outcome.read_error = w.reader.error();
  outcome.ended = w.reader.met_end_mark();
}

// The first line start at or after pos.
std::uint64_t line_start_from(ByteSource& source, std::uint64_t pos, std::uint64_t size) {
  if (pos == 0) return 0;
  char buf[64 * 1024];
  std::uint64_t at = pos - 1;
  while (at < size) {
    const ssize_t got = source.read_at(buf, sizeof buf, at);
    if (got <= 0) break;
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(got));
    if (lf) return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buf) + 1;
    at += static_cast<std::uint64_t>(got);
  }
  return size;
}

}  // namespace

void scan_short_of_memory(ScanShortage shortage, std::int64_t entry_count) {
  const int count = static_cast<int>(entry_count);
  switch (shortage) {
    case ScanShortage::table:
      fatal_exit("Not enough memory, short of :%d bytes,down1,count:%d,p:%p", 15, count,
                 static_cast<void*>(nullptr));
    case ScanShortage::growth:
      fatal_exit("Not enough memory, short of :4 bytes,down2,count:%d ", count);
    case ScanShortage::entry:
      break;
  }
  fatal_exit("Not enough memory, short of :%d bytes,down3 %d", 15, count);
}

ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options) {
  ScanResult result;
  try {
    result.table.reserve(256);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table, 0);
  }

  // Cut the log at line starts; a fresh decoder is right at every line start. A log grows in
  // date order, so its newest part holds most of the counted lines: many small ranges, handed
  // out in order, keep every thread busy to the end.
  std::vector<std::uint64_t> bounds{0};
  const std::int64_t size = source.seekable_size();
  const unsigned threads = std::max(options.threads, 1u);
  if (size > 0) {
    const std::uint64_t usize = static_cast<std::uint64_t>(size);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(
        usize / std::max<std::uint64_t>(options.min_range, 1), 1, threads * 8ull);
    for (std::uint64_t k = 1; k < wanted; ++k) {
      const std::uint64_t at = line_start_from(source, usize * k / wanted, usize);
      if (at > bounds.back() && at < usize) bounds.push_back(at);
    }
  }
  const std::size_t ranges = bounds.size();
  const std::size_t wanted_threads = std::min<std::size_t>(threads, ranges);
  const auto range_end = [&](std::size_t k) {
    return k + 1 < ranges ? static_cast<std::int64_t>(bounds[k + 1]) : std::int64_t{-1};
  };

  std::unique_ptr<SharedTable> table;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<RangeOutcome> outcomes;
  try {
    table = std::make_unique<SharedTable>(wanted_threads > 1);
    for (std::size_t t = 0; t < wanted_threads; ++t)
      workers.push_back(std::make_unique<Worker>(source, options.block, rules, *table));
    outcomes.resize(ranges);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table, 0);
  }

  // The threads take ranges in order; none is begun after one that stopped the scan.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop{ranges};
  const auto work = [&](Worker& w) {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= ranges || k > stop.load()) return;
      RangeOutcome& outcome = outcomes[k];
      {
        // The counts go to the table inside too: the list of chunks may move outside.
        const Inside inside(*table);
        try {
          scan_range(w, *table, k, bounds[k], range_end(k), outcome);
        } catch (const std::bad_alloc&) {
          outcome.out_of_memory = true;
        }
        w.tally.send_counts();
      }
      if (outcome.stopped()) {
        std::size_t seen = stop.load();
        while (k < seen && !stop.compare_exchange_weak(seen, k)) {
        }
      }
    }
  };
  {
    std::vector<std::thread> running;
    if (workers.size() > 1) {
      try {
        for (const auto& w : workers) running.emplace_back(work, std::ref(*w));
      } catch (const std::exception&) {
        // No more threads to be had (memory, limits): those started do the work.
      }
    }
    if (running.empty()) work(*workers[0]);
    for (std::thread& thread : running) thread.join();
  }

  // The first range that stopped the scan is the last that counts.
  std::size_t last = ranges - 1;
  for (std::size_t k = 0; k < ranges; ++k) {
    if (outcomes[k].stopped()) {
      last = k;
      break;
    }
  }
  const RangeOutcome& end = outcomes[last];
  if (end.out_of_memory)
    scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(table->size()));
  if (end.read_error != 0) {
    result.status = ReadStatus::failed;
    result.error = end.read_error;
    return result;
  }
  // The ranges after it were counted by threads that did not know yet: take their counts back.
  for (std::size_t k = last + 1; k < ranges; ++k) {
    if (outcomes[k].lines == 0) continue;
    RangeOutcome undone;
    try {
      const Inside inside(*table);
      scan_range(*workers[0], *table, k, bounds[k], range_end(k), undone, outcomes[k].lines);
    } catch (const std::bad_alloc&) {
      scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(table->size()));
    }
    if (undone.lines != outcomes[k].lines) {
      // The log could not be read again as it was read the first time.
      result.status = ReadStatus::failed;
      result.error = undone.read_error != 0 ? undone.read_error : EIO;
      return result;
    }
  }
  try {
    std::vector<std::uint64_t> lines_before{0};
    for (std::size_t k = 0; k <= last; ++k)
      lines_before.push_back(lines_before.back() + outcomes[k].lines);
    table->collect(result.table, lines_before);
    for (const auto& w : workers) result.table.keep_names(w->tally.names());
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::growth, static_cast<std::int64_t>(result.table.size()));
  }
  return result;
}

}  // namespace quon
