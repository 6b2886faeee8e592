#pragma once
// Check mode's report: what a check gathered, as plain text for a person.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bulletin/bulletin.h"
#include "run/settings.h"
#include "tally/log_report.h"
#include "text/dates.h"

namespace quon {

// A list as check mode shows it.
struct ListFacts {
  bool on = false;
  std::size_t entries = 0;
  std::vector<std::string> lines;  // the lines read, without line ends
};
// FILE.LST entries as written, with their line numbers.
using EntryLines = std::vector<std::pair<std::string, std::size_t>>;

// What a check gathered, for its report.
struct CheckFacts {
  std::string settings_path;
  SettingsBlock settings;
  DateLimits limits;
  CivilDate today;
  std::string zone;  // the time zone today was taken in
  ListFacts name_list;
  ListFacts file_list;
  // Each file of the log, oldest first (one unless --rotated found more).
  struct LogFacts {
    std::string path;
    LogReport log;
    std::uint64_t bytes_unread = 0;  // from the line that ended the scan on
    std::uint64_t end_mark = 0;      // where the end mark that ended the scan stands
  };
  std::vector<LogFacts> logs;
  EntryTable table;   // the table the bulletin would be made of
  ShownPlaces shown;  // what the bulletin would show at each place; its files are table's
  std::vector<EntryLines> leaving_out;      // for each asked name, the entry that leaves it out
  std::vector<EntryLines> same_but_case;    // and the exact entries equal to it but for case
  std::vector<EntryLines> same_but_blanks;  // or but for the blanks at its ends
  std::vector<std::string> warnings;
  OtherForms forms;  // where the bulletin's other forms would be written
};
// The report on standard output: plain text for a person.
std::string format_check_report(const CheckFacts& facts);

}  // namespace quon
