#include <gtest/gtest.h>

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
    EXPECT_GT(n, last_seen[n % 3]) << "ties out of order";
    last_seen[n % 3] = n;
  }
  EXPECT_EQ(table.front().name(), "F2");
  // Ranking by count2 (all equal) keeps the order the first ranking left.
  const EntryTable first = table;
  rank_entries(table, SortKey::count2);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name(), first[i].name());
}

}  // namespace
}  // namespace quon
