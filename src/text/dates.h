#pragma once
// Dates: the DateKey (YYYYMMDD text compared byte for byte), the date limits worked out from the
// settings (a literal key, or a span such as 30-D counted back from today on the real calendar).
// Today is always given by the caller.

#include <cstdint>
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

// Days since 1970-01-01 on the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

}  // namespace quon
