#include "tally/scan_threads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "tally/line_tally.h"
#include "tally/ranges.h"
#include "tally/scan_thread.h"
#include "tally/shared_table.h"

namespace quon::detail {
namespace {

// One log of the scan: its ranges, how each went, and the first that ended its scan so far.
// The ranges of all the logs are as many as of one log of their size, each log given its share.
struct Log {
  Log(ByteSource& source, std::uint64_t all_bytes, const ScanOptions& options,
      std::size_t first_place)
      : ranges(source, size_of(source), ranges_of(size_of(source), all_bytes, options), first_place,
               Ranges::Cuts::shorter),
        outcomes(ranges.count()),
        stop(ranges.count()),
        finished(ranges.count()) {}
  static std::uint64_t size_of(ByteSource& source) {
    const std::int64_t size = source.seekable_size();
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  static std::size_t ranges_of(std::uint64_t size, std::uint64_t all_bytes,
                               const ScanOptions& options) {
    const std::uint64_t most = std::max(options.threads, 1u) * 8ull;
    const std::uint64_t share = all_bytes == 0 ? most : (size * most + all_bytes - 1) / all_bytes;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(
        std::min(size / std::max<std::uint64_t>(options.min_range, 1), share), 1, most));
  }
  Ranges ranges;
  std::vector<RangeOutcome> outcomes;
  std::atomic<std::size_t> stop;
  // Set for each range once read (or found to have no lines of its own), after stop holds it
  // if it stopped the scan: a range whose ranges before are all finished knows whether one did.
  std::vector<std::atomic<bool>> finished;
};

// The scan of one log once its ranges are read: the counts of the ranges after the one that
// ended it taken back, its lines added up. False when it failed (in result).
bool finish_log(Log& log, Worker& w, SharedTable& table, ScanResult& result, std::size_t& last) {
  const std::size_t count = log.ranges.count();
  std::vector<RangeOutcome>& outcomes = log.outcomes;
  // The first range that stopped the scan is the last that counts.
  last = count - 1;
  for (std::size_t k = 0; k < count; ++k) {
    if (outcomes[k].stopped()) {
      last = k;
      break;
    }
  }
  if (outcomes[last].read_error != 0) {
    result.status = ReadStatus::failed;
    result.error = outcomes[last].read_error;
    return false;
  }
  // The ranges after it were counted by threads that did not know yet: their counts are taken
  // back by reading the same bytes again, up to the same line. Only a log changed in place reads
  // otherwise the second time: the lines taken back are then not those counted, and the log
  // cannot be read as it was.
  for (std::size_t k = last + 1; k < count; ++k) {
    if (outcomes[k].lines == 0) continue;
    RangeOutcome undone;
    try {
      const Inside inside(table, w);
      take_back_range(w, log.ranges, k, outcomes[k].lines, undone);
    } catch (const std::bad_alloc&) {
      scan_short_of_memory(ScanShortage::entry_not_made, static_cast<std::int64_t>(table.size()));
    }
    // A range counted without a digest is never taken back (see count_range): were it, the
    // lines could not be told to be the same.
    if (!outcomes[k].digested || undone.lines != outcomes[k].lines ||
        undone.digest != outcomes[k].digest) {
      result.status = ReadStatus::failed;
      result.error = undone.read_error;
      result.changed = undone.read_error == 0;
      return false;
    }
  }
  std::uint64_t lines = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    result.lines.add(outcomes[k].counts, lines);
    lines += outcomes[k].lines;
  }
  if (outcomes[last].ended_by_line) {
    result.stop_line = lines + 1;
    result.stop_search_from = log.ranges.start(last);
    result.stop_line_from_there = outcomes[last].lines + 1;
    result.stop_found_back = outcomes[last].stop_found_back;
    result.stop_read_to = outcomes[last].stop_read_to;
    result.stop_line_ends_after = outcomes[last].stop_line_ends_after;
  }
  return true;
}

}  // namespace

LogsScan scan_with_threads(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                           const ScanOptions& options, Attempt& attempt) {
  attempt = Attempt{};
  LogsScan scan;
  std::vector<std::unique_ptr<Log>> logs;
  // Every range of every log in reading order: its log and its number there.
  std::vector<std::pair<std::size_t, std::size_t>> order;
  // A scan reads no more than the sizes it began with: a count past 32 bits needs more lines.
  std::uint64_t all_bytes = 0;
  bool sizes_known = true;
  try {
    scan.table.reserve(256);
    scan.logs.resize(sources.size());
    for (ByteSource* source : sources) {
      all_bytes += Log::size_of(*source);
      sizes_known = sizes_known && source->seekable_size() >= 0;
    }
    for (ByteSource* source : sources) {
      logs.push_back(std::make_unique<Log>(*source, all_bytes, options, order.size()));
      for (std::size_t k = 0; k < logs.back()->ranges.count(); ++k)
        order.emplace_back(logs.size() - 1, k);
    }
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_made, 0);
  }
  const std::size_t count = order.size();
  const std::size_t threads = std::min<std::size_t>(std::max(options.threads, 1u), count);

  std::unique_ptr<SharedTable> table;
  std::vector<std::unique_ptr<Worker>> workers;
  try {
    table = std::make_unique<SharedTable>(static_cast<unsigned>(threads),
                                          !sizes_known || all_bytes > ~std::uint32_t{0});
    workers.push_back(std::make_unique<Worker>(*sources[0], options, rules, *table));
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_made, 0);
  }
  // A thread whose memory cannot be had is not started: the others do its share.
  try {
    while (workers.size() < threads)
      workers.push_back(std::make_unique<Worker>(*sources[0], options, rules, *table));
  } catch (const std::bad_alloc&) {
  }

  // First every thread looks for range starts, each within its own range; then the threads take
  // ranges in order, and none of a log is begun after one that stopped that log's scan.
  std::atomic<std::size_t> next_start{0};
  std::atomic<std::size_t> starts_found{0};
  std::atomic<std::size_t> next{0};
  std::atomic<bool> short_of_memory{false};
  const auto work = [&](Worker& w) {
    for (std::size_t g; (g = next_start.fetch_add(1)) < count;) {
      const auto [log, k] = order[g];
      if (k > 0) logs[log]->ranges.find_start(k, w.search.get(), Worker::kSearch);
      if (starts_found.fetch_add(1) + 1 == count) starts_found.notify_all();
    }
    // The table needs that memory more, at the end of the scan.
    w.search.reset();
    for (std::size_t found; (found = starts_found.load()) < count;) starts_found.wait(found);
    for (;;) {
      const std::size_t g = next.fetch_add(1);
      if (g >= count || short_of_memory.load(std::memory_order_relaxed)) break;
      Log& log = *logs[order[g].first];
      const std::size_t k = order[g].second;
      if (k > log.stop.load()) continue;
      if (!log.ranges.has_start(k)) {
        log.finished[k].store(true, std::memory_order_release);
        continue;
      }
      // A range whose ranges before are all read, none of them stopping the scan, is never
      // taken back: its lines need no digest (on one thread, no range's do).
      bool digest = false;
      for (std::size_t j = 0; j < k && !digest; ++j)
        digest = !log.finished[j].load(std::memory_order_acquire);
      if (!digest && k > log.stop.load()) continue;
      RangeOutcome& outcome = log.outcomes[k];
      {
        const Inside inside(*table, w);
        try {
          count_range(w, log.ranges, k, outcome, digest);
        } catch (const std::bad_alloc&) {
          outcome.out_of_memory = true;
          short_of_memory.store(true, std::memory_order_relaxed);
        }
        w.tally.send_entries();
      }
      if (outcome.stopped()) {
        std::size_t seen = log.stop.load();
        while (k < seen && !log.stop.compare_exchange_weak(seen, k)) {
        }
      }
      log.finished[k].store(true, std::memory_order_release);
    }
    // The counts a thread holds back go to the table once it has no range left: sent at the end
    // of every range, the counts of a name met in every range would take its entry from every
    // other thread's caches as many times.
    const Inside inside(*table, w);
    try {
      w.tally.send_counts();
    } catch (const std::bad_alloc&) {
      short_of_memory.store(true, std::memory_order_relaxed);
    }
  };
  {
    std::vector<std::unique_ptr<detail::ScanThread>> running;
    if (workers.size() > 1) {
      try {
        for (const auto& w : workers) {
          running.push_back(std::make_unique<detail::ScanThread>());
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
  if (short_of_memory.load()) {
    attempt.out_of_memory = true;
    attempt.entries = table->size();
    return scan;
  }

  // Each log in order; a log that failed fails the scan, and the logs after it are left.
  std::vector<std::uint64_t> lines_before{0};
  std::vector<std::uint8_t> counts;
  try {
    lines_before.reserve(count + 1);
    counts.reserve(count);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_enlarged,
                         static_cast<std::int64_t>(table->size()));
  }
  for (std::size_t s = 0; s < logs.size(); ++s) {
    Log& log = *logs[s];
    std::size_t last = 0;
    if (!finish_log(log, *workers[0], *table, scan.logs[s], last)) return scan;
    // An entry first met in a range taken back may have been met again in a later log: where
    // it first appeared there is not known (collect tells).
    for (std::size_t k = 0; k < log.ranges.count(); ++k) {
      const bool live = k <= last;
      counts.push_back(live ? 1 : 0);
      lines_before.push_back(lines_before.back() + (live ? log.outcomes[k].lines : 0));
    }
  }
  try {
    attempt.first_unknown = !table->collect(scan.table, lines_before, counts);
    for (const auto& w : workers) scan.table.keep_names(w->tally.names());
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_enlarged,
                         static_cast<std::int64_t>(table->size()));
  }
  return scan;
}

}  // namespace quon::detail
