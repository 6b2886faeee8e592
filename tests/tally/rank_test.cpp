#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tally/tally.h"

namespace quon {
namespace {

TEST(Rank, DescendingByTheChosenCount) {
  EntryTable table{{"A", 100, 5}, {"B", 300, 1}, {"C", 0, 9}, {"D", 200, 0}};
  rank_entries(table, SortKey::count1);
  EXPECT_EQ(table[0].name(), "B");
  EXPECT_EQ(table[1].name(), "D");
  EXPECT_EQ(table[2].name(), "A");
  EXPECT_EQ(table[3].name(), "C");
  rank_entries(table, SortKey::count2);
  EXPECT_EQ(table[0].name(), "C");
  EXPECT_EQ(table[3].name(), "D");
  const EntryTable pair{{"x", 2, 0}, {"y", 1, 0}};
  EXPECT_EQ(compare_entries(pair[0], pair[1], SortKey::count1), -1);
  EXPECT_EQ(compare_entries(pair[0], pair[1], SortKey::count2), 0);
  EXPECT_EQ(compare_entries(pair[1], pair[0], SortKey::count1), 1);
}

TEST(Rank, TiesKeepTheirOrder) {
  EntryTable table;
  for (int i = 0; i < 100; ++i) table.push_back({"F" + std::to_string(i), std::uint64_t(i % 3), 7});
  rank_entries(table, SortKey::count1);
  std::vector<int> last_seen(3, -1);
  for (const DownloadEntry& e : table) {
    const int n = std::stoi(std::string(e.name().substr(1)));
    const std::size_t tie = static_cast<std::size_t>(n % 3);
    EXPECT_GT(n, last_seen[tie]) << "ties out of order";
    last_seen[tie] = n;
  }
  EXPECT_EQ(table.front().name(), "F2");
  // Ranking by count2 (all equal) keeps the order the first ranking left.
  const EntryTable first = table;
  rank_entries(table, SortKey::count2);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name(), first[i].name());
}

// Small counts, counts too large to deal out by count, and counts too large to share a number
// with the place: every way ranks the same, ties in their order.
TEST(Rank, CountsOfEverySize) {
  for (const std::uint64_t scale :
       {std::uint64_t{1}, std::uint64_t{1} << 40, std::uint64_t{1} << 61}) {
    EntryTable table;
    for (int i = 0; i < 600; ++i)
      table.push_back({"F" + std::to_string(i), std::uint64_t(i % 5) * scale, 0});
    rank_entries(table, SortKey::count1);
    for (std::size_t k = 1; k < table.size(); ++k) {
      const DownloadEntry& a = table[k - 1];
      const DownloadEntry& b = table[k];
      ASSERT_GE(a.count1, b.count1) << scale;
      if (a.count1 == b.count1) {
        ASSERT_LT(std::stoi(std::string(a.name().substr(1))),
                  std::stoi(std::string(b.name().substr(1))))
            << scale;
      }
    }
    EXPECT_EQ(table.front().name(), "F4");
  }
}

// A table large enough to be ranked on threads gives the ranking of one thread and of a stable
// sort, by either count: small counts, where
// the places are dealt out part by part, and counts too many for that.
TEST(Rank, OnThreadsAsOnOne) {
  std::mt19937 random(28);
  for (const std::uint64_t spread : {3ull, 4095ull, 5000ull, 1ull << 40}) {
    EntryTable table;
    const std::size_t n = (std::size_t{1} << 18) + random() % 1000;
    table.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      table.push_back({"F" + std::to_string(i), random() % spread, random() % 3});
    std::vector<std::string> expected;
    {
      std::vector<std::size_t> places(n);
      for (std::size_t i = 0; i < n; ++i) places[i] = i;
      std::stable_sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
        return table[a].count1 > table[b].count1;
      });
      for (const std::size_t i : places) expected.emplace_back(table[i].name());
    }
    for (const unsigned threads : {1u, 3u, 8u, 64u}) {
      EntryTable ranked = table;
      rank_entries(ranked, SortKey::count1, threads);
      ASSERT_EQ(ranked.size(), n);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(ranked[i].name(), expected[i]) << spread << ", " << threads << " threads, " << i;
      // Then by the second count: its ties keep the first ranking's order.
      EntryTable again = ranked;
      rank_entries(again, SortKey::count2, threads);
      EntryTable alone = ranked;
      rank_entries(alone, SortKey::count2, 1);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(again[i].name(), alone[i].name());
    }
  }
}

}  // namespace
}  // namespace quon
