// How a run's scan works, and which file holds each part.
//
// Ranges (ranges.h; scan_threads.cpp hands them to the threads). The log is read up to the size it
// had when the scan began: a board that appends meanwhile adds nothing that one read saw and
// another did not. A regular file large enough is cut into up to eight ranges a thread, each
// beginning at the first line start past its cut (the threads look for them at once, each a bounded
// way); the threads then take the ranges in order. A log grows in date order, so its newest part
// holds most counted lines: many ranges handed out in order, shorter toward the log's end, keep
// every thread busy to the end. A log kept in several files (rotated ones, then the log) is one
// scan: the ranges of each file in turn, a compressed file one range read as a stream, so that
// threads read the older files at once.
//
// A line's road (line_pass.h, log_line.h, then line_tally.h). A LineReader hands a thread its
// range's blocks; the lines of a block in place are walked a window of 64 bytes at a time, where
// one look finds a line's end and its commas, and a line older than the earliest limit goes no
// further (the rest, a line at a time from the reader). LogFields finds a line's fields at ",";
// marker, date, user and file are tested in the order that decides most lines soonest, and a
// counted line adds to the entry of its file.
//
// One table (shared_table.h). Every thread counts into one SharedTable: an index of slots, each
// published once by a compare-and-swap, over entries that never move (chunk_store.h). A full
// index is replaced by one twice its size while the threads count: its slots move over a part
// at a time, by the threads that make entries meanwhile, and it is freed once no thread can
// read it (epochs.h). Where threads share the table, each holds the counts of the names it
// meets most in a small cache of its own (count_cache.h); once the table outgrows a core's
// caches, a counted line waits a few lines in a ring while its slot and entry are fetched
// (prefetch_ring.h).
//
// A stop. A line that does not begin with "(", or the end mark, ends the scan. The ranges after
// the one that met it may have been counted already by threads that did not know: each range
// knows the lines it counted and a digest of them, and the same lines are read again and taken
// back (take_back_range); a log changed in place reads otherwise. A range begun once every range
// before it was read, none stopping the scan (every range, on one thread), is never taken back,
// and keeps no digest. Of several files, a stop ends its own file's scan only.
//
// A changed log. A log that became shorter than the size the scan took, or whose first or last
// block below that size reads otherwise after the scan, was cut or rewritten while it was read:
// it is scanned again as it is now, and after a few such scans the run fails.
//
// First appearance (first_order.h). Each entry keeps the place (range, line) of its first
// counted line; the table's collect() puts the entries in order of those places, by a mark for
// each line or by a radix sort (radix_sort.h), which gives the table of one pass whatever the
// threads did. A large table keeps those places as keys instead, and its order is made only where
// more than its first places are read (first_places.h finds those from the keys). The ranges of
// a file follow those of the files before it. A file's ranges taken
// back may lie before a later file's, and a name first met there keeps that place: where such a
// name was met again later, each file is scanned again alone and the tables added in order.
//
// Memory. A thread whose memory cannot be had is not started; a scan on threads that runs out
// of memory is made again on one thread before the run fails with the memory message.

#include <utility>

#include "tally/scan_threads.h"
#include "tally/tally.h"

namespace quon {

using detail::Attempt;
using detail::scan_with_threads;

std::uint64_t today_word(const ScanRules& rules) {
  return rules.today.size() == 8 ? key_word(rules.today.data()) : ~std::uint64_t{0};
}

void LineCounts::add_odd(unsigned bits, std::uint64_t line, std::string_view text, unsigned old) {
  for (std::size_t k = 0; k < kOddities; ++k) {
    if (!(bits >> k & 1)) continue;
    if (!(old >> k & 1)) ++can_count[k];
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
    can_count[k] += later.can_count[k];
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

// A failed scan of one log among several.
bool failed(const LogsScan& scan) {
  for (const ScanResult& log : scan.logs)
    if (log.status == ReadStatus::failed) return true;
  return false;
}

// One scan of the logs as they are: on the threads, then on one should they run short.
LogsScan scan_on_threads(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                         const ScanOptions& options, Attempt& attempt) {
  LogsScan scan = scan_with_threads(sources, rules, options, attempt);
  if (!attempt.out_of_memory) return scan;
  // The threads took memory that one thread does not need (their stacks, buffers and caches):
  // with all of it given back, one thread scans again, and makes the same table.
  if (attempt.threads > 1) {
    scan = LogsScan{};
    ScanOptions one = options;
    one.threads = 1;
    scan = scan_with_threads(sources, rules, one, attempt);
    if (!attempt.out_of_memory) return scan;
  }
  scan_short_of_memory(ScanShortage::entry_not_made, static_cast<std::int64_t>(attempt.entries));
}

LogsScan scan_once(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                   const ScanOptions& options) {
  Attempt attempt;
  LogsScan scan = scan_on_threads(sources, rules, options, attempt);
  if (!attempt.first_unknown || failed(scan)) return scan;
  // A line that ended an older file's scan while threads had counted past it, under names met
  // again in a newer file: each file is scanned alone, and the tables put one after another.
  scan = LogsScan{};
  std::vector<EntryTable> tables;
  for (ByteSource* source : sources) {
    LogsScan one = scan_on_threads({source}, rules, options, attempt);
    scan.logs.push_back(std::move(one.logs.front()));
    if (scan.logs.back().status == ReadStatus::failed) {
      scan.logs.resize(sources.size());  // the files after it: not scanned
      return scan;
    }
    tables.push_back(std::move(one.table));
  }
  try {
    scan.table = merge_tables(tables);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_enlarged, 0);
  }
  return scan;
}

}  // namespace

ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options) {
  LogsScan scan = scan_download_logs({&source}, rules, options);
  ScanResult result = std::move(scan.logs.front());
  result.table = std::move(scan.table);
  return result;
}

LogsScan scan_download_logs(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                            const ScanOptions& options) {
  // A log cut or rewritten while it was read (a rotation by copy and truncate runs at night too)
  // gives counts that no prefix of it gives: the scan notices it by the source's mark, and reads
  // the logs again as they are now, a few times before it gives up.
  constexpr int kScans = 3;
  if (sources.empty()) return {};
  for (int scans = 1;; ++scans) {
    std::vector<SourceMark> marks;
    for (ByteSource* source : sources) marks.push_back(source->mark());
    LogsScan scan = scan_once(sources, rules, options);
    // The first file, in reading order, that failed or changed decides.
    std::size_t changed = scan.logs.size();
    for (std::size_t s = 0; s < scan.logs.size(); ++s) {
      const ScanResult& log = scan.logs[s];
      if (log.status == ReadStatus::failed && !log.changed) return scan;
      if (log.changed || !sources[s]->still_as(marks[s])) {
        changed = s;
        break;
      }
      if (log.status == ReadStatus::failed) return scan;
    }
    if (changed == scan.logs.size()) return scan;
    if (scans == kScans) {
      ScanResult& log = scan.logs[changed];
      log = ScanResult{};
      log.status = ReadStatus::failed;
      log.changed = true;
      return scan;
    }
    for (ByteSource* source : sources) source->take_size();
  }
}

}  // namespace quon
