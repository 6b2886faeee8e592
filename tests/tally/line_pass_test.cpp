// The lines of a block walked a window at a time: exactly the lines that the whole road finds
// old passed over, every other one handed on whole, at every vector width, wherever the line
// ends and the commas stand.
#include "tally/line_pass.h"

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
                      "12/26/2024", "12-26-202", "12-26-2024 ", "", "99-99-9999", "00-00-0000",
                      "06-15-2025", "02-30-2026"});
  // Fewer than three fields, the next line's commas close by.
  if (random() % 12 == 0) return line.substr(0, line.rfind(',')) + "\r\n";
  if (random() % 8 != 0) line += "," + pick({"438566", "", "1"});
  if (random() % 8 != 0)
    line += "," + pick({"F001343.DOC", "A B.ZIP", "", " EDGE.ZIP", "EDGE.ZIP "});
  if (random() % 2 == 0) line += "," + std::string(random() % 80, 'x');
  if (random() % 3 == 0) line += "," + pick({"Node 1,28800 bps", ",,", "12-26-2024"});
  return line + pick({"\r\n", "\r\n", "\n"});
}

// Every line walked is passed over when the whole road finds it old and its first three fields
// end among its first 64 bytes with no empty one, and handed on otherwise, whole, with the
// commas of those bytes; the walk goes on while a line's 64 bytes and its LF lie inside the
// bytes, and ends at the line the sink refuses.
TEST(LinePass, OldLinesPassedOverTheOthersHandedOn) {
  const LineLimits limits("20250101", "20260101", "20250101", ~std::uint64_t{0});
  const std::uint64_t earliest = key_word("20250101");
  std::mt19937 random(64);
  std::uint64_t passed_over = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    std::string text;
    while (text.size() < 2000) {
      lines.push_back(random_line(random));
      text += lines.back();
    }
    // Where the walk may go: the bytes up to a random place, a line start or not.
    const std::size_t n = text.size() - random() % 200;
    // The line the sink refuses, if it comes to it.
    const std::size_t refused = random() % 2 == 0 ? random() % lines.size() : lines.size();
    struct Handed {
      std::string line;
      std::uint64_t commas, before;
      std::size_t end;
      bool operator==(const Handed&) const = default;
    };
    // The model: lines one by one while the next one's 64 bytes and its LF lie inside n.
    std::vector<Handed> handed;
    std::uint64_t walked = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < lines.size() && at + 64 <= n && at + lines[k].size() <= n; ++k) {
      std::string_view line(lines[k]);
      line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
      std::uint64_t commas = 0;
      std::vector<std::size_t> at_commas;
      for (std::size_t i = 0; i < std::min<std::size_t>(line.size(), 64); ++i) {
        if (line[i] != ',') continue;
        commas |= std::uint64_t{1} << i;
        at_commas.push_back(i);
      }
      DayOddities days(limits.today);
      LineVerdict v;
      const bool plain_shaped = at_commas.size() >= 3 && at_commas[1] != at_commas[0] + 1 &&
                                at_commas[2] != at_commas[1] + 1;
      at += lines[k].size();
      if (plain_shaped && line[0] == '(' && judge_line(line, limits, days, v) == Judged::old) {
        ++walked;
        continue;
      }
      handed.push_back({std::string(line), commas, walked, at});
      if (k == refused) break;
      ++walked;
    }
    for (const detail::Vectors width : test::vector_widths()) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << ", width " << static_cast<int>(width));
      std::vector<Handed> got;
      auto sink = [&](std::string_view line, std::uint64_t commas, std::uint64_t before,
                      std::size_t end) {
        got.push_back({std::string(line), commas, before, end});
        return before != refused;
      };
      const detail::PassedLines r = detail::pass_lines(text.data(), n, earliest, width, sink);
      if (width == detail::Vectors::none) {
        EXPECT_EQ(r.lines, 0u);
        EXPECT_TRUE(got.empty());
        continue;
      }
      EXPECT_EQ(got, handed);
      EXPECT_EQ(r.lines, walked);
      EXPECT_EQ(r.bytes, at);
      // Not looking for old lines, the walk hands on every line it walks, each whole.
      std::vector<Handed> all;
      auto every = [&](std::string_view line, std::uint64_t commas, std::uint64_t before,
                       std::size_t end) {
        all.push_back({std::string(line), commas, before, end});
        return true;
      };
      const detail::PassedLines unlooked =
          detail::pass_lines(text.data(), n, earliest, width, every, /*look=*/false);
      ASSERT_EQ(all.size(), unlooked.lines);
      std::size_t end = 0;
      for (std::size_t k = 0; k < all.size(); ++k) {
        end += lines[k].size();
        EXPECT_EQ(all[k].before, k);
        EXPECT_EQ(all[k].end, end);
        EXPECT_TRUE(lines[k].starts_with(all[k].line)) << k;
      }
      EXPECT_EQ(unlooked.bytes, end);
      EXPECT_GE(unlooked.lines, walked);
    }
    passed_over += walked - handed.size();
  }
  // Many of those lines are old: the walk passes them over, not only hands them on.
  EXPECT_GT(passed_over, 1000u);
}

// The verdict from a line's commas is the verdict from its fields, for every line, whichever
// decides it: every reason, every oddity, the fields the lists read.
TEST(LinePass, CommasGiveTheVerdictOfTheFields) {
  const LineLimits limits("20250101", "20260101", "20250601", key_word("20261220"));
  std::mt19937 random(65);
  DayOddities by_fields(limits.today);
  DayOddities by_commas(limits.today);
  std::size_t to_lists = 0;
  for (int k = 0; k < 20000; ++k) {
    std::string text = random_line(random);
    std::string_view line(text);
    line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    if (line.empty() || line[0] != '(') continue;
    std::uint64_t commas = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(line.size(), 64); ++i) {
      if (line[i] == ',') commas |= std::uint64_t{1} << i;
    }
    LineVerdict want;
    LineVerdict got;
    const Judged judged = judge_line(line, limits, by_fields, want);
    ASSERT_EQ(judge_line(line, limits, by_commas, got, commas), judged) << line;
    if (judged == Judged::old) continue;
    EXPECT_EQ(got.odd, want.odd) << line;
    if (judged == Judged::not_counted) {
      EXPECT_EQ(got.why, want.why) << line;
      continue;
    }
    ++to_lists;
    EXPECT_EQ(got.in1, want.in1) << line;
    EXPECT_EQ(got.in2, want.in2) << line;
    EXPECT_EQ(got.user, want.user) << line;
    EXPECT_EQ(got.file, want.file) << line;
    EXPECT_EQ(got.marker, want.marker) << line;
  }
  EXPECT_GT(to_lists, 1000u);
}

}  // namespace
}  // namespace quon
