#pragma once
// Run control: the settings file QUON.CFG and the run itself, which calls every phase in order
// (lists, settings, log, dates, scan, bulletin) and then the finish. The clock, the files of the
// current directory and the console enter here; a failure anywhere is one Failure, which main()
// reports.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin.h"
#include "tally/log_report.h"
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
  std::size_t lines = 0;    // lines the file had, up to six
  char layout_first = 0;    // the sixth line's first byte, 0 when it has none
};

// Reads the six lines of the settings file; each line, whatever its length, is its field (line
// end cut, and cut at a zero byte); missing lines leave their fields empty.
SettingsBlock read_settings(LineReader& file);

// True when the layout flag begins with Y or y.
bool is_standard_layout(const SettingsBlock& settings);
Layout layout_of(const SettingsBlock& settings);
// "Standard bullet selected (2 cols)..." or "Extended bullet selected (4 cols)...", as a line.
std::string layout_line(const SettingsBlock& settings);

// The command line, read as GNU tools read theirs: options in any order, short ones alone or
// together; a word that is not an option is ignored, and so is everything after "--".
struct Invocation {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  bool quiet = false;     // -q, --quiet: no banner and no progress lines
  bool strict = false;    // --strict: a warning stops the run before the bulletin is written
  std::string directory;  // -C DIR, --directory=DIR: the board's directory, "" for this one
  bool check = false;     // -n, --check, --dry-run: the run up to the bulletin, then a report
  std::vector<std::string> names;  // with --check, the plain words: file names to explain
  std::string error;               // usage_error: what to print on standard error
};
Invocation parse_arguments(const std::vector<std::string_view>& args);

// The whole run in the current directory (or options.directory); returns the exit status of a
// run that succeeded and throws the Failure of one that did not.
struct RunWorld {
  Console& console;
  std::function<CivilDate()> today;
  unsigned threads = 1;
  // How long a run waits for another run in the same directory before it gives up.
  std::chrono::milliseconds lock_wait = std::chrono::minutes(10);
  Invocation options = {};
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
  // The note of a wait goes to console.
  void take(const DosReader& settings_file, RunWorld& world, Console& console);

 private:
  int directory_ = -1;
};

// Warnings of what a board holds that its sysop cannot have meant, one line each on standard
// error, beginning "quon: warning: "; the run goes on as it would without them.
// The settings at path: a byte-order mark, a path with a blank at either end, fewer than six
// lines, a sixth line that is not Y, y, N or n.
void warn_of_settings(const SettingsBlock& settings, const std::string& path, Console& console);
// Date limits that count nothing, or not what they seem to (one written as a date).
void warn_of_limits(const SettingsBlock& settings, const CivilDate& today, Console& console);
// How a list's reading ended: at the blank line by_line (from 1; 0 when at the end of the file),
// with lines_after lines not blank after it; blanks_in_entries, when a blank at an entry's end is
// part of it (NAME.LST), not its end (FILE.LST).
struct ListEnd {
  std::size_t by_line = 0;
  std::size_t lines_after = 0;
  bool blanks_in_entries = true;
};
// A list read from lines (as load_*_list gives them): a byte-order mark, an entry with a blank
// at either end, lines after the blank line that ended the list.
void warn_of_list(const std::string& path, const std::vector<std::string>& lines,
                  const ListEnd& end, Console& console);
// A scan ended by a line that does not begin with "(" (unread: the bytes from that line on), a
// log with no line that counts, and its odd lines (zone: the time zone today was taken in).
struct ScanResult;
void warn_of_log(const ScanResult& scan, std::uint64_t unread, const std::string& path,
                 const std::string& zone, Console& console);

// ---- Check mode ---------------------------------------------------------------------------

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
  LogReport log;
  std::uint64_t bytes_unread = 0;  // from the line that ended the scan on
  std::uint64_t end_mark = 0;      // where the end mark that ended the scan stands
  EntryTable table;                // the table the bulletin would be made of
  TemplatePlaces places;
  std::vector<EntryLines> leaving_out;    // for each asked name, the entry that leaves it out
  std::vector<EntryLines> same_but_case;  // and the exact entries equal to it but for case
  std::vector<std::string> warnings;
};
// The report on standard output: plain text for a person.
std::string format_check_report(const CheckFacts& facts);

// The bytes of the log open at fd from the start of the line that ended the scan to its end.
std::uint64_t bytes_from_stop(int fd, const ScanResult& scan);
// Where the text of the file open at fd ends at an end mark: the offset of the first 1A byte that
// does not come right after a CR, and the bytes after it; false when there is none.
bool end_mark_at(int fd, std::uint64_t& offset, std::uint64_t& after);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
