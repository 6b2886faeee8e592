// Old lines passed over in bulk: exactly the lines that the whole road finds old, at every vector
// width, wherever the line ends and the commas stand.
#include "tally/old_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "tally/verdict.h"

namespace quon {
namespace {

// A line of random fields, most of them those of an old line, some of every kind that is not.
std::string random_line(std::mt19937& random) {
  const auto pick = [&](std::initializer_list<const char*> some) {
    return std::string(some.begin()[random() % some.size()]);
  };
  std::string line = pick({"(D)", "(D)", "(D)", "(U)", "(u)", "(DL)", "D", "", "(D)(", "("});
  line += "," + pick({"Caller 288", "A", "", "A Very Long User Name Of The Board 1234567", "B",
                      "01-01-2020"});
  line += "," + pick({"12-26-2024", "12-26-2024", "01-01-2020", "12-25-2026", "2024-12-26",
                      "12/26/2024", "12-26-202", "12-26-2024 ", "", "99-99-9999", "00-00-0000"});
  // Fewer than three fields, the next line's commas close by.
  if (random() % 12 == 0) return line.substr(0, line.rfind(',')) + "\r\n";
  if (random() % 8 != 0) line += "," + pick({"438566", "", "1"});
  if (random() % 8 != 0) line += "," + pick({"F001343.DOC", "A B.ZIP", ""});
  if (random() % 2 == 0) line += "," + std::string(random() % 80, 'x');
  if (random() % 3 == 0) line += "," + pick({"Node 1,28800 bps", ",,", "12-26-2024"});
  return line + pick({"\r\n", "\r\n", "\n"});
}

TEST(OldLines, PassedOverAreTheLinesFoundOld) {
  const LineLimits limits("20250101", "20260101", "20250101", ~std::uint64_t{0});
  const std::uint64_t earliest = key_word("20250101");
  std::mt19937 random(64);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    std::string text;
    while (text.size() < 2000) {
      lines.push_back(random_line(random));
      text += lines.back();
    }
    // Where the walk may go: the bytes up to a random place, a line start or not.
    const std::size_t n = text.size() - random() % 200;
    // The model: lines judged one by one, up to one that is not old or whose 64 bytes pass n.
    // A line whose first three fields do not end among its first 64 bytes, or hold an empty one,
    // is left to the whole road too.
    std::uint64_t old = 0;
    std::size_t at = 0;
    std::size_t k = 0;
    for (; k < lines.size() && at + 64 <= n && at + lines[k].size() <= n; ++k) {
      std::string_view line(lines[k]);
      line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
      std::vector<std::size_t> commas;
      for (std::size_t i = 0; i < std::min<std::size_t>(line.size(), 64); ++i)
        if (line[i] == ',') commas.push_back(i);
      if (commas.size() < 3 || commas[1] == commas[0] + 1 || commas[2] == commas[1] + 1) break;
      DayOddities days(limits.today);
      LineVerdict v;
      if (line[0] != '(' || judge_line(line, limits, days, v) != Judged::old) break;
      ++old;
      at += lines[k].size();
    }
    for (const detail::Vectors width : test::vector_widths()) {
      const detail::OldLines got = detail::pass_old_lines(text.data(), n, earliest, width);
      SCOPED_TRACE(testing::Message()
                   << "round " << round << ", width " << static_cast<int>(width));
      if (width == detail::Vectors::none) {
        EXPECT_EQ(got.lines, 0u);
        continue;
      }
      ASSERT_EQ(got.lines, old) << lines[0] << lines[1] << lines[k];
      EXPECT_EQ(got.bytes, at);
      // The line after them is handed out whole where its 64 bytes and its LF lie inside n.
      const bool whole = k < lines.size() && at + 64 <= n && at + lines[k].size() <= n;
      EXPECT_EQ(got.found, whole);
      if (got.found && whole) {
        EXPECT_EQ(got.with_end, lines[k].size());
        EXPECT_EQ(got.line, lines[k].size() - (lines[k].ends_with("\r\n") ? 2 : 1));
      }
    }
  }
}

}  // namespace
}  // namespace quon
