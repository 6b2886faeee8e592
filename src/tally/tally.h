#pragma once
// Tally: the download log scan (lines that begin with "(", fields at ",", the marker, user, date
// and file tests in that order), the table of per-file counts in order of first appearance, and
// the ranking of that table by either count.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exclude/exclude.h"
#include "text/dates.h"
#include "text/text.h"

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

// Where the bytes of a log come from: read_at fills buf from offset and returns the count, 0 at
// the end, -1 on a read error. Sources that cannot seek read on from where they are.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) = 0;
  // Total size when it is known and the source can read at any offset; -1 otherwise.
  virtual std::int64_t seekable_size() const = 0;
};

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd);
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override;
  std::int64_t seekable_size() const override { return size_; }

 private:
  int fd_;
  std::int64_t size_ = -1;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override;
  std::int64_t seekable_size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
};

struct ScanOptions {
  unsigned threads = 1;                // at most this many ranges are scanned at once
  std::uint64_t min_range = 2u << 20;  // no range is smaller than this
  std::size_t block = 128u << 10;      // bytes of one read
};

struct ScanResult {
  EntryTable table;
  ReadStatus status = ReadStatus::ok;
};

// Thrown when memory runs out: stage 1 the table, 2 its growth, 3 an entry.
struct ScanMemoryFailure {
  int stage;
  std::int64_t entry_count;
};

// Reads the log once and tallies it. A regular file large enough is cut at line starts into
// ranges tallied at once and merged in order, which gives the same table as one pass.
ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options = {});

// The fields of a line at ",", one after the other; empty ones are skipped.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}
  // The next field; false when the line has no more.
  bool next(std::string_view& field);

 private:
  const char* p_;
  const char* end_;
};

// ---- Ranking --------------------------------------------------------------------------------

enum class SortKey { count1, count2 };

// -1 when a ranks before b (its chosen count is larger), +1 after, 0 when equal.
int compare_entries(const DownloadEntry& a, const DownloadEntry& b, SortKey key);

// Descending by the chosen count; equal counts keep their order.
void rank_entries(EntryTable& table, SortKey key);

}  // namespace quon
