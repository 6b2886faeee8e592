#include "tally/shared_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "tally/tally.h"

namespace quon {
namespace {

// A table's entry keeps 32 bits of each count: the counts of a name met more than 2^32 times
// come out whole, whether one thread adds or threads share the table, and a line taken back
// across the wrap takes back one.
TEST(SharedTable, CountsPast32Bits) {
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  for (const unsigned threads : {1u, 4u}) {
    SharedTable table(threads);
    SharedTable::Maker maker;
    table.enter();
    const auto id_of = [&](std::string_view name) {
      return table.find_or_add(maker, name, table.hash(name), [] { return false; }).id();
    };
    const EntryId big = id_of("BIG.ZIP");
    const EntryId small = id_of("SMALL.ZIP");
    table.count(small, line_place(0, 1), true, true);
    table.note_first(big, line_place(0, 0));
    table.add(big, 0xFFFFFFFFu, 0x80000000u);
    table.add(big, 0xFFFFFFFFu, 0x80000000u);
    table.add(big, 2, 0);  // the low bits of count1 are now 0
    table.uncount(big, true, true);
    table.settle(maker);
    table.leave();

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

}  // namespace
}  // namespace quon
