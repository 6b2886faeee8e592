/*
 * Checks how one log line is taken apart and judged, from splitting at commas up to the verdict.
 * The field tests hold FieldReader against a simple split, then use FieldReader as the model for
 * the quicker LogFields. The date tests turn MM-DD-YYYY text into an eight-byte YYYYMMDD key, show
 * that its word form agrees, and compare such words with limits of other lengths. The last tests
 * run whole lines through judge_line, with one DayOddities kept across calls, and check the
 * calendar rule by itself. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "tally/log_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tally/verdict.h"

namespace quon {
namespace {

TEST(FieldReader, CommasAtEveryPlaceOfAWord) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 39, so the empty line is covered too, and it must yield no field.
    std::string line(random() % 40, 'a');
    for (char& c : line) c = random() % 3 == 0 ? ',' : static_cast<char>('a' + random() % 26);
    std::vector<std::string> want;
    std::string piece;
    // The added comma ends the last piece, which would otherwise never be pushed. Empty pieces are
    // skipped, since the reader is expected to run neighbouring commas together.
    for (const char c : line + ",") {
      if (c != ',') {
        piece += c;
      } else if (!piece.empty()) {
        want.push_back(piece);
        piece.clear();
      }
    }
    // Read from every offset into a buffer, so the words fall at every alignment.
    const std::size_t shift = static_cast<std::size_t>(round % 8);
    // The '#' bytes lie before the view, so one turning up in a field would mean the reader looked
    // ahead of its start.
    const std::string padded = std::string(shift, '#') + line;
    FieldReader reader(std::string_view(padded).substr(shift));
    std::vector<std::string> got;
    std::string_view field;
    while (reader.next(field)) got.emplace_back(field);
    EXPECT_EQ(got, want) << line;
  }
}

// Leading and doubled commas yield no field, so the five read are (D), A, B, C and D; E and F stay
// unread because the count stops the loop first.
TEST(FieldReader, EmptyFieldsCollapse) {
  FieldReader reader(",,(D),,A,,,B,C,D,E,F");
  std::string_view field[5];
  int count = 0;
  while (count < 5 && reader.next(field[count])) ++count;
  ASSERT_EQ(count, 5);
  EXPECT_EQ(field[0], "(D)");
  EXPECT_EQ(field[4], "D");
}

// The fields the fast path reads from the commas of a line's first bytes are those a plain walk
// of the line finds, wherever the commas fall and whatever the fields' lengths.
TEST(LogFields, TheSameFieldsAsAPlainWalk) {
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string line = "(";
    const int length = static_cast<int>(random() % 90);
    // The chance of a comma goes from one in two to one in thirteen as the rounds go by, giving
    // lines crowded with empty fields as well as lines with few, long ones.
    for (int k = 0; k < length; ++k)
      line += random() % (2u + static_cast<unsigned>(round % 12)) == 0
                  ? ','
                  : static_cast<char>('a' + random() % 26);
    std::string_view want[5];
    FieldReader plain(line);
    // Reading stops at five, so found == 5 means five or more non-empty fields. The file is the
    // fifth of these, want[4]; the fourth is read past and not compared.
    int found = 0;
    while (found < 5 && plain.next(want[found])) ++found;
    LogFields fields(line);
    std::string_view marker, user, date, file;
    ASSERT_EQ(fields.first_three(marker, user, date), found >= 3) << line;
    // file() is asked for only after first_three() has succeeded on the same object.
    if (found < 3) continue;
    EXPECT_EQ(marker, want[0]) << line;
    EXPECT_EQ(user, want[1]) << line;
    EXPECT_EQ(date, want[2]) << line;
    ASSERT_EQ(fields.file(file), found == 5) << line;
    if (found == 5) {
      EXPECT_EQ(file, want[4]) << line;
    }
  }
}

// Month, day and year are taken by position: 01-05-1996 gives 19960105. The separators may be
// slashes and text after the tenth byte is ignored, but a field under ten bytes is refused. The
// key has no terminating null, hence the explicit length of 8.
TEST(LogDateKey, FixedPositions) {
  char key[8];
  ASSERT_TRUE(log_date_key("01-05-1996", key));
  EXPECT_EQ(std::string(key, 8), "19960105");
  ASSERT_TRUE(log_date_key("12/25/1996 extra", key));
  EXPECT_EQ(std::string(key, 8), "19961225");
  EXPECT_FALSE(log_date_key("1-5-1996", key));
  EXPECT_FALSE(log_date_key("", key));
}

// The word of a date field orders as its key's bytes do, whatever the bytes.
TEST(LogDateKey, TheWordOfAFieldIsThatOfItsKey) {
  std::uint64_t word = 0;
  // The third field holds a zero byte, so its length of 10 is given; without it the string would
  // end there and be too short for a date. Bytes above 0x7f show whether any are treated as
  // signed.
  for (const std::string& field :
       {std::string("01-05-1996"), std::string("12/25/1996 extra"),
        std::string("\xff\x80-\x01\x7f-\xfe\x00\x10\x20", 10), std::string("AB-CD-EFGH")}) {
    char key[8];
    ASSERT_TRUE(log_date_key(field, key));
    ASSERT_TRUE(log_date_word(field, word));
    EXPECT_EQ(word, key_word(key)) << testing::PrintToString(field);
  }
  EXPECT_FALSE(log_date_word("1-5-1996", word));
}

// A key reaches a limit when it is not below it in unsigned byte order, a prefix sorting before
// anything longer. So 19960101 reaches 1996, but 20240601 does not reach 202406011. The empty
// limit is reached by all keys, and 0xe9 lies above the digit 9.
TEST(KeyLimit, LimitsOfAnyLength) {
  const struct {
    std::string limit;
    std::string key;
    bool reached;
  } cases[] = {
      {"20240601", "20240601", true}, {"20240601", "20240531", false},
      {"20240601", "20991231", true}, {"1996", "19960101", true},
      {"1996", "19951231", false},    {"1996", "19970101", true},
      {"", "00000000", true},         {"202406011", "20240601", false},
      {"2024060", "20240601", true},  {"\xe9", "99999999", false},
  };
  for (const auto& c : cases) {
    const KeyLimit limit(c.limit);
    EXPECT_EQ(limit.reached(key_word(c.key.data())), c.reached) << c.limit << " / " << c.key;
  }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// Each line's verdict and oddities, the same however often and in whatever order its date comes
// (the days' oddities are kept).
TEST(Verdict, EachReasonAndOddityOfALine) {
  const struct {
    std::string_view line;
    Judged judged;
    NotCounted why;
    unsigned odd;
  } cases[] = {
      {"(D),A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, 0},
      {"(D),A,12-00-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::no_calendar_day)},
      {"(D),A,13-45-2026,1,F.ZIP",
       Judged::to_lists,
       {},
       odd_bit(Oddity::no_calendar_day) | odd_bit(Oddity::after_today)},
      {"(D),A,12/20/2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::no_calendar_day)},
      {"(D),A,02-29-2025,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::no_calendar_day)},
      {"(D),A,02-29-2024,1,F.ZIP", Judged::to_lists, {}, 0},
      {"(D),A,12-26-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::after_today)},
      {"(D),A,12-25-2026,1,F.ZIP", Judged::to_lists, {}, 0},
      {"(D),A,2026-12-20,1,F.ZIP", Judged::not_counted, NotCounted::before_limits,
       odd_bit(Oddity::year_first_date)},
      {"(D),A,11-01-2023,1,F.ZIP", Judged::old, {}, 0},
      {"(D),A,12-20-2026,1,,100", Judged::to_lists, {}, odd_bit(Oddity::empty_field)},
      {"(D),,A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::empty_field)},
      {"(u),A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::lower_case_mark)},
      {"(a),A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::lower_case_mark)},
      {"(z),A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::lower_case_mark)},
      {"(Z),A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, 0},
      {"(Dx,A,12-20-2026,1,F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::lower_case_mark)},
      {"(U),A,12-20-2026,1,F.ZIP", Judged::not_counted, NotCounted::upload, 0},
      {"(D),A,12-20-2026,1, F.ZIP", Judged::to_lists, {}, odd_bit(Oddity::blank_edged_file)},
      {"(D),A,12-20-2026,1,F.ZIP ", Judged::to_lists, {}, odd_bit(Oddity::blank_edged_file)},
      {"(D),A,12-20-2026,1", Judged::not_counted, NotCounted::no_file, odd_bit(Oddity::few_fields)},
      {"(D),A", Judged::not_counted, NotCounted::few_fields, odd_bit(Oddity::few_fields)},
      {"(D),A,12-1,1,F.ZIP", Judged::not_counted, NotCounted::short_date, 0},
      // An empty user field moves the date up: the line is short of a date, and says why.
      {"(D),,12-30-2026,12345,THEDRAW.ZIP", Judged::not_counted, NotCounted::short_date,
       odd_bit(Oddity::empty_field)},
      {"(D),A,,12-20-2026,1", Judged::not_counted, NotCounted::no_file,
       odd_bit(Oddity::few_fields) | odd_bit(Oddity::empty_field)},
  };
  // The last argument is today: 12-25-2026 is not odd, 12-26-2026 is after it. Keys are compared
  // even for impossible dates, so 13-45-2026, as 20261345, is also after today. The year-first
  // 2026-12-20 read by position gives 2-20206-, which sorts below 20240101, yet the line is
  // expected as not counted with its oddity, not as old.
  const LineLimits limits("20240101", "20240101", "20261218", key_word("20261225"));
  // Shared by all rounds, so later ones meet dates already looked up; a fresh one per line would
  // leave the kept answers untested.
  DayOddities days(limits.today);
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 2 step by seven, round 1 goes backwards. Stepping by seven reaches each of the
    // 25 cases once because 25 is not a multiple of 7; a table whose size is one would leave cases
    // out.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      // Rounds after the first take the lines in another order.
      const auto& c = cases[round == 1 ? std::size(cases) - 1 - k : (k * 7) % std::size(cases)];
      SCOPED_TRACE(std::string(c.line));
      LineVerdict v{};
      const Judged judged = judge_line(c.line, limits, days, v);
      EXPECT_EQ(judged, c.judged);
      // For an old line only the judgement is checked, not the contents of v; likewise why is
      // compared only for lines not counted.
      if (judged == Judged::old) continue;
      EXPECT_EQ(v.odd, c.odd);
      if (judged == Judged::not_counted) {
        EXPECT_EQ(v.why, c.why);
      }
    }
  }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// The calendar's leap years: every fourth, but a century only every fourth century.
TEST(Verdict, DaysOfTheCalendar) {
  for (const char* day : {"02-29-2000", "02-29-2024", "12-31-1999", "01-01-0001"})
    EXPECT_TRUE(is_calendar_day(day)) << day;
  // Besides the leap days, these cover a 31st in a 30-day month, month 00, day 00 and month 13.
  for (const char* day : {"02-29-1900", "02-29-2100", "02-29-2025", "04-31-2026", "00-10-2026",
                          "12-00-2026", "13-01-2026"})
    EXPECT_FALSE(is_calendar_day(day)) << day;
}

}  // namespace
}  // namespace quon
