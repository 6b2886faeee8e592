#include <gtest/gtest.h>

#include "bulletin/bulletin.h"

namespace quon {
namespace {

const std::string kF9 = "\xf9";
// Twelve bytes, the width shown_name gives a name.
const std::string kNameFill = "\xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9";

TEST(ReplaceAll, LeftToRightWithoutOverlap) {
  // The first two signs match and the third is left without a partner.
  std::string line = "%%%";
  EXPECT_EQ(replace_all(line, "%%", "07"), "07%");
  line = "a%%b%%c";
  EXPECT_EQ(replace_all(line, "%%", "+99"), "a+99b+99c");
  line = "AAA";
  EXPECT_EQ(replace_all(line, "A", "AA"), "AAAAAA");  // replaced text is not searched again
  line = "xCODERy";
  EXPECT_EQ(replace_all(line, "CODER", ""), "xy");
  line = "none";
  EXPECT_EQ(replace_all(line, "%%", "07"), "none");
  // The length is given because the zero byte would otherwise end the string. The expected literal
  // is split in two, since \012 in one piece would be read as a single octal escape.
  line = std::string("a\0%%", 4);
  EXPECT_EQ(replace_all(line, "%%", "12"), std::string("a\0"
                                                       "12",
                                                       4));  // 00 is an ordinary byte
}

// The flag is only ever set, so one flag can be passed along over the lines of a template and
// tells at the end whether any held CODER.
TEST(FillCredit, EveryOccurrence) {
  bool seen = false;
  std::string line = "by CODER and CODER\n";
  fill_credit(line, seen);
  EXPECT_EQ(line, "by RoVaN and RoVaN\n");
  EXPECT_TRUE(seen);
  line = "plain\n";
  fill_credit(line, seen);
  EXPECT_TRUE(seen);  // stays set
  bool fresh = false;
  fill_credit(line, fresh);
  EXPECT_FALSE(fresh);
}

TEST(FillColumn, CountsNamesAndFillers) {
  const EntryTable table{{"README.TXT", 7, 0},
                         {"TEN.ZIP", 10, 0},
                         {"GAME.ZIP", 42, 0},
                         {"BIG.ARJ", 150, 0},
                         {"ZERO.ZIP", 0, 3}};
  const std::string tpl = "  %% 111111111111\n";
  const std::string expected[] = {
      "  07 README.TXT  \n",
      "  10 TEN.ZIP     \n",  // no zero before two digits
      "  42 GAME.ZIP    \n",
      " +99 BIG.ARJ     \n",
      "  " + kF9 + kF9 + " " + kNameFill + "\n",  // count 0
      "  " + kF9 + kF9 + " " + kNameFill + "\n",  // past the last entry
  };
  // One cursor runs through the six calls: five entries and one call past the end, which still
  // moves it on to 6.
  std::size_t cursor = 0;
  for (const std::string& want : expected) {
    std::string line = tpl;
    fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(cursor, 6u);

  // Entry 3 has the count 150. Its +99 finds no space to take, so the count token stays, but the
  // name is filled and the entry used up.
  cursor = 3;
  std::string line = "%%111111111111";  // no space before the token: it stays
  fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "%%BIG.ARJ     ");
  EXPECT_EQ(cursor, 4u);
}

TEST(FillColumn, CountsAndCursors) {
  // 98 is still shown in digits, while 99 already becomes +99.
  const EntryTable table{{"A.ZIP", 98, 99}, {"B.ZIP", 9, 10}};
  std::size_t cursor = 0;
  std::string line = "%% 111111111111 %% 111111111111";  // one entry, shown twice
  fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "98 A.ZIP        98 A.ZIP       ");
  EXPECT_EQ(cursor, 1u);

  line = "111111111111 only a name";  // no count token: untouched, the cursor stays
  fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "111111111111 only a name");
  EXPECT_EQ(cursor, 1u);

  line = "[%%]";  // a count without a name token still uses the entry up
  fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "[09]");
  EXPECT_EQ(cursor, 2u);

  cursor = 0;
  line = " $$ 222222222222";
  fill_column(line, kColumnTokens[1], table, cursor, SortKey::count2);
  EXPECT_EQ(line, "+99 A.ZIP       ");

  cursor = 1;
  // Only the tokens of the column asked for are replaced; those of the fourth wait for the call
  // after the cursor is set back to 0.
  line = "\x9c\x9c 333333333333 \x15\x15 444444444444";
  fill_column(line, kColumnTokens[2], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "09 B.ZIP        \x15\x15 444444444444");
  cursor = 0;
  fill_column(line, kColumnTokens[3], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "09 B.ZIP        98 A.ZIP       ");
}

// Names are brought to twelve characters: shorter ones are padded, twelve stay as they are, and
// the thirteen of ABCDEFGHI.ZIP become the first eleven and a tilde.
TEST(FillColumn, LongNamesKeepTheArtsWidth) {
  EXPECT_EQ(shown_name("A.ZIP"), "A.ZIP       ");
  EXPECT_EQ(shown_name("ABCDEFGH.ZIP"), "ABCDEFGH.ZIP");
  EXPECT_EQ(shown_name("ABCDEFGHI.ZIP"), "ABCDEFGHI.Z~");
  EXPECT_EQ(shown_name(""), "            ");
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// --wide-counts: a count of 99 or more takes the blanks right before its token, as many as its
// digits need, right-aligned in the blanks and the token together; where they do not fit, "+"
// and nines fill them all; with no blank before the token, the token stays. Every count token.
TEST(Placeholders, WideCounts) {
  const std::uint64_t counts[] = {98, 99, 999, 1000, 1000000, std::uint64_t{1} << 40};
  // What each count shows with zero, one, two and three blanks before the token.
  const std::vector<std::string> shown[] = {
      {"98", " 98", "  98", "   98"}, {"%%", " 99", "  99", "   99"},
      {"%%", "999", " 999", "  999"}, {"%%", "+99", "1000", " 1000"},
      {"%%", "+99", "+999", "+9999"}, {"%%", "+99", "+999", "+9999"},
  };
  for (std::size_t c = 0; c < std::size(counts); ++c) {
    const EntryTable table{{"A.ZIP", counts[c], counts[c]}};
    for (std::size_t blanks = 0; blanks < 4; ++blanks) {
      for (std::size_t column = 0; column < 4; ++column) {
        const ColumnTokens& t = kColumnTokens[column];
        std::string line =
            "|" + std::string(blanks, ' ') + std::string(t.count) + "|" + std::string(t.name) + "|";
        std::size_t cursor = 0;
        fill_column(line, t, table, cursor, SortKey::count1, nullptr, CountStyle::wide);
        std::string want = shown[c][blanks];
        if (want == "%%") want = std::string(blanks, ' ') + std::string(t.count);
        EXPECT_EQ(line, "|" + want + "|A.ZIP       |") << counts[c] << " " << blanks << column;
      }
    }
  }
  // Without the option, as ever.
  const EntryTable table{{"A.ZIP", 1000, 1000}};
  std::string line = "|  %%|111111111111|";
  std::size_t cursor = 0;
  fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
  EXPECT_EQ(line, "| +99|A.ZIP       |");
}

}  // namespace
}  // namespace quon
