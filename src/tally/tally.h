#pragma once
// Tally: the download log scan (lines that begin with "(", fields at ",", the marker, user, date
// and file tests in that order), the table of per-file counts in order of first appearance, and
// the ranking of that table by either count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exclude/exclude.h"
#include "text/dates.h"
#include "text/text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

struct DownloadEntry {
  std::string name;
  std::uint64_t count1 = 0;  // counted lines on or after limit1
  std::uint64_t count2 = 0;  // counted lines on or after limit2
};

// Entries in order of first appearance (until ranked); names are distinct byte for byte.
using EntryTable = std::vector<DownloadEntry>;

struct ScanRules {
  const NameList& names;
  const FileList& files;
  const DateLimits& limits;
};

struct ScanOptions {
  unsigned threads = 1;                // at most this many ranges are scanned at once
  std::uint64_t min_range = 2u << 20;  // no range is smaller than this
  std::size_t block = 128u << 10;      // bytes of one read
};

struct ScanResult {
  EntryTable table;
  ReadStatus status = ReadStatus::ok;
  int error = 0;  // errno of a failed read
};

// What the scan was making when memory ran out; each has its own message.
enum class ScanShortage { table, growth, entry };
// Ends the run with the message of that shortage and the number of entries made so far.
[[noreturn]] void scan_short_of_memory(ScanShortage shortage, std::int64_t entry_count);

// Reads the log once and tallies it. A regular file large enough is cut at line starts into
// ranges tallied at once and merged in order, which gives the same table as one pass. Memory
// running out ends the run (scan_short_of_memory).
ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options = {});

// ---- Ranking --------------------------------------------------------------------------------

enum class SortKey { count1, count2 };

// -1 when a ranks before b (its chosen count is larger), +1 after, 0 when equal.
int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key);

// Descending by the chosen count; equal counts keep their order.
void rank_entries(EntryTable& table, SortKey key);

}  // namespace quon
