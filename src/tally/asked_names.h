#pragma once
// The names a sysop asks about in a check, found among a log's file names by one look-up in
// capitals: equal, or equal but for letter case.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tally/name_index.h"
#include "text/text.h"

namespace quon::detail {

// Whether s holds a letter a-z.
bool has_lower_case(std::string_view s);
// s in capitals: s itself where it has no small letter, else a copy in buf.
std::string_view in_capitals(std::string_view s, std::string& buf);

// Which names the names asked about could be, but for letter case: a bit for the capitals of a
// name's first bytes and its length. A line's file is looked up in full only where its bit is
// set, which it is for few of a log's names.
class CapitalsFilter {
 public:
  void add(std::string_view name) {
    bits_[slot(name) / 64] |= std::uint64_t{1} << (slot(name) % 64);
  }
  bool may_hold(std::string_view name) const {
    return bits_[slot(name) / 64] >> (slot(name) % 64) & 1;
  }

 private:
  static constexpr unsigned kBits = 16;
  static std::size_t slot(std::string_view name);
  std::uint64_t bits_[(std::size_t{1} << kBits) / 64] = {};
};

// The names asked about, in capitals, each to the numbers of the names it stands for (a name
// may be asked twice, or in two cases), behind a filter of their first bytes.
struct AskedNames {
  explicit AskedNames(const std::vector<std::string>& names) : names(names) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::string upper = names[k];
      upcase_in_place(upper);
      const auto found = capitals.find_or_insert(upper, static_cast<std::uint32_t>(lists.size()));
      if (found.inserted) lists.emplace_back();
      lists[*found.value].push_back(k);
      filter->add(upper);
    }
  }
  const std::vector<std::string>& names;
  NameIndex<std::uint32_t> capitals;
  std::vector<std::vector<std::size_t>> lists;
  std::unique_ptr<CapitalsFilter> filter = std::make_unique<CapitalsFilter>();
};

}  // namespace quon::detail
