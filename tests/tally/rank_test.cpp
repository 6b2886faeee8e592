#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tally/radix_sort.h"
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

// The table ranked whole by each key in turn.
EntryTable ranked_whole(EntryTable table, std::initializer_list<SortKey> keys) {
  for (const SortKey key : keys) rank_entries(table, key);
  return table;
}

// A large table asked for its first places alone shows the places of the whole ranking: those
// first, and every place after once one past them is read; by one count, then by the other
// (whose ties keep the first ranking's order), whichever of the two rankings was whole; counts
// with many ties, few, and large ones.
TEST(Rank, FirstPlacesAsTheWholeRanking) {
  std::mt19937 random(29);
  for (const std::uint64_t spread : {2ull, 50ull, 1ull << 40}) {
    const std::size_t n = (std::size_t{1} << 16) + random() % 5000;
    std::vector<EntryTable::Row> rows;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("F" + std::to_string(i));
    for (std::size_t i = 0; i < n; ++i)
      rows.push_back({names[i], random() % spread * (spread > 1000 ? 1024 : 1), random() % 4});
    const auto table_of_rows = [&] {
      EntryTable table;
      for (const EntryTable::Row& row : rows) table.push_back(row);
      return table;
    };
    const EntryTable whole = ranked_whole(table_of_rows(), {SortKey::count1});
    const EntryTable whole_then = ranked_whole(table_of_rows(), {SortKey::count1, SortKey::count2});
    for (const unsigned threads : {1u, 8u}) {
      for (const std::size_t places : {std::size_t{1}, std::size_t{60}, std::size_t{999}}) {
        SCOPED_TRACE(testing::Message() << spread << ", " << threads << " threads, " << places);
        EntryTable first = table_of_rows();
        rank_entries(first, SortKey::count1, threads, places);
        for (std::size_t k = 0; k < places; ++k) ASSERT_EQ(first[k].name(), whole[k].name()) << k;
        // Then by the second count, the first ranking of its first places only, or whole.
        EntryTable then = table_of_rows();
        rank_entries(then, SortKey::count1, threads, places);
        rank_entries(then, SortKey::count2, threads, places);
        for (std::size_t k = 0; k < places; ++k)
          ASSERT_EQ(then[k].name(), whole_then[k].name()) << k;
        EntryTable then_of_whole = table_of_rows();
        rank_entries(then_of_whole, SortKey::count1, threads);
        rank_entries(then_of_whole, SortKey::count2, threads, places);
        // A place past the first ones: the rest is ranked.
        for (std::size_t k = n; k-- > 0;) {
          ASSERT_EQ(first[k].name(), whole[k].name()) << k;
          ASSERT_EQ(then[k].name(), whole_then[k].name()) << k;
          ASSERT_EQ(then_of_whole[k].name(), whole_then[k].name()) << k;
        }
      }
    }
  }
}

// A table collected whole keeps its order as keys, one at each entry's number, the entries lying
// in the order they were made: it ranks, lists and reads as the table of the same rows pushed in
// the order the keys give, some entries not in it at all.
TEST(Rank, AnOrderKeptAsKeysAsTheOrderItself) {
  std::mt19937 random(31);
  const std::size_t n = (std::size_t{1} << 16) + 3000;
  const std::size_t unlisted = 500;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n + unlisted; ++i) names.push_back("F" + std::to_string(i));
  std::vector<EntryTable::Row> rows;  // in the order of first appearance
  for (std::size_t i = 0; i < n; ++i) rows.push_back({names[i], random() % 40, random() % 6});
  // made[i]: the row of entry i, or none.
  std::vector<std::size_t> made(n + unlisted);
  for (std::size_t i = 0; i < made.size(); ++i) made[i] = i;
  std::shuffle(made.begin(), made.end(), random);
  const auto table_of_rows = [&] {
    EntryTable table;
    for (const EntryTable::Row& row : rows) table.push_back(row);
    return table;
  };
  NameBytes bytes;
  const auto table_of_keys = [&] {
    EntryTable table;
    detail::FirstKeys& firsts = table.first_keys();
    firsts.all_lines = 3 * n;  // each row first on line 3 x its place
    firsts.line_bits = detail::bits_of(firsts.all_lines);
    firsts.number_bits = detail::bits_of(made.size());
    firsts.listed = n;
    firsts.threads = 4;
    for (std::size_t i = 0; i < made.size(); ++i) {
      DownloadEntry e;
      if (made[i] < n) {
        e.stored.set(rows[made[i]].name, bytes);
        e.count1 = rows[made[i]].count1;
        e.count2 = rows[made[i]].count2;
        firsts.keys.push_back((3 * made[i]) << firsts.number_bits | i);
      } else {
        e.stored.set(names[made[i]], bytes);
        e.count1 = 99;  // counted past the end: in no order
        firsts.keys.push_back(detail::FirstKeys::kNotListed);
      }
      table.entries().push_back(e);
    }
    return table;
  };
  const auto same = [&](const EntryTable& a, const EntryTable& b, std::size_t places) {
    for (std::size_t k = 0; k < places; ++k) ASSERT_EQ(a[k].name(), b[k].name()) << k;
  };
  {
    const EntryTable kept = table_of_keys();
    ASSERT_EQ(kept.size(), n);
    same(kept, table_of_rows(), n);
  }
  const EntryTable whole = ranked_whole(table_of_rows(), {SortKey::count1});
  const EntryTable whole_then = ranked_whole(table_of_rows(), {SortKey::count1, SortKey::count2});
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EntryTable first = table_of_keys();
    rank_entries(first, SortKey::count1, threads, 200);
    same(first, whole, 200);
    // The second ranking found with the first, asked for as many places or fewer.
    for (const std::size_t places : {std::size_t{200}, std::size_t{50}}) {
      EntryTable then = table_of_keys();
      rank_entries(then, SortKey::count1, threads, 200);
      rank_entries(then, SortKey::count2, threads, places);
      same(then, whole_then, places);
    }
    // By the same count again: nothing found with the first is taken for it.
    EntryTable again = table_of_keys();
    rank_entries(again, SortKey::count1, threads, 200);
    rank_entries(again, SortKey::count1, threads, 200);
    same(again, whole, 200);
    // More places the second time: searched again.
    EntryTable more = table_of_keys();
    rank_entries(more, SortKey::count1, threads, 50);
    rank_entries(more, SortKey::count2, threads, 300);
    same(more, whole_then, 300);
    // A place past the first ones: the order is made and the rest ranked.
    same(first, whole, n);
    same(more, whole_then, n);
    EntryTable ranked_whole = table_of_keys();
    rank_entries(ranked_whole, SortKey::count1, threads);
    same(ranked_whole, whole, n);
  }
}

}  // namespace
}  // namespace quon
