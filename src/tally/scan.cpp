#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "tally/line_tally.h"
#include "tally/merge.h"
#include "tally/name_index.h"
#include "tally/tally.h"

namespace quon {
namespace {

struct RangeOutcome {
  bool ended = false;  // a line that does not begin with "(" or the end mark stopped the scan
  int read_error = 0;
  bool out_of_memory = false;
};

// Tallies the lines from start up to end (or to the end of the source when end is negative).
RangeOutcome scan_range(ByteSource& source, std::uint64_t start, std::int64_t end,
                        std::size_t block, LineTally& tally) {
  RangeOutcome outcome;
  LineReader reader(source, start, end, block, LineReader::Mode::pieces);
  LongLine long_line(tally.longest_user());
  bool in_long_line = false;
  std::string_view piece;
  bool line_ends = false;
  while (reader.next_piece(piece, line_ends)) {
    if (!in_long_line && !line_ends && !piece.empty()) {
      // A line longer than a block: one that does not begin with "(" ends the scan at once.
      if (piece[0] != '(') {
        outcome.ended = true;
        return outcome;
      }
      in_long_line = true;
      long_line.clear();
    }
    std::string_view line = piece;
    if (in_long_line) {
      long_line.add(piece);
      if (!line_ends) continue;
      in_long_line = false;
      line = long_line.line();
    }
    if (!tally.count_line(line)) {
      outcome.ended = true;
      return outcome;
    }
  }
  outcome.read_error = reader.error();
  outcome.ended = reader.met_end_mark();
  return outcome;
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
  if (size > 0 && threads > 1) {
    const std::uint64_t usize = static_cast<std::uint64_t>(size);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(
        usize / std::max<std::uint64_t>(options.min_range, 1), 1, threads * 8ull);
    for (std::uint64_t k = 1; k < wanted; ++k) {
      const std::uint64_t at = line_start_from(source, usize * k / wanted, usize);
      if (at > bounds.back() && at < usize) bounds.push_back(at);
    }
  }
  const std::size_t ranges = bounds.size();

  struct RangeJob {
    std::unique_ptr<LineTally> tally;
    RangeOutcome outcome;
    bool done = false;
  };
  std::vector<RangeJob> jobs(ranges);
  const auto scan_job = [&](std::size_t k) {
    const std::int64_t end = k + 1 < ranges ? static_cast<std::int64_t>(bounds[k + 1]) : -1;
    try {
      jobs[k].tally = std::make_unique<LineTally>(rules);
      jobs[k].outcome = scan_range(source, bounds[k], end, options.block, *jobs[k].tally);
    } catch (const std::bad_alloc&) {
      jobs[k].outcome.out_of_memory = true;
    }
  };

  // The threads take ranges in order, at most `window` ahead of the merge, so that only a few
  // range tallies live at once; this thread merges each range as soon as it is done.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t merged = 0;
  bool stop = false;
  const std::size_t window = static_cast<std::size_t>(threads) + 2;
  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= ranges || next < merged + window; });
      if (stop || next >= ranges) return;
      const std::size_t k = next++;
      lock.unlock();
      scan_job(k);
      lock.lock();
      jobs[k].done = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  struct Join {
    std::vector<std::thread>& workers;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Join() {
      {
        const std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& worker : workers) worker.join();
    }
  } join{workers, mutex, changed, stop};
  if (ranges > 1) {
    try {
      for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::exception&) {
      // No more threads to be had (memory, limits): those started do the work, or this one.
    }
  }

  // Past four threads the merge of one range is shared out too, while the scan goes on.
  RangeMerger merger(workers.size() >= 4 ? static_cast<unsigned>(workers.size() / 2) : 1);
  for (std::size_t k = 0; k < ranges; ++k) {
    if (workers.empty()) {
      scan_job(k);
    } else {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return jobs[k].done; });
    }
    RangeJob& job = jobs[k];
    if (job.outcome.out_of_memory)
      scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(merger.entries()));
    if (job.outcome.read_error != 0) {
      result.status = ReadStatus::failed;
      result.error = job.outcome.read_error;
      return result;
    }
    if (!merger.add(*job.tally))
      scan_short_of_memory(ScanShortage::entry, static_cast<std::int64_t>(merger.entries()));
    job.tally.reset();
    {
      const std::lock_guard lock(mutex);
      merged = k + 1;
    }
    changed.notify_all();
    if (job.outcome.ended) break;  // the range whose scan stopped is the last one that counts
  }
  if (!merger.finish(result.table))
    scan_short_of_memory(ScanShortage::growth, static_cast<std::int64_t>(result.table.size()));
  return result;
}

}  // namespace quon
