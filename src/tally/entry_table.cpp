#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tally/tally.h"

namespace quon {

EntryTable::EntryTable(std::initializer_list<Row> rows) {
  for (const Row& row : rows) push_back(row);
}

EntryTable::EntryTable(const EntryTable& other) {
  *this = other;
}

EntryTable& EntryTable::operator=(const EntryTable& other) {
  if (this == &other) return *this;
  EntryTable copy;
  copy.reserve(other.size());
  for (const DownloadEntry& e : other) copy.push_back({e.name(), e.count1, e.count2});
  return *this = std::move(copy);
}

void EntryTable::reserve(std::size_t n) {
  make_order();
  entries_.reserve(n);
  order_.reserve(n);
}

void EntryTable::push_back(const Row& row) {
  make_order();
  found_.clear();
  DownloadEntry entry;
  entry.stored.set(row.name, names_);
  entry.count1 = row.count1;
  entry.count2 = row.count2;
  // Room for the number first, so that a table is never left with an entry it does not list;
  // grown by half again, not by one, so that a table built row by row is not copied on each.
  if (order_.size() == order_.capacity()) order_.reserve(order_.size() + order_.size() / 2 + 1);
  entries_.push_back(entry);
  order_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
}

void EntryTable::make_order() const {
  if (firsts_.empty()) return;
  // Only the order is made: a const table makes what it shows.
  EntryTable& self = const_cast<EntryTable&>(*this);
  detail::FirstKeys firsts = std::move(self.firsts_);
  self.firsts_ = {};
  try {
    detail::put_in_first_order(firsts, self.order_);
  } catch (...) {
    // No memory for the order: the table lists nothing, and the run ends on the error.
    self.order_.clear();
    throw;
  }
}

EntryTable merge_tables(std::vector<EntryTable>& tables) {
  if (tables.size() == 1) return std::move(tables.front());
  // The names are looked up where the tables keep them: every table lives to the end.
  std::size_t most = 0;
  for (const EntryTable& table : tables) most += table.size();
  EntryTable merged;
  merged.reserve(most);
  std::unordered_map<std::string_view, std::uint32_t> at;  // a name: its place in merged
  at.reserve(most);
  for (const EntryTable& table : tables) {
    for (const DownloadEntry& e : table) {
      const auto [found, made] =
          at.try_emplace(e.name(), static_cast<std::uint32_t>(merged.size()));
      if (made) {
        merged.push_back({e.name(), e.count1, e.count2});
      } else {
        DownloadEntry& into = merged.entries()[merged.order()[found->second]];
        into.count1 += e.count1;
        into.count2 += e.count2;
      }
    }
  }
  for (EntryTable& table : tables) table = EntryTable{};
  return merged;
}

}  // namespace quon
