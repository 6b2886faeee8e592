#pragma once
// A log line's verdict. Every line that begins with "(" gets one verdict, from the scan and from a
// check alike: counted (on or after which limits), or not counted and why, and what is odd about
// it. The reasons stand in the order the tests decide them, the cheap ones first: most lines of a
// long log are decided by their first three fields.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tally/log_line.h"

namespace quon {

enum class NotCounted : std::uint8_t {
  few_fields,     // fewer than three fields: no date
  upload,         // the marker (U)
  short_date,     // a date field shorter than ten characters
  before_limits,  // a date before the earliest limit
  no_file,        // fewer than five fields: no file
  listed_user,    // NAME.LST lists the user
  left_out,       // FILE.LST leaves the file out
};
inline constexpr std::size_t kNotCountedReasons = 7;
// What a report says of the lines of each reason: "N lines ...".
inline constexpr const char* kNotCountedWords[kNotCountedReasons] = {
    "with fewer than three fields",
    "of uploads",
    "with a date field shorter than ten characters",
    "before the earliest limit",
    "with fewer than five fields",
    "of users NAME.LST lists",
    "of files FILE.LST leaves out",
};

// The same of one line: "line 12: not counted: ...".
inline constexpr const char* kNotCountedLine[kNotCountedReasons] = {
    "it has fewer than three fields",
    "an upload",
    "its date field is shorter than ten characters",
    "its date is before the earliest limit",
    "it has fewer than five fields",
    "NAME.LST lists its user",
    "FILE.LST leaves its file out",
};

// What is odd about a line: none changes its verdict (a date's characters are compared as they
// stand, empty fields are skipped), but each is a mistake the sysop would want to hear of. The
// dates, the marker and the file field are looked at in lines that reach the lists.
enum class Oddity : std::uint8_t {
  no_calendar_day,   // a date that is no day of the calendar (13-45-2026, 12/20/2026)
  after_today,       // a date after today
  year_first_date,   // a date written YYYY-MM-DD, which counts nothing
  empty_field,       // an empty field among the first five: a later field is taken as the file
  lower_case_mark,   // a marker in lower case, such as (u), which is no upload
  blank_edged_file,  // a file field that begins or ends with a blank
  few_fields,        // fewer than five fields
  long_name,         // a file field longer than kLongestName, kept as its first bytes
};
inline constexpr std::size_t kOddities = 8;
// What a report says of the lines of each oddity: "N lines ...".
inline constexpr const char* kOddityWords[kOddities] = {
    "whose date is no day of the calendar (counted by its characters as they stand)",
    "dated after today (counted in both windows)",
    "whose date is written YYYY-MM-DD, not MM-DD-YYYY (counted nothing)",
    ("with an empty field among the first five (empty fields are skipped, so a later field "
     "stands in the file's place)"),
    "whose mark is in lower case (only (U) marks an upload)",
    "whose file field begins or ends with a blank (part of the name)",
    "with fewer than five fields (counted nothing)",
    "whose file field is longer than 65536 bytes (tallied by its first 65536, its length and a "
    "digest of the rest)",
};
inline constexpr unsigned odd_bit(Oddity o) {
  return 1u << static_cast<unsigned>(o);
}

// Whether the date field's first ten characters are a day of the calendar as MM-DD-YYYY.
bool is_calendar_day(std::string_view date);

// The oddities of a date by its key (no day of the calendar, after today), each worked out once:
// a log holds few distinct days, mostly in runs (date order), else over and over (random order).
class DayOddities {
 public:
  explicit DayOddities(std::uint64_t today_word) : today_(today_word) {
    // Key 0 is a field of 00 bytes, no day: every slot starts right for it.
    for (Slot& slot : slots_) slot = {0, 0, odd_bit(Oddity::no_calendar_day)};
  }
  // date: the field that key is the key of, ten characters or more. The key holds its digits;
  // what stands between them (12-20-2026 or 12/20/2026) is the rest of what makes a date a day,
  // and lies among its first eight bytes.
  unsigned of(std::uint64_t key, std::string_view date) {
    const std::uint64_t head = load64(date.data());
    if (key == last_.key && head == last_.head) return last_.odd;
    Slot& slot = slots_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (slot.key != key || slot.head != head) slot = {key, head, work_out(key, date)};
    last_ = slot;
    return slot.odd;
  }

 private:
  static constexpr unsigned kSlotBits = 8;
  struct Slot {
    std::uint64_t key;
    std::uint64_t head;  // the date's first eight bytes
    unsigned odd;
  };
  unsigned work_out(std::uint64_t key, std::string_view date) const {
    return (is_calendar_day(date) ? 0u : odd_bit(Oddity::no_calendar_day)) |
           (key > today_ ? odd_bit(Oddity::after_today) : 0u);
  }
  std::uint64_t today_;
  Slot last_ = {0, 0, odd_bit(Oddity::no_calendar_day)};
  Slot slots_[std::size_t{1} << kSlotBits];
};

// The limits a line is judged by; today: the key word of today (a date after it is odd).
struct LineLimits {
  LineLimits(const std::string& earliest_limit, const std::string& limit1,
             const std::string& limit2, std::uint64_t today_word)
      : earliest(earliest_limit),
        limit1(limit1),
        limit2(limit2),
        today(today_word),
        words(earliest.one_word() && this->limit1.one_word() && this->limit2.one_word()) {}
  KeyLimit earliest;
  KeyLimit limit1;
  KeyLimit limit2;
  std::uint64_t today;
  bool words;  // every limit one word (as the settings' limits always are)
};

// What the line's own bytes decide, before the lists are asked. judge_line() sets what its
// answer (Judged) needs.
struct LineVerdict {
  NotCounted why;
  bool in1;  // on or after limit 1
  bool in2;
  unsigned odd;  // odd_bit() of each Oddity
  std::string_view marker, user, date, file;
};

// How judge_line() decided a line.
enum class Judged : std::uint8_t {
  old,          // not counted: its date is before the earliest limit, and nothing is odd about it
  not_counted,  // not counted for v.why, with v.odd
  to_lists,  // the lists decide (NAME.LST by user, then FILE.LST by file), with v.in1, v.in2, v.odd
};

namespace detail {

// A marker other than "(" a capital ")" that holds a lower-case letter.
inline bool lower_case_in(std::string_view marker) {
  for (const char c : marker) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// The oddities of a line that reaches the lists, but an empty field: its date's (by its key),
// a mark in lower case, a file field that begins or ends with a blank.
[[gnu::always_inline]] inline unsigned oddities_to_lists(std::uint64_t key, std::string_view marker,
                                                         std::string_view date,
                                                         std::string_view file, DayOddities& days) {
  unsigned odd = days.of(key, date);
  // Nearly every mark is three bytes with a capital between the brackets, as (D): its second
  // and third bytes as one number, the bracket's the high byte, lie from "A)" to "Z)".
  const auto byte = [&](std::size_t k) { return unsigned{static_cast<unsigned char>(marker[k])}; };
  const bool plain_mark =
      marker.size() == 3 && ((byte(2) << 8 | byte(1)) - (unsigned{')'} << 8 | 'A')) < 26;
  if (!plain_mark && lower_case_in(marker)) odd |= odd_bit(Oddity::lower_case_mark);
  if (file.front() == ' ' || file.back() == ' ') odd |= odd_bit(Oddity::blank_edged_file);
  return odd;
}

// What the commas among a line's first 64 bytes decide of it (judge_from_commas()): where they
// end its first five fields and hold no empty one, as in nearly every line of a log, its
// verdict, else nothing.
struct CommaVerdict {
  bool decided;  // nothing below is set where not
  Judged judged;
  NotCounted why;  // where not_counted
  bool in1, in2;   // where to_lists
  unsigned odd;    // where not old
  unsigned at[5];  // the end of each of the first five fields: a comma, or the line's end
  std::string_view field(std::string_view line, int k) const {
    const unsigned from = k == 0 ? 0 : at[k - 1] + 1;
    return std::string_view(line.data() + from, at[k] - from);
  }
  // The verdict as judge_line() gives it of a line not old, the file field's set for every line.
  void give(std::string_view line, LineVerdict& v) const {
    if (judged == Judged::to_lists) {
      v.in1 = in1;
      v.in2 = in2;
    } else {
      v.why = why;
    }
    v.odd = odd;
    v.marker = field(line, 0);
    v.user = field(line, 1);
    v.date = field(line, 2);
    v.file = field(line, 4);
  }
};

// judge_line() from the line's commas among its first 64 bytes; limits.words must hold. Decided
// where those bytes hold the commas that end its first four fields and the fifth ends there too
// (at a comma, or at the line's end), none of the five empty.
[[gnu::always_inline]] inline CommaVerdict judge_from_commas(std::string_view line,
                                                             std::uint64_t commas,
                                                             const LineLimits& limits,
                                                             DayOddities& days) {
  CommaVerdict c;
  c.decided = false;
  const std::uint64_t after1 = commas & (commas - 1);
  const std::uint64_t after2 = after1 & (after1 - 1);
  const std::uint64_t after3 = after2 & (after2 - 1);
  if (after3 == 0) return c;  // fewer than four commas among the bytes
  const std::uint64_t after4 = after3 & (after3 - 1);
  c.at[0] = static_cast<unsigned>(std::countr_zero(commas));
  c.at[1] = static_cast<unsigned>(std::countr_zero(after1));
  c.at[2] = static_cast<unsigned>(std::countr_zero(after2));
  c.at[3] = static_cast<unsigned>(std::countr_zero(after3));
  if (after4 != 0) {
    c.at[4] = static_cast<unsigned>(std::countr_zero(after4));
  } else {
    // The fifth field runs to the line's end, or may run past the bytes looked at.
    if (line.size() > 64 || line.size() == c.at[3] + 1) return c;
    c.at[4] = static_cast<unsigned>(line.size());
  }
  // An empty field among the five: a comma right after one of the first four, the first pair of
  // commas side by side at the fourth or before.
  if (static_cast<unsigned>(std::countr_zero(commas & (commas >> 1))) <= c.at[3]) return c;
  c.decided = true;
  if (is_upload(c.field(line, 0))) {
    c.judged = Judged::not_counted;
    c.why = NotCounted::upload;
    c.odd = 0;
    return c;
  }
  std::uint64_t key;
  if (!log_date_word(c.field(line, 2), key)) {
    c.judged = Judged::not_counted;
    c.why = NotCounted::short_date;
    c.odd = 0;
    return c;
  }
  if (key < limits.earliest.word()) {
    if (!year_first_key(key)) {
      c.judged = Judged::old;
      return c;
    }
    c.judged = Judged::not_counted;
    c.why = NotCounted::before_limits;
    c.odd = odd_bit(Oddity::year_first_date);
    return c;
  }
  c.judged = Judged::to_lists;
  c.in1 = key >= limits.limit1.word();
  c.in2 = key >= limits.limit2.word();
  c.odd = oddities_to_lists(key, c.field(line, 0), c.field(line, 2), c.field(line, 4), days);
  return c;
}

// judge_line() field by field.
template <bool kFileAlways>
[[gnu::always_inline]] inline Judged judge_by_fields(std::string_view line,
                                                     const LineLimits& limits, DayOddities& days,
                                                     LineVerdict& v, std::uint64_t commas) {
  LogFields fields(line, commas);
  if (!fields.first_three(v.marker, v.user, v.date)) {
    v.why = NotCounted::few_fields;
    v.odd = odd_bit(Oddity::few_fields);
    return Judged::not_counted;
  }
  // The file field of a line decided before it (kFileAlways).
  const auto file_anyway = [&] {
    if constexpr (kFileAlways) {
      if (!fields.file(v.file)) v.file = {};
    }
  };
  if (is_upload(v.marker)) {
    file_anyway();
    v.why = NotCounted::upload;
    v.odd = 0;
    return Judged::not_counted;
  }
  std::uint64_t key;
  if (!log_date_word(v.date, key)) {
    // An empty user field moves the fields after it up: the date is then another field.
    v.odd = fields.skipped_empty() ? odd_bit(Oddity::empty_field) : 0u;
    file_anyway();
    v.why = NotCounted::short_date;
    return Judged::not_counted;
  }
  if (!limits.earliest.reached(key)) {
    file_anyway();
    if (!year_first_key(key)) return Judged::old;
    v.why = NotCounted::before_limits;
    v.odd = odd_bit(Oddity::year_first_date);
    return Judged::not_counted;
  }
  if (!fields.file(v.file)) {
    v.why = NotCounted::no_file;
    v.odd =
        odd_bit(Oddity::few_fields) | (fields.skipped_empty() ? odd_bit(Oddity::empty_field) : 0u);
    return Judged::not_counted;
  }
  v.in1 = limits.limit1.reached(key);
  v.in2 = limits.limit2.reached(key);
  // Only a line longer than a block, whose commas are not known, holds a name past the bound.
  v.odd = oddities_to_lists(key, v.marker, v.date, v.file, days) |
          (fields.skipped_empty() ? odd_bit(Oddity::empty_field) : 0u) |
          (v.file.size() > kLongestName ? odd_bit(Oddity::long_name) : 0u);
  return Judged::to_lists;
}
// The same, a call: where the commas are known, few lines need it.
template <bool kFileAlways>
[[gnu::noinline]] Judged judge_by_fields_apart(std::string_view line, const LineLimits& limits,
                                               DayOddities& days, LineVerdict& v,
                                               std::uint64_t commas) {
  return judge_by_fields<kFileAlways>(line, limits, days, v, commas);
}

}  // namespace detail

// The verdict of a line that begins with "(", without its line end; days: the oddities of the
// dates met, made with limits.today. With kFileAlways, v.file is read for every line that has five
// fields, not only for the lines that reach the lists (the scan never needs it; a check asks of
// every line).
// commas: what LogFields takes, where the commas of the line's first bytes are known already.
template <bool kFileAlways = false>
[[gnu::always_inline]] inline Judged judge_line(std::string_view line, const LineLimits& limits,
                                                DayOddities& days, LineVerdict& v,
                                                std::uint64_t commas = LogFields::kCommasUnknown) {
  if (commas == LogFields::kCommasUnknown)
    return detail::judge_by_fields<kFileAlways>(line, limits, days, v, commas);
  if (!limits.words)
    return detail::judge_by_fields_apart<kFileAlways>(line, limits, days, v, commas);
  const detail::CommaVerdict c = detail::judge_from_commas(line, commas, limits, days);
  if (!c.decided) return detail::judge_by_fields_apart<kFileAlways>(line, limits, days, v, commas);
  if (c.judged != Judged::old) c.give(line, v);
  return c.judged;
}

}  // namespace quon
