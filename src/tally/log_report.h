#pragma once
// What check mode tells of a log: the log read once more, plainly, on one thread, by the same
// rules as the scan, and every line given its reason: counted (and in which windows), or why not.
// The scan's own path carries nothing of this.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tally/tally.h"

namespace quon {

// Why a line read by the scan did not count; in the order the report tests them.
enum class NotCounted { few_fields, short_date, upload, before_limits, listed_user, left_out };
inline constexpr std::size_t kNotCountedReasons = 6;

// The lines of one file name a sysop asks about.
struct NameReport {
  std::string name;
  std::uint64_t lines = 0;   // lines naming it (their file field, or the name it is tallied under)
  std::uint64_t count1 = 0;  // of them, counted on or after limit 1
  std::uint64_t count2 = 0;  // on or after limit 2
  std::uint64_t not_counted[kNotCountedReasons] = {};
  std::vector<std::string> listed_users;  // NAME.LST users whose lines of it were not counted
  // Names in the log equal to it but for letter case, with the lines naming each.
  std::vector<std::pair<std::string, std::uint64_t>> other_cases;
};

struct LogReport {
  std::uint64_t lines = 0;  // lines read before the scan ended
  std::uint64_t count1 = 0;
  std::uint64_t count2 = 0;
  std::uint64_t not_counted[kNotCountedReasons] = {};
  std::uint64_t stop_line = 0;  // the line (from 1) that does not begin with "(", else 0
  std::string stop_text;        // its first bytes
  bool end_mark = false;        // the scan ended at the end mark
  bool last_line_open = false;  // the text's last line has no line end
  std::vector<NameReport> names;
};

// Reads source from its start up to its size by the rules, and the lines of each of names.
LogReport examine_log(ByteSource& source, const ScanRules& rules,
                      const std::vector<std::string>& names);

}  // namespace quon
