#pragma once
// Lines as a report names them: by number and first bytes, the first few of a kind, and what
// one line did.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tally/verdict.h"

namespace quon {

// A line as a report names it: its number (from 1) and its first bytes.
struct LineSample {
  std::uint64_t number = 0;
  std::string text;
};
// The lines of one kind: how many, and the first few of them.
struct LineSamples {
  static constexpr std::size_t kKept = 5;
  std::uint64_t count = 0;
  std::vector<LineSample> first;
  void add(std::uint64_t number, std::string_view line) {
    if (count++ < kKept) keep(number, line);
  }

 private:
  void keep(std::uint64_t number, std::string_view line);
};

// What one line did: counted (on or after which limits), or not and why.
struct LineDid {
  std::uint64_t number = 0;
  bool counted = false;
  NotCounted why = NotCounted::few_fields;
  bool in1 = false;
  bool in2 = false;
  bool operator==(const LineDid&) const = default;
  // As a report says it: "counted on or after both limits", "not counted: an upload".
  std::string_view words() const;
};

}  // namespace quon
