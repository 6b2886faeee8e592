#pragma once
// Dates: the DateKey (YYYYMMDD text compared byte for byte), the date limits worked out from the
// settings (a literal key, or a span such as 30-D counted back from today on the real calendar),
// and the key of a log line's date field. Today is always given by the caller.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quon {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// A date key as text; every date test compares keys as byte strings.
using DateKey = std::string;

struct DateLimits {
  DateKey limit1;
  DateKey limit2;
  DateKey earliest_limit;  // the earlier of the two
};

// A limit_text holding "-" anywhere is a span; any other limit_text is a literal limit.
bool is_span_spec(std::string_view limit_text);

struct Span {
  std::int64_t count = 0;  // saturates instead of overflowing
  char unit = '\0';        // upper-cased; '\0' when the limit_text names no unit
};
// Splits at "-" (empty pieces skipped): the count leads the first piece, the unit is the first
// character of the second.
Span parse_span(std::string_view limit_text);

// Days a span stands for: D N, W 7N, M 30N, Y 365N + N/4, any other unit 0. Saturates.
std::int64_t span_days(std::int64_t count, char unit);

// The key YYYYMMDD of a day.
DateKey date_key_of(const CivilDate& day);

// The key of the day span_days before today; empty (every line reaches it) when that day lies
// before 1000-01-01.
DateKey date_limit_from_span(std::int64_t count, char unit, const CivilDate& today);

// Both limits from their specs, spans counted back from today; with one limit (the four-column
// layout) limit2 is limit1.
DateLimits set_date_limits(std::string_view limit1_spec, std::string_view limit2_spec,
                           bool two_limits, const CivilDate& today);

// Key of a log date field MM-DD-YYYY into out[0, 8): year, month, day. False when the field is
// shorter than 10 characters: such a line has no date and is never counted.
inline bool log_date_key(std::string_view field, char out[8]) {
  if (field.size() < 10) return false;
  out[0] = field[6];
  out[1] = field[7];
  out[2] = field[8];
  out[3] = field[9];
  out[4] = field[0];
  out[5] = field[1];
  out[6] = field[3];
  out[7] = field[4];
  return true;
}

// The 8 bytes of a key as one number that orders as the bytes do.
inline std::uint64_t key_word(const char* key) {
  std::uint64_t w;
  std::memcpy(&w, key, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// The key_word() of log_date_key(field), from two loads where the machine is little-endian: the
// year's bytes, then the month's and the day's.
inline bool log_date_word(std::string_view field, std::uint64_t& word) {
  if (field.size() < 10) return false;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t month_day;  // M M - D D - Y Y
    std::uint32_t year;
    std::memcpy(&month_day, field.data(), 8);
    std::memcpy(&year, field.data() + 6, 4);
    const std::uint32_t md = static_cast<std::uint32_t>(month_day & 0xFFFF) |
                             static_cast<std::uint32_t>(month_day >> 24 & 0xFFFF) << 16;
    word = std::uint64_t{__builtin_bswap32(year)} << 32 | __builtin_bswap32(md);
  } else {
    char key[8];
    log_date_key(field, key);
    word = key_word(key);
  }
  return true;
}

// Days since 1970-01-01 on the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

}  // namespace quon
