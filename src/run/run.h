#pragma once
// Run control: the settings file QUON.CFG, fatal_exit, and the run itself, which calls every
// phase in order (lists, settings, log, dates, scan, bulletin) and then the finish. The clock,
// the files of the current directory and the console enter here.

#include <functional>
#include <string>

#include "text/dates.h"
#include "text/text.h"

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
SettingsBlock read_settings(DosReader& file);

// True when the layout flag begins with Y or y.
bool is_standard_layout(const SettingsBlock& settings);
Layout layout_of(const SettingsBlock& settings);
// "Standard bullet selected (2 cols)..." or "Extended bullet selected (4 cols)...", as a line.
std::string layout_line(const SettingsBlock& settings);

// Writes the message like printf on standard error, with no line end added, and ends the
// process with status 255.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole run in the current directory; returns the exit status of a run that succeeded.
struct RunWorld {
  Console& console;
  std::function<CivilDate()> today;
  unsigned threads = 1;
};
int run(RunWorld& world);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
