// How a run's scan works, and which file holds each part.
//
// Ranges (ranges.h). The log is read up to the size it had when the scan began: a board that
// appends meanwhile adds nothing that one read saw and another did not. A regular file large
// enough is cut into up to eight ranges a thread, each beginning at the first line start past
// its cut (the threads look for them at once, each a bounded way); the threads then take the
// ranges in order. A log grows in date order, so its newest part holds most counted lines: many
// small ranges handed out in order keep every thread busy to the end.
//
// A line's road (log_line.h, then line_tally.h). A LineReader hands a thread its range's lines;
// LogFields finds a line's fields at ","; marker, date, user and file are tested in the order
// that decides most lines soonest, and a counted line adds to the entry of its file.
//
// One table (shared_table.h). Every thread counts into one SharedTable: an index of slots, each
// published once by a compare-and-swap, over entries that never move (chunk_store.h). A full
// index doubles while no thread counts (growth_gate.h); the threads look at the gate between
// lines. Where threads share the table, each holds the counts of the names it meets most in a
// small cache of its own (count_cache.h); once the table outgrows a core's caches, a counted
// line waits a few lines in a ring while its slot and entry are fetched (prefetch_ring.h).
//
// A stop. A line that does not begin with "(", or the end mark, ends the scan. The ranges after
// the one that met it may have been counted already by threads that did not know: each range
// knows the lines it counted and a digest of them, and the same lines are read again and taken
// back (take_back_range); a log changed in place reads otherwise.
//
// A changed log. A log that became shorter than the size the scan took, or whose first or last
// block below that size reads otherwise after the scan, was cut or rewritten while it was read:
// it is scanned again as it is now, and after a few such scans the run fails.
//
// First appearance (first_order.h). Each entry keeps the place (range, line) of its first
// counted line; the table's collect() puts the entries in order of those places, by a mark for
// each line or by a radix sort (radix_sort.h), which gives the table of one pass whatever the
// threads did.
//
// Memory. A thread whose memory cannot be had is not started; a scan on threads that runs out
// of memory is made again on one thread before the run fails with the memory message.

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "tally/line_tally.h"
#include "tally/ranges.h"
#include "tally/scan_thread.h"
#include "tally/shared_table.h"
#include "tally/tally.h"

namespace quon {
namespace {

using detail::Inside;
using detail::RangeOutcome;
using detail::Ranges;
using detail::Worker;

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
    scan_short_of_memory(ScanShortage::table_not_made, 0);
  }

  const std::int64_t size = source.seekable_size();
  const std::uint64_t usize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  const unsigned threads = std::max(options.threads, 1u);
  Ranges ranges(usize,
                static_cast<std::size_t>(std::clamp<std::uint64_t>(
                    usize / std::max<std::uint64_t>(options.min_range, 1), 1, threads * 8ull)));
  const std::size_t count = ranges.count();

  std::unique_ptr<SharedTable> table;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<RangeOutcome> outcomes;
  try {
    table = std::make_unique<SharedTable>(std::min<std::size_t>(threads, count) > 1);
    workers.push_back(std::make_unique<Worker>(source, options.block, rules, *table));
    outcomes.resize(count);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_made, 0);
  }
  // A thread whose memory cannot be had is not started: the others do its share.
  try {
    while (workers.size() < std::min<std::size_t>(threads, count))
      workers.push_back(std::make_unique<Worker>(source, options.block, rules, *table));
  } catch (const std::bad_alloc&) {
  }

  // First every thread looks for range starts, each within its own range; then the threads take
  // ranges in order, and none is begun after one that stopped the scan.
  std::atomic<std::size_t> next_start{1};
  std::atomic<std::size_t> starts_found{1};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop{count};
  const auto work = [&](Worker& w) {
    for (std::size_t k; (k = next_start.fetch_add(1)) < count;) {
      ranges.find_start(source, k, w.search.get(), Worker::kSearch);
      if (starts_found.fetch_add(1) + 1 == count) starts_found.notify_all();
    }
    for (std::size_t found; (found = starts_found.load()) < count;) starts_found.wait(found);
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= count || k > stop.load()) return;
      if (!ranges.has_start(k)) continue;
      RangeOutcome& outcome = outcomes[k];
      {
        // The counts go to the table inside too: the list of chunks may move outside.
        const Inside inside(*table);
        try {
          count_range(w, *table, ranges, k, outcome);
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

  // The first range that stopped the scan is the last that counts.
  std::size_t last = count - 1;
  for (std::size_t k = 0; k < count; ++k) {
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
  for (std::size_t k = last + 1; k < count; ++k) {
    if (outcomes[k].lines == 0) continue;
    RangeOutcome undone;
    try {
      const Inside inside(*table);
      take_back_range(*workers[0], ranges, k, outcomes[k].lines, undone);
    } catch (const std::bad_alloc&) {
      scan_short_of_memory(ScanShortage::entry_not_made, static_cast<std::int64_t>(table->size()));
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
    for (std::size_t k = 0; k <= last; ++k) {
      result.lines.add(outcomes[k].counts, lines_before.back());
      lines_before.push_back(lines_before.back() + outcomes[k].lines);
    }
    if (outcomes[last].ended_by_line) {
      result.stop_line = lines_before.back() + 1;
      result.stop_search_from = ranges.start(last);
      result.stop_line_from_there = outcomes[last].lines + 1;
      result.stop_found_back = outcomes[last].stop_found_back;
      result.stop_read_to = outcomes[last].stop_read_to;
      result.stop_line_ends_after = outcomes[last].stop_line_ends_after;
    }
    table->collect(result.table, lines_before);
    for (const auto& w : workers) result.table.keep_names(w->tally.names());
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_enlarged,
                         static_cast<std::int64_t>(table->size()));
  }
  return result;
}

}  // namespace

std::uint64_t today_word(const ScanRules& rules) {
  return rules.today.size() == 8 ? key_word(rules.today.data()) : ~std::uint64_t{0};
}

void LineCounts::add_odd(unsigned bits, std::uint64_t line, std::string_view text) {
  for (std::size_t k = 0; k < kOddities; ++k) {
    if (!(bits >> k & 1)) continue;
    if (odd[k]++ == 0) {
      first_odd[k] = line;
      first_odd_text[k].assign(text.substr(0, kTextBytes));
    }
  }
}

void LineCounts::add(const LineCounts& later, std::uint64_t line_base) {
  for (std::size_t k = 0; k < kNotCountedReasons; ++k) not_counted[k] += later.not_counted[k];
  for (std::size_t k = 0; k < kOddities; ++k) {
    if (later.odd[k] == 0) continue;
    if (odd[k] == 0) {
      first_odd[k] = line_base + later.first_odd[k] + 1;
      first_odd_text[k] = later.first_odd_text[k];
    }
    odd[k] += later.odd[k];
  }
}

void scan_short_of_memory(ScanShortage shortage, std::int64_t entry_count) {
  const int count = static_cast<int>(entry_count);
  switch (shortage) {
    case ScanShortage::table_not_made:
      fail("Not enough memory, short of :%d bytes,down1,count:%d,p:%p", 15, count,
           static_cast<void*>(nullptr));
    case ScanShortage::table_not_enlarged:
      fail("Not enough memory, short of :4 bytes,down2,count:%d ", count);
    case ScanShortage::entry_not_made:
      break;
  }
  fail("Not enough memory, short of :%d bytes,down3 %d", 15, count);
}

namespace {

// One scan of the bytes as they are: on the threads, then on one should they run short.
ScanResult scan_once(ByteSource& source, const ScanRules& rules, const ScanOptions& options) {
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
  scan_short_of_memory(ScanShortage::entry_not_made, static_cast<std::int64_t>(attempt.entries));
}

}  // namespace

ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options) {
  // A log cut or rewritten while it was read (a rotation by copy and truncate runs at night too)
  // gives counts that no prefix of it gives: the scan notices it by the source's mark, and reads
  // the log again as it is now, a few times before it gives up.
  constexpr int kScans = 3;
  for (int scans = 1;; ++scans) {
    const SourceMark mark = source.mark();
    ScanResult result = scan_once(source, rules, options);
    if (result.status == ReadStatus::failed && !result.changed) return result;
    if (!result.changed && source.still_as(mark)) return result;
    if (scans == kScans) {
      ScanResult changed;
      changed.status = ReadStatus::failed;
      changed.changed = true;
      return changed;
    }
    source.take_size();
  }
}

}  // namespace quon
