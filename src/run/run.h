#pragma once
// Run control: the settings file QUON.CFG and the run itself, which calls every phase in order
// (lists, settings, log, dates, scan, bulletin) and then the finish. The clock, the files of the
// current directory and the console enter here; a failure anywhere is one Failure, which main()
// reports.

#include <functional>
#include <string>

#include "text/dates.h"
#include "text/text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

struct SettingsBlock {
  std::string log_path;
  std::string output_path;
  std::string template_path;
  std::string limit1_spec;
  std::string limit2_spec;
  std::string layout_flag;  // only its first character
};

// Reads the six lines of the settings file; each line, whatever its length, is its field (line
// end cut, and cut at a zero byte); missing lines leave their fields empty.
SettingsBlock read_settings(LineReader& file);

// True when the layout flag begins with Y or y.
bool is_standard_layout(const SettingsBlock& settings);
Layout layout_of(const SettingsBlock& settings);
// "Standard bullet selected (2 cols)..." or "Extended bullet selected (4 cols)...", as a line.
std::string layout_line(const SettingsBlock& settings);

// The whole run in the current directory; returns the exit status of a run that succeeded and
// throws the Failure of one that did not.
struct RunWorld {
  Console& console;
  std::function<CivilDate()> today;
  unsigned threads = 1;
};
int run(RunWorld& world);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
