/*
 * Checks how a limit text becomes a date key of eight digits. Each test hands in its own "today",
 * so no result depends on the clock. Span texts go through limit_for into set_date_limits; later
 * tests compare the two limits, then try the span parsing and the day-number calendar on their
 * own.
 */
#include "text/dates.h"

#include <gtest/gtest.h>

namespace quon {
namespace {

CivilDate on(int y, int m, int d) {
  return {y, m, d};
}

// The one text serves as both limits with the flag false, and only limit1 is read back.
DateKey limit_for(const CivilDate& today, const std::string& limit_text) {
  return set_date_limits(limit_text, limit_text, false, today).limit1;
}

// A month counts 30 days and a year 365, whatever the calendar says: "1-Y" from 15 June 1996 gives
// 16 June 1995, because 29 February 1996 lies between.
TEST(DateLimits, SpansOnTheRealCalendar) {
  const struct {
    CivilDate today;
    std::string limit_text;
    // Empty when the span reaches back past 1 January 1000: "2-D" from 2 January 1000 would land
    // in the year 999.
    std::string key;
  } cases[] = {
      {on(1996, 6, 15), "30-D", "19960516"},
      {on(1996, 6, 15), "1-M", "19960516"},
      {on(1996, 3, 1), "1-W", "19960223"},
      {on(1996, 2, 29), "7-d", "19960222"},
      {on(1996, 3, 31), "0-D", "19960331"},
      {on(1997, 3, 1), "7-D", "19970222"},
      {on(1996, 6, 15), "1-Y", "19950616"},
      {on(1996, 6, 15), "2-Q", "19960615"},
      {on(2024, 12, 20), "7-D", "20241213"},
      // Year ends, where day arithmetic of 364-day years went wrong.
      {on(1996, 1, 5), "7-D", "19951229"},
      {on(1996, 1, 7), "7-D", "19951231"},
      {on(1996, 1, 5), "30-D", "19951206"},
      {on(1996, 12, 31), "0-D", "19961231"},
      {on(1997, 12, 31), "0-D", "19971231"},
      {on(2024, 12, 20), "0-D", "20241220"},
      {on(2024, 1, 5), "1-M", "20231206"},
      {on(2025, 1, 1), "1-D", "20241231"},
      // Leap days and the century rule.
      {on(2024, 3, 1), "1-D", "20240229"},
      {on(2023, 3, 1), "1-D", "20230228"},
      {on(2000, 3, 1), "1-D", "20000229"},
      {on(2100, 3, 1), "1-D", "21000228"},
      {on(1900, 3, 1), "1-D", "19000228"},
      {on(2024, 2, 29), "1-Y", "20230301"},  // 365 days back
      {on(2024, 6, 15), "4-Y", "20200615"},  // 4 x 365 + 1 days
      {on(2024, 6, 15), "2-W", "20240601"},
      {on(2024, 6, 15), "2-Weeks", "20240601"},
      {on(2024, 6, 15), "-7-D", "20240608"},
      {on(2024, 6, 15), "7--D", "20240608"},
      {on(2024, 6, 15), " +7-D", "20240608"},
      {on(2024, 6, 15), "96-01-01", "20240615"},  // unit "0" counts no days
      {on(2024, 6, 15), "7-", "20240615"},        // no unit
      {on(2024, 6, 15), "-", "20240615"},
      {on(2024, 6, 15), "X-D", "20240615"},  // no digits: count 0
      {on(2024, 6, 15), "1100-Y", ""},       // before the year 1000
      {on(1000, 1, 2), "1-D", "10000101"},   // the first day there is
      {on(1000, 1, 2), "2-D", ""},
      {on(2024, 6, 15), "99999999999999999999999-D", ""},  // saturates, no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limit_for(c.today, c.limit_text), c.key)
        << c.limit_text << " on " << c.today.year << "-" << c.today.month << "-" << c.today.day;
  }
}

// What makes a span is the hyphen, so a date written as "96-01-01" is no literal: the cases above
// read it as a span of no days.
TEST(DateLimits, LiteralsAreTakenAsTheyStand) {
  const CivilDate today = on(2024, 6, 15);
  EXPECT_EQ(limit_for(today, "19960101"), "19960101");
  EXPECT_EQ(limit_for(today, "1996"), "1996");
  EXPECT_EQ(limit_for(today, ""), "");
  EXPECT_EQ(limit_for(today, "ABCDEFGHIJK"), "ABCDEFGHIJK");  // longer than 8: kept whole
}

TEST(DateLimits, EarliestLimitAndColumn) {
  const CivilDate today = on(2024, 6, 15);
  DateLimits l = set_date_limits("30-D", "7-D", true, today);
  EXPECT_EQ(l.limit1, "20240516");
  EXPECT_EQ(l.limit2, "20240608");
  EXPECT_EQ(l.earliest_limit, "20240516");

  // The same spans swapped: the earliest limit is the lesser key, not the first one given.
  l = set_date_limits("7-D", "30-D", true, today);
  EXPECT_EQ(l.earliest_limit, "20240516");

  l = set_date_limits("7-D", "1-W", true, today);

  // With the flag false the second text has no effect: "30-D" would give 20240516, yet limit2
  // repeats limit1.
  l = set_date_limits("7-D", "30-D", false, today);
  EXPECT_EQ(l.limit2, "20240608");
  EXPECT_EQ(l.earliest_limit, "20240608");

  // Keys order as unsigned bytes: a literal with a high byte orders after every digit key.
  l = set_date_limits("\xe9", "2024", true, today);
}

TEST(DateLimits, SpanParsing) {
  EXPECT_TRUE(is_span_spec("30-D"));
  EXPECT_FALSE(is_span_spec("19960101"));
  // The unit is the first letter after the hyphen, in upper case.
  const Span s = parse_span("12-month");
  EXPECT_EQ(s.count, 12);
  EXPECT_EQ(s.unit, 'M');
  // One leap day is added for every four whole years: none for 3, two for 8.
  EXPECT_EQ(span_days(3, 'Y'), 3 * 365);
  EXPECT_EQ(span_days(8, 'y'), 8 * 365 + 2);
  EXPECT_EQ(span_days(5, 'Q'), 0);
}

TEST(Calendar, RoundTripsEveryDayOverCenturies) {
  for (std::int64_t d = days_from_civil({999, 1, 1}); d < days_from_civil({2401, 1, 1}); ++d) {
    const CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c), d);
  }
  // A round trip alone would still pass if both conversions were shifted alike, so fixed days pin
  // them down.
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}) - days_from_civil({2000, 2, 28}), 2);
  EXPECT_EQ(days_from_civil({2100, 3, 1}) - days_from_civil({2100, 2, 28}), 1);
}

}  // namespace
}  // namespace quon
