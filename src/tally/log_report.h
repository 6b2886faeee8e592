#pragma once
// What check mode tells of a log: the log read once more on one thread, each line given the
// verdict the scan gives it (judge_line, then the lists by their matchers), and the lines of
// each reason, each oddity and each name asked about named by their numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tally/line_samples.h"
#include "tally/tally.h"

namespace quon {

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
  // The first kLinesKept lines naming it that count and the first kLinesKept that do not, in
  // the order of the log: each line's number and what it did.
  std::vector<LineDid> first_lines;
};
// Whether the first lines kept have room for one more of did's kind.
bool room_for(const std::vector<LineDid>& first_lines, const LineDid& did);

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
