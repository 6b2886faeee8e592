#pragma once
// Tally: the download log scan (lines that begin with "(", fields at ",", the marker, user, date
// and file tests in that order), the table of per-file counts in order of first appearance, and
// the ranking of that table by either count. scan.cpp's note says how a scan works and which
// file holds each of its parts; rank.cpp orders the table.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "exclude/exclude.h"
#include "tally/first_order.h"
#include "tally/name_index.h"
#include "tally/unwritten_tail.h"
#include "tally/verdict.h"
#include "text/dates.h"
#include "text/plain_block.h"
#include "text/text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

// A file of the table: its name and its counts.
struct DownloadEntry {
  StoredName stored;
  std::uint64_t count1 = 0;  // counted lines on or after limit1
  std::uint64_t count2 = 0;  // counted lines on or after limit2
  std::string_view name() const { return stored.view(); }
};

using DownloadEntries = std::vector<DownloadEntry, detail::UnwrittenTail<DownloadEntry>>;

enum class SortKey { count1, count2 };

namespace detail {
// A table of this many entries and more is searched for its first places alone where few are
// asked for; collected whole, it keeps its order as keys until a place past them is read.
inline constexpr std::size_t kFirstPlacesSearchedFrom = std::size_t{1} << 16;
}  // namespace detail

// A large table collected whole finds, in the same read, its first places by count1 and by
// count2 after count1, as many as this: a ranking for no more of them reads the table no more.
inline constexpr std::size_t kPlacesFoundAtOnce = 1024;

// Entries in order of first appearance (until ranked); names are distinct byte for byte. A name
// of up to 12 bytes lives in its entry, the bytes of a longer one in the table. The entries stay
// where they were made; the table's order is a list of their numbers.
class EntryTable {
 public:
  struct Row {
    std::string_view name;
    std::uint64_t count1 = 0;
    std::uint64_t count2 = 0;
  };

  EntryTable() = default;
  EntryTable(std::initializer_list<Row> rows);
  EntryTable(const EntryTable& other);
  EntryTable& operator=(const EntryTable& other);
  EntryTable(EntryTable&&) noexcept = default;
  EntryTable& operator=(EntryTable&&) noexcept = default;

  // May throw std::bad_alloc.
  void push_back(const Row& row);
  void reserve(std::size_t n);

  std::size_t size() const { return firsts_.empty() ? order_.size() : firsts_.listed; }
  bool empty() const { return size() == 0; }
  // The entry at place k. Where only the first places were ranked (rank_entries), a place past
  // them ranks the rest first; where the order is kept as keys (first_keys()), it is made first.
  const DownloadEntry& operator[](std::size_t k) const {
    if (!ranked_by_.empty()) [[unlikely]] {
      if (k < top_.size()) return entries_[top_[k]];
      rank_the_rest();
    }
    if (!firsts_.empty()) [[unlikely]]
      make_order();
    return entries_[order_[k]];
  }
  const DownloadEntry& front() const { return (*this)[0]; }

  class Iterator {
   public:
    Iterator(const EntryTable* table, std::size_t k) : table_(table), k_(k) {}
    const DownloadEntry& operator*() const { return (*table_)[k_]; }
    const DownloadEntry* operator->() const { return &(*table_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const EntryTable* table_;
    std::size_t k_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // For whoever fills or orders the table: the entries as they were made, and the order, the
  // numbers of the entries. The names of entries added here must live in bytes given to
  // keep_names(). The order is the table's but where only its first places are ranked
  // (rank_entries): then it is the order before those rankings.
  DownloadEntries& entries() { return entries_; }
  std::vector<std::uint32_t>& order() {
    make_order();
    return order_;
  }
  // A table collected whole may keep its order as the entries' keys instead, until a place is
  // read in it (the first places searched for are not: rank_entries() reads the keys). Set only
  // on a table with no order.
  detail::FirstKeys& first_keys() { return firsts_; }
  // Takes over bytes that names of the entries point into.
  void keep_names(NameBytes& bytes) { names_.take(bytes); }

  // The first places of a ranking found before it is asked for: its keys (as rank_entries()
  // takes them, the last first), how many places were searched for, and the numbers of their
  // entries.
  struct FoundPlaces {
    std::vector<SortKey> keys;
    std::size_t places = 0;
    std::vector<std::uint32_t> top;
  };
  // Keeps first places found on the order and the counts as they are now, for rank_entries() to
  // take; an entry added or the whole order ranked drops them.
  void keep_found(FoundPlaces found) { found_.push_back(std::move(found)); }

 private:
  friend void rank_entries(EntryTable& table, SortKey key, unsigned threads, std::size_t places);
  // Ranks the whole order by ranked_by_, as if each of those rankings had been whole.
  void rank_the_rest() const;
  // The order from the keys, where it is kept as keys.
  void make_order() const;

  DownloadEntries entries_;
  std::vector<std::uint32_t> order_;
  detail::FirstKeys firsts_;        // the order before it is made, or none
  std::vector<std::uint32_t> top_;  // the first places, where only they are ranked
  std::vector<SortKey> ranked_by_;  // the rankings of the first places only, the last latest
  std::vector<FoundPlaces> found_;  // of rankings that may come next, on the order before them
  unsigned rank_threads_ = 1;
  NameBytes names_;
};

struct ScanRules {
  const NameList& names;
  const FileList& files;
  const DateLimits& limits;
  DateKey today = {};  // a line dated after it is odd; none is when it is empty
};

// The key word today stands for in a line's verdict (every date is on or before no today).
std::uint64_t today_word(const ScanRules& rules);

// How the lines of a scan went, besides the counts: the lines of each reason that did not count,
// and of each oddity with the first of them (its number from 1 and its first bytes; within one
// range of a scan, its number in the range from 0).
struct LineCounts {
  static constexpr std::size_t kTextBytes = 80;
  std::uint64_t not_counted[kNotCountedReasons] = {};
  std::uint64_t odd[kOddities] = {};
  // Of them, the lines that lie on or after the earliest limit (a date written YYYY-MM-DD read
  // as the date it is): those that could count in a window. The others change no bulletin.
  std::uint64_t can_count[kOddities] = {};
  std::uint64_t first_odd[kOddities] = {};
  std::string first_odd_text[kOddities];
  // bits: the line's oddities; old: those of them of a line before the earliest limit.
  void add_odd(unsigned bits, std::uint64_t line, std::string_view text, unsigned old = 0);
  // Adds the counts of lines that come after these; line_base: the lines before them.
  void add(const LineCounts& later, std::uint64_t line_base);
};

struct ScanOptions {
  unsigned threads = 1;  // at most this many ranges are scanned at once
  // The ranges are no shorter than this on average (the last ones of a scan are shorter).
  std::uint64_t min_range = 2u << 20;
  // Bytes of one read: 64 KiB cost one core no more than 128 and were faster on all cores, with
  // 1 MiB less memory at 15 threads.
  std::size_t block = 64u << 10;
  // The vectors that lines are looked at with: the widest the processor has (a test asks for
  // each).
  detail::Vectors vectors = detail::widest_vectors();
};

struct ScanResult {
  EntryTable table;
  ReadStatus status = ReadStatus::ok;
  int error = 0;         // errno of a failed read
  bool changed = false;  // failed: the log was cut or changed in place while it was read, each time
  // The number (from 1) of the line that does not begin with "(" and so ended the scan; 0 when
  // the scan read to the end of the log or to its end mark.
  std::uint64_t stop_line = 0;
  // Where to look for that line's bytes: the offset of a line start before it, and its number
  // counted from there (from 1).
  std::uint64_t stop_search_from = 0;
  std::uint64_t stop_line_from_there = 0;
  LineCounts lines;  // the lines read up to the one that ended the scan
  // Quicker where stop_found_back: the line ends before stop_read_to, read back from it, are
  // stop_line_ends_after line ends after that line (and its own, when more follow or the byte
  // before stop_read_to is one), then the one before it.
  bool stop_found_back = false;
  std::uint64_t stop_read_to = 0;
  std::uint64_t stop_line_ends_after = 0;
};

// The tables of the files of one log, read one after another, as one: the counts of a name added,
// its first appearance the first in that order. Takes the tables' entries.
EntryTable merge_tables(std::vector<EntryTable>& tables);

// What the scan was making when memory ran out; each has its own message.
enum class ScanShortage { table_not_made, table_not_enlarged, entry_not_made };
// Ends the run with the message of that shortage and the number of entries made so far.
[[noreturn]] void scan_short_of_memory(ScanShortage shortage, std::int64_t entry_count);

// Reads the log once, up to the size it had when it was opened, and tallies it. A regular file
// large enough is cut at line starts into ranges tallied at once, which gives the table of one
// pass. Where the threads run short of memory, one thread scans again; memory running out then
// ends the run (scan_short_of_memory).
ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options = {});

// A log kept in several files (rotated ones, oldest first, then the log itself), scanned as one:
// each file a log of its own by the rules (a line that ends the scan of one ends that file only),
// their counts in one table, first appearance in the order of the files.
struct LogsScan {
  EntryTable table;
  // How each file's scan went (their tables empty). Where one failed, the files after it are
  // not scanned: their results say nothing.
  std::vector<ScanResult> logs;
};
LogsScan scan_download_logs(const std::vector<ByteSource*>& sources, const ScanRules& rules,
                            const ScanOptions& options = {});

// ---- Ranking --------------------------------------------------------------------------------

// -1 when a ranks before b (its chosen count is larger), +1 after, 0 when equal.
int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key);

// Descending by the chosen count; equal counts keep their order. A large table is ranked on up
// to threads threads. places: how many of the first places are read soon; a large table is then
// searched for them alone, and the rest ranked when a place past them is read. May throw
// std::bad_alloc.
void rank_entries(EntryTable& table, SortKey key, unsigned threads = 1,
                  std::size_t places = static_cast<std::size_t>(-1));

}  // namespace quon
