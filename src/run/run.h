#pragma once
// Run control: the settings file QUON.CFG and the run itself, which calls every phase in order
// (lists, settings, log, dates, scan, bulletin) and then the finish. The clock, the files of the
// current directory and the console enter here; a failure anywhere is one Failure, which main()
// reports.

#include <chrono>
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
  // How long a run waits for another run in the same directory before it gives up.
  std::chrono::milliseconds lock_wait = std::chrono::minutes(10);
};
int run(RunWorld& world);

// The run as the program makes it: a failure is reported on the console (its cause line, then its
// message as the last bytes), the run's temporary files are removed, and the status is 255.
int run_reported(RunWorld& world);

// ---- The files of the board directory ------------------------------------------------------

// The fixed names QUON.CFG, NAME.LST and FILE.LST have no case on a DOS board: when name does not
// exist as it is written, the one file here whose name differs from it only in case stands for it
// (with a note). More than one such file ends the run with message; none gives name itself.
std::string fixed_name(const std::string& name, Console& console, const char* message);

// The lock a run holds on its directory from the settings on: a second run in the same directory
// waits for the first (with a note) at most world.lock_wait. It is the directory's own lock, so it
// holds whatever happens to the settings file's name (an editor that saves by rename); where the
// directory cannot be opened, the open settings file is locked instead.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  void take(const DosReader& settings_file, RunWorld& world);

 private:
  int directory_ = -1;
};

// Warnings for date limits that cannot be meant; the limits stay as they are.
void warn_of_limits(const SettingsBlock& settings, const CivilDate& today, Console& console);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
