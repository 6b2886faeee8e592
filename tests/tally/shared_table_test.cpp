#include "tally/shared_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tally/tally.h"

namespace quon {
namespace {

// A table's entry keeps 32 bits of each count: where a scan may count more lines than that, the
// counts of a name met more than 2^32 times come out whole, whether one thread adds or threads
// share the table, and a line taken back across the wrap takes back one.
TEST(SharedTable, CountsPast32Bits) {
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  for (const unsigned threads : {1u, 4u}) {
    SharedTable table(threads, true);
    SharedTable::Maker maker(table);
    table.enter(maker);
    const auto id_of = [&](std::string_view name) {
      return table
          .find_or_add(maker, name, table.hash(name), [](std::string_view) { return false; })
          .id();
    };
    const EntryId big = id_of("BIG.ZIP");
    const EntryId small = id_of("SMALL.ZIP");
    table.count(small, table.entry(small), line_place(0, 1), true, true);
    table.note_first(table.entry(big), line_place(0, 0));
    table.add(big, 0xFFFFFFFFu, 0x80000000u);
    table.add(big, 0xFFFFFFFFu, 0x80000000u);
    table.add(big, 2, 0);  // the low bits of count1 are now 0
    table.uncount(big, true, true);
    table.settle(maker);
    table.leave(maker);

    EntryTable out;
    ASSERT_TRUE(table.collect(out, {0, 2}, {1}));
    ASSERT_EQ(out.size(), 2u) << threads;
    EXPECT_EQ(out[0].name(), "BIG.ZIP");
    EXPECT_EQ(out[0].count1, 2 * k32 - 1) << threads;
    EXPECT_EQ(out[0].count2, k32 - 1) << threads;
    EXPECT_EQ(out[1].count1, 1u);
    EXPECT_EQ(out[1].count2, 1u);
  }
}

// Threads that each meet every name, four at a time in the same order, while the index grows under
// them many times over: one entry a name, every thread's count in it, the first place the least.
TEST(SharedTable, ThreadsMakingEntriesWhileTheIndexGrows) {
  constexpr std::size_t kNames = 100000;
  constexpr unsigned kThreads = 8;
  std::vector<std::string> names(kNames);
  for (std::size_t k = 0; k < kNames; ++k) names[k] = "F" + std::to_string(k * 7919 % 1000003);
  std::vector<std::vector<std::uint32_t>> orders(kThreads, std::vector<std::uint32_t>(kNames));
  for (unsigned t = 0; t < kThreads; ++t) {
    for (std::uint32_t k = 0; k < kNames; ++k) orders[t][k] = k;
    // Two orders, each of four threads: they race to make the same names.
    std::shuffle(orders[t].begin(), orders[t].end(), std::mt19937(t % 2 + 1));
  }
  SharedTable table(kThreads, false);
  std::vector<std::thread> threads;
  std::vector<NameBytes> bytes(kThreads);
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SharedTable::Maker maker(table);
      table.enter(maker);
      for (std::size_t k = 0; k < kNames; ++k) {
        const std::string& name = names[orders[t][k]];
        const FoundName found =
            table.find_or_add(maker, name, table.hash(name),
                              [](std::string_view made) { return made.back() == '7'; });
        if (!found.excluded())
          table.count(found.id(), *found.entry, line_place(t, k), true, t % 2 == 0);
        if (k % 1000 == 999) table.refresh(maker);
      }
      table.settle(maker);
      table.leave(maker);
      bytes[t] = std::move(maker.names());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::uint64_t> lines_before(kThreads + 1);
  for (unsigned t = 0; t <= kThreads; ++t) lines_before[t] = t * kNames;
  EntryTable out;
  ASSERT_TRUE(table.collect(out, lines_before, std::vector<std::uint8_t>(kThreads, 1)));
  // In the first range's order, where every name was met first; those left out are in none.
  std::vector<std::string_view> expected;
  for (const std::uint32_t k : orders[0]) {
    if (names[k].back() != '7') expected.push_back(names[k]);
  }
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(out[k].name(), expected[k]) << k;
    ASSERT_EQ(out[k].count1, kThreads) << k;
    ASSERT_EQ(out[k].count2, kThreads / 2) << k;
  }
}

}  // namespace
}  // namespace quon
