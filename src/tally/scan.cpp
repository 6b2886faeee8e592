#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "tally/line_tally.h"
#include "tally/shared_table.h"
#include "tally/tally.h"

namespace quon {
namespace {

struct RangeOutcome {
  std::uint64_t lines = 0;   // lines taken through the tally
  std::uint64_t digest = 0;  // of the lines counted among them (LineTally::digest)
  bool ended = false;        // a line that does not begin with "(" or the end mark stopped the scan
  int read_error = 0;
  bool out_of_memory = false;
  bool stopped() const { return ended || read_error != 0 || out_of_memory; }
};

// A range that holds no line start: a long line runs through it, and the range before reads it.
constexpr std::uint64_t kNoStart = ~std::uint64_t{0};
// How far past its cut a range's start is looked for. A range whose first line start lies
// further (a line of megabytes, a tail of 00 bytes that a crash left) has none, and the range
// before reads on through it: the ranges only get fewer, and finding every start reads at most
// this much a range, whatever the lines.
constexpr std::uint64_t kStartSearch = 256u << 10;

// What one thread scans with, kept from one range to the next; on cache lines of its own, as
// its reader's place changes with every line.
struct alignas(64) Worker {
  Worker(ByteSource& source, std::size_t block, const ScanRules& rules, SharedTable& table)
      : reader(source, 0, -1, block, LineReader::Mode::pieces),
        tally(rules, table),
        long_line(tally.longest_user()),
        search(std::make_unique<char[]>(kSearch)) {}
  static constexpr std::size_t kSearch = 64u << 10;
  LineReader reader;
  LineTally tally;
  LongLine long_line;
  std::unique_ptr<char[]> search;  // where range starts are looked for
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
    RangeOutcome& out;
    const LineTally& tally;
    ~Lines() {
      out.lines = tally.first_unfinished(n);
      out.digest = tally.digest();
    }
  } lines{0, outcome, w.tally};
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
  return kNoStart;
}

// A scan thread needs little stack: what it does not take of the address space is left for the
// table.
class ScanThread {
 public:
  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() { join(); }

  // False when the system gives no thread.
  bool start(std::function<void()> body) {
    body_ = std::move(body);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStack);
    running_ = pthread_create(&thread_, &attr, &ScanThread::run, this) == 0;
    pthread_attr_destroy(&attr);
    return running_;
  }
  void join() {
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
  }

 private:
  static constexpr std::size_t kStack = 1u << 20;
  static void* run(void* self) {
    static_cast<ScanThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  bool running_ = false;
};

// How a scan on threads went, besides its result.
struct Attempt {
  bool out_of_memory = false;  // a thread ran short of memory: the table is not made
  std::size_t entries = 0;     // entries made by then
  std::size_t threads = 0;     // threads that scanned
};

// One scan of the log on the threads given.
ScanResult scan_with_threads(ByteSource& source, const ScanRules& rules, const ScanOptions& options,
                             Attempt& attempt) {
  attempt = Attempt{};
  ScanResult result;
  try {
    result.table.reserve(256);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table, 0);
  }

  // The log is read up to the size it had when it was opened: a board that appends to it
  // meanwhile adds nothing that one read saw and another did not. A log grows in date order, so
  // its newest part holds most of the counted lines: many small ranges, handed out in order,
  // keep every thread busy to the end. Range k begins at the first line start at or after
  // `size * k / ranges` (when one comes soon enough after it); a fresh decoder is right at every
  // line start.
  const std::int64_t size = source.seekable_size();
  const std::uint64_t usize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  const std::int64_t log_end = size > 0 ? size : -1;  // a size of 0 may mean none is known
  const unsigned threads = std::max(options.threads, 1u);
  const std::size_t ranges = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      usize / std::max<std::uint64_t>(options.min_range, 1), 1, threads * 8ull));
  std::vector<std::uint64_t> starts(ranges, kNoStart);
  starts[0] = 0;
  const auto cut = [&](std::size_t k) { return usize * k / ranges; };
  const auto range_end = [&](std::size_t k) {
    for (std::size_t j = k + 1; j < ranges; ++j) {
      if (starts[j] != kNoStart) return static_cast<std::int64_t>(starts[j]);
    }
    return log_end;
  };

  std::unique_ptr<SharedTable> table;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<RangeOutcome> outcomes;
  try {
    table = std::make_unique<SharedTable>(std::min<std::size_t>(threads, ranges) > 1);
    workers.push_back(std::make_unique<Worker>(source, options.block, rules, *table));
    outcomes.resize(ranges);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table, 0);
  }
  // A thread whose memory cannot be had is not started: the others do its share.
  try {
    while (workers.size() < std::min<std::size_t>(threads, ranges))
      workers.push_back(std::make_unique<Worker>(source, options.block, rules, *table));
  } catch (const std::bad_alloc&) {
  }

  // First every thread looks for range starts, each within its own range; then the threads take
  // ranges in order, and none is begun after one that stopped the scan.
  std::atomic<std::size_t> next_start{1};
  std::atomic<std::size_t> starts_found{1};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop{ranges};
  const auto work = [&](Worker& w) {
    for (std::size_t k; (k = next_start.fetch_add(1)) < ranges;) {
      starts[k] = line_start_within(source, cut(k), std::min(cut(k + 1), cut(k) + kStartSearch),
                                    w.search.get(), Worker::kSearch);
      if (starts_found.fetch_add(1) + 1 == ranges) starts_found.notify_all();
    }
    for (std::size_t found; (found = starts_found.load()) < ranges;) starts_found.wait(found);
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= ranges || k > stop.load()) return;
      if (starts[k] == kNoStart) continue;
      RangeOutcome& outcome = outcomes[k];
      {
        // The counts go to the table inside too: the list of chunks may move outside.
        const Inside inside(*table);
        try {
          scan_range(w, *table, k, starts[k], range_end(k), outcome);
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
    std::vector<std::unique_ptr<ScanThread>> running;
    if (workers.size() > 1) {
      try {
        for (const auto& w : workers) {
          running.push_back(std::make_unique<ScanThread>());
          if (!running.back()->start([&work, &w] { work(*w); })) {
            // No more threads to be had (memory, limits): those started do the work.
            running.pop_back();
            break;
          }
        }
      } catch (const std::bad_alloc&) {
      }
    }
    attempt.threads = std::max<std::size_t>(running.size(), 1);
    if (running.empty()) work(*workers[0]);
    for (const auto& thread : running) thread->join();
  }

  // The first range that stopped the scan is the last that counts.
  std::size_t last = ranges - 1;
  for (std::size_t k = 0; k < ranges; ++k) {
    if (outcomes[k].stopped()) {
      last = k;
      break;
    }
  }
  if (outcomes[last].out_of_memory) {
    attempt.out_of_memory = true;
    attempt.entries = table->size();
    return result;
  }
  if (outcomes[last].read_error != 0) {
    result.status = ReadStatus::failed;
    result.error = outcomes[last].read_error;
    return result;
  }
  // The ranges after it were counted by threads that did not know yet: their counts are taken
  // back by reading the same bytes again, up to the same line. Only a log changed in place reads
  // otherwise the second time: the lines taken back are then not those counted, and the log
  // cannot be read as it was.
  for (std::size_t k = last + 1; k < ranges; ++k) {
    if (outcomes[k].lines == 0) continue;
    RangeOutcome undone;
    try {
      const Inside inside(*table);
      scan_range(*workers[0], *table, k, starts[k], range_end(k), undone, outcomes[k].lines);
    } catch (const std::bad_alloc&) {
      scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(table->size()));
    }
    if (undone.lines != outcomes[k].lines || undone.digest != outcomes[k].digest) {
      result.status = ReadStatus::failed;
      result.error = undone.read_error;
      result.changed = undone.read_error == 0;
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
    scan_short_of_memory(ScanShortage::growth, static_cast<std::int64_t>(table->size()));
  }
  return result;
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
  Attempt attempt;
  ScanResult result = scan_with_threads(source, rules, options, attempt);
  if (!attempt.out_of_memory) return result;
  // The threads took memory that one thread does not need (their stacks, buffers and caches):
  // with all of it given back, one thread scans again, and makes the same table.
  if (attempt.threads > 1) {
    result = ScanResult{};
    ScanOptions one = options;
    one.threads = 1;
    result = scan_with_threads(source, rules, one, attempt);
    if (!attempt.out_of_memory) return result;
  }
  scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(attempt.entries));
}

}  // namespace quon
