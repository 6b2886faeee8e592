#pragma once
// One log line at a time: its marker, date key, user and file fields, the exclusions, and the
// count of its file, into the tally of one range of the log.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tally/count_cache.h"
#include "tally/log_line.h"
#include "tally/name_index.h"
#include "tally/prefetch_ring.h"
#include "tally/shared_table.h"
#include "tally/tally.h"

namespace quon {

// One thread's road of a log line into the shared table: the line's fields, its tests, and
// the count of its file. It keeps what it learnt of user fields and of file fields with a blank
// from one line and one range to the next.
class LineTally {
 public:
  LineTally(const ScanRules& rules, SharedTable& table);

  // Takes one line without its line end, at place; false when the line ends the scan. commas:
  // as LogFields takes them.
  [[gnu::always_inline]] bool count_line(std::string_view line, LinePlace place,
                                         std::uint64_t commas = LogFields::kCommasUnknown);
  // Takes back the count of a line counted before: the same road, the counts the other way.
  bool uncount_line(std::string_view line, std::uint64_t commas = LogFields::kCommasUnknown) {
    return tally(line, 0, -1, commas);
  }
  // Counts the lines still on their way to the table (see PrefetchRing). Before leaving the table
  // and at the end of a range.
  void finish_lines();
  // The number within its range of the first line counted but not yet in the table, or n when
  // there is none; all lines before it are in. Begin a range with forget_lines().
  std::uint64_t first_unfinished(std::uint64_t n) const;
  void forget_lines();
  // A digest of the lines counted (or taken back) since forget_lines(): the lines taken back are
  // the lines counted when the digests of the two are equal. Kept only while digest_lines(true),
  // as it is from the start (a range that cannot be taken back needs none).
  std::uint64_t digest() const { return digest_; }
  void digest_lines(bool on) {
    digest_on_ = on;
    plain_road_ = plain_counts_ && !on;
  }
  // Adds the entries this thread made to the table's size; send_counts() the counts it holds
  // back too. Lines still pending stay so. Inside the table, as every use of it.
  void send_entries() { table_.settle(maker_); }
  void send_counts();
  // The bytes of the long names this thread put in the table.
  NameBytes& names() { return maker_.names(); }
  // This thread's maker, what it enters the table with.
  SharedTable::Maker& maker() { return maker_; }
  // Between blocks of lines, where the thread holds nothing of the table's index.
  // The table's size is looked at there too: its lines go through the prefetch ring once it is
  // large (and it only grows).
  void refresh() {
    table_.refresh(maker_);
    ring_on_ = table_.size() > kPrefetchFrom;
    pending_.deepen(table_.size() > kDeepRingFrom);
  }
  // The longest user field NAME.LST can list.
  std::size_t longest_user() const;
  // The lines of each reason and oddity among the first `lines` lines since forget_lines(),
  // lines numbered in the range.
  LineCounts counts_of(std::uint64_t lines) const;

 private:
  // Lines go through the prefetch ring once the table has this many entries.
  static constexpr std::size_t kPrefetchFrom = std::size_t{1} << 13;
  // and through a deeper one from this many.
  static constexpr std::size_t kDeepRingFrom = std::size_t{1} << 16;
  void add_pending(std::string_view name, LinePlace place, bool in1, bool in2);
  void finish_oldest();
  // The road of a counted line, inlined into the walk over the lines: a call each would cost a
  // tenth of it.
  [[gnu::always_inline]] void count_entry(EntryId id, TableEntry& e, LinePlace place, bool in1,
                                          bool in2);
  void add_to_digest(EntryId id, bool in1, bool in2) {
    const std::uint64_t z = std::uint64_t{static_cast<std::uint32_t>(id)} << 2 |
                            std::uint64_t{in1} << 1 | std::uint64_t{in2};
    digest_ += detail::fold_product(z ^ seed_, detail::kHashB);
  }

  enum class UserVerdict : std::uint8_t { unknown, listed, not_listed };
  // What a file field with a blank is tallied under, once a pattern entry has examined it.
  struct CutField {
    bool known = false;
    bool excluded = false;
    EntryId id{};
  };

  bool tally(std::string_view line, LinePlace place, int sign, std::uint64_t commas);
  // What tally() does with a line once judged, for every line but the plain counted ones that
  // count_line() takes itself.
  [[gnu::noinline]] void tally_judged(std::string_view line, LinePlace place, int sign,
                                      Judged judged, const LineVerdict& v);
  // A counted line's file, through the prefetch ring where the table is large.
  [[gnu::always_inline]] void count_file(std::string_view file, LinePlace place, bool in1,
                                         bool in2);
  bool files_on() const { return files_on_; }
  bool user_listed(std::string_view user);
  // Whether a pattern entry examines the field and it is tallied under its part before a blank.
  [[gnu::always_inline]] bool cut_at_blank(std::string_view field) const;
  // The entry a file field is tallied under; false when FILE.LST leaves it out.
  [[gnu::always_inline]] bool entry_for_field(std::string_view field, EntryId& id);
  bool entry_for_cut_field(std::string_view field, EntryId& id);
  // The name's words are read once, for its hash and to be compared with the name in the table.
  [[gnu::always_inline]] FoundName find(std::string_view name) {
    const ShortName words(name);
    return find(name, words, table_.hash(name, words));
  }
  [[gnu::always_inline]] FoundName find(std::string_view name, std::uint64_t hash) {
    return find(name, ShortName(name), hash);
  }
  [[gnu::always_inline]] FoundName find(std::string_view name, const ShortName& words,
                                        std::uint64_t hash);

  unsigned old_oddities(const LineVerdict& v) const;
  void not_counted(NotCounted why, int sign) {
    if (sign > 0) ++counts_.not_counted[static_cast<std::size_t>(why)];
  }

  const ScanRules& rules_;
  // The lists asked on every line: whether NAME.LST, FILE.LST, a pattern of FILE.LST is on.
  const bool names_on_;
  const bool files_on_;
  const bool cut_files_;
  const bool lists_asked_;  // NAME.LST, or a pattern that cuts a file at a blank
  const LineLimits limits_;
  DayOddities days_;
  LineCounts counts_;  // but the lines before the limits, which counts_of() works out
  std::uint64_t counted_ = 0;
  SharedTable& table_;
  const bool plain_counts_;  // table_.plain(): no count cache either
  SharedTable::Maker maker_;
  NameIndex<UserVerdict> users_;    // user fields seen, with their verdict
  NameIndex<CutField> cut_fields_;  // file fields with a blank
  CountCache cache_;
  PrefetchRing pending_;  // empty while !ring_on_
  bool ring_on_ = false;
  const std::uint64_t seed_ = run_seed();
  std::uint64_t digest_ = 0;
  bool digest_on_ = true;
  bool plain_road_ = false;  // plain_counts_ && !digest_on_
};

// Nearly every counted line goes the whole way here, inlined into the walk over the lines:
// nothing odd about it, no user list, no pattern to cut its file at a blank.
inline bool LineTally::count_line(std::string_view line, LinePlace place, std::uint64_t commas) {
  if (line.empty() || line[0] != '(') return false;
  if (commas != LogFields::kCommasUnknown && limits_.words) {
    const detail::CommaVerdict c = detail::judge_from_commas(line, commas, limits_, days_);
    if (c.decided) {
      // The lines before the limits, most of a long log, are what the others leave (counts_of).
      if (c.judged == Judged::old) return true;
      if (c.odd == 0 && c.judged == Judged::not_counted) {
        // An upload, a short date: the reason its line is left out for.
        if (c.why != NotCounted::before_limits) not_counted(c.why, +1);
        return true;
      }
      if (c.odd == 0) {
        const std::string_view file = c.field(line, 4);
        if (!lists_asked_) {
          count_file(file, place, c.in1, c.in2);
          return true;
        }
        if (names_on_ && user_listed(c.field(line, 1))) {
          not_counted(NotCounted::listed_user, +1);
          return true;
        }
        if (!cut_at_blank(file)) {
          count_file(file, place, c.in1, c.in2);
          return true;
        }
      }
    }
  }
  // Not decided by the commas, or odd, or cut at a blank: the whole road (the verdict again).
  return tally(line, place, +1, commas);
}
inline void LineTally::count_file(std::string_view file, LinePlace place, bool in1, bool in2) {
  if (ring_on_) {
    if (file.size() <= PrefetchRing::kLongest) {
      add_pending(file, place, in1, in2);
      return;
    }
    finish_lines();
  }
  const FoundName found = find(file);
  if (found.excluded()) {
    not_counted(NotCounted::left_out, +1);
    return;
  }
  count_entry(found.id(), *found.entry, place, in1, in2);
}
inline void LineTally::count_entry(EntryId id, TableEntry& e, LinePlace place, bool in1, bool in2) {
  ++counted_;
  // One thread, no digest: the count alone, asked once.
  if (plain_road_) {
    table_.count_plain(e, place, in1, in2);
    return;
  }
  if (digest_on_) add_to_digest(id, in1, in2);
  if (plain_counts_) {
    table_.count_plain(e, place, in1, in2);
  } else if (cache_.on()) {
    table_.note_first(e, place);
    cache_.add(id, in1, in2);
  } else {
    table_.count(id, e, place, in1, in2);
  }
}
inline FoundName LineTally::find(std::string_view name, const ShortName& words,
                                 std::uint64_t hash) {
  // What the call of a new name needs is this thread's, not the line's: nothing is made for it
  // on the road of a name met before.
  return table_.find_or_add(maker_, name, words, hash, [this](std::string_view made) {
    return files_on() && file_excluded(made, rules_.files).excluded;
  });
}
inline bool LineTally::cut_at_blank(std::string_view field) const {
  return cut_files_ && has_blank(field);
}
inline bool LineTally::entry_for_field(std::string_view field, EntryId& id) {
  if (cut_at_blank(field)) return entry_for_cut_field(field, id);
  const FoundName found = find(field);
  id = found.id();
  return !found.excluded();
}

}  // namespace quon
