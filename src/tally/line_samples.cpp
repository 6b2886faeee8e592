/*
 * Words for what became of one line, and the keeping of sample lines, each copied and cut to its
 * first LineCounts::kTextBytes bytes.
 */
#include "tally/line_samples.h"

#include <array>

#include "tally/tally.h"

namespace quon {

std::string_view LineDid::words() const {
  // Built once, on the first call, and kept: the views returned point into these strings.
  static const auto not_counted = [] {
    std::array<std::string, kNotCountedReasons> words;
    for (std::size_t k = 0; k < kNotCountedReasons; ++k)
      words[k] = std::string("not counted: ") + kNotCountedLine[k];
    return words;
  }();
  if (!counted) return not_counted[static_cast<std::size_t>(why)];
  if (in1 && in2) return "counted on or after both limits";
  return in1 ? "counted on or after limit 1 only" : "counted on or after limit 2 only";
}

void LineSamples::keep(std::uint64_t number, std::string_view line) {
  first.push_back({number, std::string(line.substr(0, LineCounts::kTextBytes))});
}

}  // namespace quon
