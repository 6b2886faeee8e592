/*
 * Turns a limit's text into a date key. set_date_limits() takes a text with a '-' for a span back
 * from today, such as 2-W, and keeps other text as it stands. A span's days are taken off today's
 * day number and the day reached is written as YYYYMMDD, so months and years are crossed with no
 * special case.
 */
#include "text/dates.h"

#include <cstdio>
#include <limits>

#include "text/text.h"

namespace quon {
namespace {

constexpr std::int64_t kCountCap = 1'000'000'000'000'000LL;  // far past any reachable date

}  // namespace

// Years are taken to start in March, so a leap day falls at the year's end and shifts no month. An
// era is 400 years, 146097 days; 719468 makes 1970-01-01 day 0.
std::int64_t days_from_civil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // The corrections take leap days out, so that an era's last day stays in its year: 146096 gives
  // 145999 / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

bool is_span_spec(std::string_view limit_text) {
  return limit_text.find('-') != std::string_view::npos;
}

Span parse_span(std::string_view limit_text) {
  std::string_view pieces[2];
  int found = 0;
  std::size_t start = 0;
  // Empty pieces are skipped, so --3--W reads as 3-W; what follows the second piece is ignored.
  while (found < 2 && start <= limit_text.size()) {
    std::size_t dash = limit_text.find('-', start);
    if (dash == std::string_view::npos) dash = limit_text.size();
    if (dash > start) pieces[found++] = limit_text.substr(start, dash - start);
    start = dash + 1;
  }
  Span span;
  std::string_view first = pieces[0];
  std::size_t i = 0;
  while (i < first.size() && (first[i] == ' ' || (first[i] >= '\t' && first[i] <= '\r'))) ++i;
  if (i < first.size() && first[i] == '+') ++i;
  for (; i < first.size() && first[i] >= '0' && first[i] <= '9'; ++i) {
    span.count = span.count * 10 + (first[i] - '0');
    // Capped after each digit, so the next multiplication by ten cannot overflow.
    if (span.count > kCountCap) span.count = kCountCap;
  }
  if (found == 2) span.unit = upcase(pieces[1][0]);
  return span;
}

std::int64_t span_days(std::int64_t count, char unit) {
  if (count > kCountCap) count = kCountCap;
  switch (upcase(unit)) {
    case 'D':
      return count;
    case 'W':
      return 7 * count;
    case 'M':
      return 30 * count;
    case 'Y':
      // A leap day for each four whole years: 4 gives 1461, 3 gives 1095.
      return 365 * count + count / 4;
    default:
      return 0;
  }
}

DateKey date_limit_from_span(std::int64_t count, char unit, const CivilDate& today) {
  const std::int64_t target = days_from_civil(today) - span_days(count, unit);
  // A day before the year 1000 gives an empty key, which also keeps huge spans from
  // civil_from_days(), where the year must fit an int.
  if (target < days_from_civil({1000, 1, 1})) return {};
  return date_key_of(civil_from_days(target));
}

DateKey date_key_of(const CivilDate& day) {
  char key[32];
  std::snprintf(key, sizeof key, "%04d%02d%02d", day.year, day.month, day.day);
  return key;
}

DateLimits set_date_limits(std::string_view limit1_spec, std::string_view limit2_spec,
                           bool two_limits, const CivilDate& today) {
  const auto limit_of = [&today](std::string_view limit_text) -> DateKey {
    if (!is_span_spec(limit_text)) return DateKey(limit_text);
    const Span span = parse_span(limit_text);
    return date_limit_from_span(span.count, span.unit, today);
  };
  DateLimits limits;
  limits.limit1 = limit_of(limit1_spec);
  limits.limit2 = two_limits ? limit_of(limit2_spec) : limits.limit1;
  limits.earliest_limit = limits.limit1 <= limits.limit2 ? limits.limit1 : limits.limit2;
  return limits;
}

}  // namespace quon
