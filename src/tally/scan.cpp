#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "tally/name_index.h"
#include "tally/tally.h"

namespace quon {
namespace {

// What the tally knows of a name: whether FILE.LST leaves it out, and its entry. Packed into
// the index's value: the low two bits the verdict, the rest the entry number + 1.
enum Verdict : std::int32_t { kUnknown = 0, kCounted = 1, kExcluded = 2 };

std::int32_t verdict_of(std::int32_t value) {
  return value & 3;
}
std::int32_t entry_of(std::int32_t value) {
  return (value >> 2) - 1;
}
std::int32_t pack(std::int32_t verdict, std::int64_t entry) {
  return static_cast<std::int32_t>(((entry + 1) << 2) | verdict);
}

// The 8 bytes of a key as one number that orders as the bytes do.
std::uint64_t key_word(const char* key) {
  std::uint64_t w;
  std::memcpy(&w, key, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Whether a key of 8 bytes is on or after a limit: a limit of 8 bytes is one number compare.
class KeyLimit {
 public:
  explicit KeyLimit(std::string_view limit)
      : limit_(limit), word_(limit.size() == 8 ? key_word(limit.data()) : 0) {}
  bool reached(const char* key, std::uint64_t word) const {
    return limit_.size() == 8 ? word >= word_ : std::string_view(key, 8).compare(limit_) >= 0;
  }

 private:
  std::string_view limit_;
  std::uint64_t word_;
};

bool is_upload(std::string_view marker) {
  return marker.size() == 3 && marker[0] == '(' && marker[1] == 'U' && marker[2] == ')';
}

// The tally of one range of the log, in order of first appearance within it.
class RangeTally {
 public:
  explicit RangeTally(const ScanRules& rules)
      : rules_(rules),
        earliest_(rules.limits.earliest_limit),
        limit1_(rules.limits.limit1),
        limit2_(rules.limits.limit2) {}

  // Takes one line without its line end; false when the line ends the scan.
  // Whether a line counts does not depend on the order of its tests, so the cheap ones come
  // first: most lines of a long log are older than the earliest limit.
  bool count_line(std::string_view line) {
    if (line.empty() || line[0] != '(') return false;
    FieldReader reader(line);
    std::string_view marker, user, date, unused, file;
    if (!reader.next(marker) || !reader.next(user) || !reader.next(date)) return true;
    if (is_upload(marker)) return true;
    char key_bytes[8];
    if (!log_date_key(date, key_bytes)) return true;
    const std::uint64_t key = key_word(key_bytes);
    if (!earliest_.reached(key_bytes, key)) return true;
    if (!reader.next(unused) || !reader.next(file)) return true;
    if (rules_.names.state == ListState::on && user_listed(user)) return true;
    const std::int64_t entry = entry_for_field(file);
    if (entry < 0) return true;
    Counts& counts = counts_[static_cast<std::size_t>(entry)];
    counts.count1 += limit1_.reached(key_bytes, key);
    counts.count2 += limit2_.reached(key_bytes, key);
    return true;
  }

  struct Counts {
    std::uint32_t name_item;
    std::uint64_t count1 = 0;
    std::uint64_t count2 = 0;
  };
  const std::vector<Counts>& counts() const { return counts_; }
  std::string_view name(const Counts& c) const { return names_.key(c.name_item); }

 private:
  bool files_on() const { return rules_.files.state == ListState::on; }

  // name_listed, asked once for each distinct user field of the range.
  bool user_listed(std::string_view user) {
    const NameIndex::Found found = users_.find_or_insert(user, -1);
    if (*found.value < 0) *found.value = name_listed(user, rules_.names) ? 1 : 0;
    return *found.value == 1;
  }

  // The entry a file field is tallied under, or -1 when FILE.LST leaves it out.
  std::int64_t entry_for_field(std::string_view field) {
    if (files_on() && rules_.files.has_pattern && field.find(' ') != std::string_view::npos)
      return entry_for_cut_field(field);
    const NameIndex::Found found = names_.find_or_insert(field, pack(kUnknown, -1));
    if (verdict_of(*found.value) == kUnknown) {
      bool excluded = false;
      if (files_on()) {
        scratch_.assign(field);
        excluded = file_excluded(scratch_, rules_.files);
      }
      *found.value = pack(excluded ? kExcluded : kCounted, entry_of(*found.value));
    }
    if (verdict_of(*found.value) == kExcluded) return -1;
    return ensure_entry(found);
  }

  // A field with a blank, examined by a pattern entry: it is tallied under the name cut at the
  // blank, and its verdict may differ from that name's own.
  std::int64_t entry_for_cut_field(std::string_view field) {
    constexpr std::int32_t kNotYet = -2;
    const NameIndex::Found known = cut_fields_.find_or_insert(field, kNotYet);
    if (*known.value != kNotYet) return *known.value;
    scratch_.assign(field);
    std::int64_t entry = -1;
    if (!file_excluded(scratch_, rules_.files))
      entry = ensure_entry(names_.find_or_insert(scratch_, pack(kUnknown, -1)));
    *known.value = static_cast<std::int32_t>(entry);
    return entry;
  }

  std::int64_t ensure_entry(const NameIndex::Found& found) {
    if (entry_of(*found.value) < 0) {
      counts_.push_back({static_cast<std::uint32_t>(found.item)});
      *found.value = pack(verdict_of(*found.value), static_cast<std::int64_t>(counts_.size()) - 1);
    }
    return entry_of(*found.value);
  }

  const ScanRules& rules_;
  const KeyLimit earliest_;
  const KeyLimit limit1_;
  const KeyLimit limit2_;
  NameIndex names_;
  NameIndex users_;  // user fields seen, with their verdict
  std::vector<Counts> counts_;
  NameIndex cut_fields_;  // fields with a blank: their entry, or -1 when excluded
  std::string scratch_;
};

struct RangeOutcome {
  bool ended = false;  // a line that does not begin with "(" or the end mark stopped the scan
  ReadStatus status = ReadStatus::ok;
  bool out_of_memory = false;
};

// Tallies the lines from start up to end (or to the end of the source when end is negative).
RangeOutcome scan_range(ByteSource& source, std::uint64_t start, std::int64_t end,
                        std::size_t block, RangeTally& tally) {
  RangeOutcome outcome;
  std::vector<char> buf(block * 2);
  std::size_t have = 0;  // decoded bytes of an unfinished line at the front of buf
  DosDecoder decoder;
  std::uint64_t offset = start;
  for (;;) {
    std::size_t want = block;
    if (end >= 0)
      want = static_cast<std::size_t>(
          std::min<std::uint64_t>(want, static_cast<std::uint64_t>(end) - offset));
    if (buf.size() - have < want) buf.resize(std::max(buf.size() * 2, have + want));
    ssize_t got = want == 0 ? 0 : source.read_at(buf.data() + have, want, offset);
    if (got < 0) {
      outcome.status = ReadStatus::failed;
      return outcome;
    }
    if (got == 0) break;
    offset += static_cast<std::uint64_t>(got);
    const std::size_t total =
        have + decoder.decode(buf.data() + have, static_cast<std::size_t>(got));
    std::size_t pos = 0;
    for (;;) {
      const void* lf = std::memchr(buf.data() + pos, '\n', total - pos);
      if (lf == nullptr) break;
      const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data());
      if (!tally.count_line(std::string_view(buf.data() + pos, stop - pos))) {
        outcome.ended = true;
        return outcome;
      }
      pos = stop + 1;
    }
    have = total - pos;
    if (have > 0 && pos > 0) std::memmove(buf.data(), buf.data() + pos, have);
    if (decoder.ended()) break;
  }
  if (have > 0 && !tally.count_line(std::string_view(buf.data(), have))) outcome.ended = true;
  if (decoder.ended()) outcome.ended = true;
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

void add_entry(EntryTable& table, NameIndex& index, std::string_view name, std::uint64_t count1,
               std::uint64_t count2) {
  NameIndex::Found found = index.find_or_insert(name, static_cast<std::int32_t>(table.size()));
  if (!found.inserted) {
    DownloadEntry& entry = table[static_cast<std::size_t>(*found.value)];
    entry.count1 += count1;
    entry.count2 += count2;
    return;
  }
  if (table.size() == table.capacity()) {
    try {
      table.reserve(table.size() + 2000);
    } catch (const std::bad_alloc&) {
      throw ScanMemoryFailure{2, static_cast<std::int64_t>(table.size())};
    }
  }
  try {
    table.push_back({std::string(name), count1, count2});
  } catch (const std::bad_alloc&) {
    throw ScanMemoryFailure{3, static_cast<std::int64_t>(table.size())};
  }
}

}  // namespace

bool FieldReader::next(std::string_view& field) {
  // Fields are short: a plain loop beats a call per comma.
  while (p_ < end_) {
    const char* stop = p_;
    while (stop < end_ && *stop != ',') ++stop;
    const char* const start = p_;
    p_ = stop + 1;
    if (stop > start) {
      field = std::string_view(start, static_cast<std::size_t>(stop - start));
      return true;
    }
  }
  return false;
}

LogFields split_fields(std::string_view line) {
  LogFields fields;
  FieldReader reader(line);
  while (fields.count < 5 && reader.next(fields.field[fields.count])) ++fields.count;
  return fields;
}

FdSource::FdSource(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
}

ssize_t FdSource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    const ssize_t got =
        size_ >= 0 ? ::pread(fd_, buf, n, static_cast<off_t>(offset)) : ::read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

ssize_t MemorySource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t k = std::min<std::size_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, k);
  return static_cast<ssize_t>(k);
}

ScanResult scan_download_log(ByteSource& source, const ScanRules& rules,
                             const ScanOptions& options) {
  ScanResult result;
  try {
    result.table.reserve(2000);
  } catch (const std::bad_alloc&) {
    throw ScanMemoryFailure{1, 0};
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
  result.ranges = static_cast<unsigned>(ranges);

  struct RangeJob {
    std::unique_ptr<RangeTally> tally;
    RangeOutcome outcome;
    bool done = false;
  };
  std::vector<RangeJob> jobs(ranges);
  const auto scan_job = [&](std::size_t k) {
    const std::int64_t end = k + 1 < ranges ? static_cast<std::int64_t>(bounds[k + 1]) : -1;
    try {
      jobs[k].tally = std::make_unique<RangeTally>(rules);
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

  NameIndex index;
  for (std::size_t k = 0; k < ranges; ++k) {
    if (workers.empty()) {
      scan_job(k);
    } else {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return jobs[k].done; });
    }
    RangeJob& job = jobs[k];
    if (job.outcome.out_of_memory)
      throw ScanMemoryFailure{3, static_cast<std::int64_t>(result.table.size())};
    if (job.outcome.status == ReadStatus::failed) {
      result.status = ReadStatus::failed;
      return result;
    }
    try {
      for (const RangeTally::Counts& c : job.tally->counts())
        add_entry(result.table, index, job.tally->name(c), c.count1, c.count2);
    } catch (const std::bad_alloc&) {
      throw ScanMemoryFailure{3, static_cast<std::int64_t>(result.table.size())};
    }
    job.tally.reset();
    {
      const std::lock_guard lock(mutex);
      merged = k + 1;
    }
    changed.notify_all();
    if (job.outcome.ended) break;  // the range whose scan stopped is the last one that counts
  }
  return result;
}

}  // namespace quon
