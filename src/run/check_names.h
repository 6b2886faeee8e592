#pragma once
// The report's sections on the file names asked about: their lines over every file of the log,
// and what the lists did to them.

#include <cstdint>
#include <string>
#include <string_view>

#include "run/check_report.h"
#include "vocabulary/vocabulary.h"

namespace quon {

// A section for each name asked about.
void add_asked_names(std::string& out, const CheckFacts& facts, bool standard);

namespace detail {
// A name of the log as the report shows it: quoted, and cut after its first bytes, with its
// length, where it is long (a name may be megabytes long).
inline std::string named(std::string_view name) {
  constexpr std::size_t kShown = 80;
  if (name.size() <= kShown) return quoted(name);
  return quoted(name.substr(0, kShown)) + "... (" + std::to_string(name.size()) + " bytes)";
}

inline std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace detail

}  // namespace quon
