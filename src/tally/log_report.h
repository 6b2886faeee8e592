#pragma once
// What check mode tells of a log: the log read once more on one thread, each line given the
// verdict the scan gives it (judge_line, then the lists by their matchers), and the lines of
// each reason, each oddity and each name asked about named by their numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tally/tally.h"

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

// The lines of one file name a sysop asks about.
struct NameReport {
  static constexpr std::size_t kLinesKept = 20;
  std::string name;
  std::uint64_t lines = 0;   // lines naming it (their file field, or the name it is tallied under)
  std::uint64_t count1 = 0;  // of them, counted on or after limit 1
  std::uint64_t count2 = 0;  // on or after limit 2
  std::uint64_t not_counted[kNotCountedReasons] = {};
  std::vector<std::string> listed_users;  // NAME.LST users whose lines of it were not counted
  // Names in the log equal to it but for letter case, with the lines naming each.
  std::vector<std::pair<std::string, std::uint64_t>> other_cases;
  // The first lines naming it: each line's number and what it did.
  std::vector<LineDid> first_lines;
};

struct LogReport {
  std::uint64_t lines = 0;  // lines read before the scan ended
  std::uint64_t count1 = 0;
  std::uint64_t count2 = 0;
  LineSamples not_counted[kNotCountedReasons];
  LineSamples odd[kOddities];
  std::uint64_t stop_line = 0;  // the line (from 1) that does not begin with "(", else 0
  std::string stop_text;        // its first bytes
  bool end_mark = false;        // the scan ended at the end mark
  bool last_line_open = false;  // the text's last line has no line end
  int read_error = 0;           // errno of a read that failed
  std::vector<NameReport> names;
};

// Reads source from its start up to its size by the rules, and the lines of each of names: in
// ranges cut as the scan cuts them, read on options.threads threads at once. A line of any
// length is read in memory that does not grow with it.
LogReport examine_log(ByteSource& source, const ScanRules& rules,
                      const std::vector<std::string>& names, const ScanOptions& options = {});

}  // namespace quon
