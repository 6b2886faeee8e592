#pragma once
// Run control: the run in phases, each handing the next what it made: the board loaded (files,
// lock, lists, settings: board.h), the dates and the scan (Scanned), then the bulletin written
// or, for a check, the report (check.h). The clock, the files of the current directory and the
// console enter here; a failure anywhere is one Failure, which main() reports. The run's own
// parts each have a header of their own.

#include <chrono>
#include <functional>

#include "bulletin/bulletin.h"
#include "run/arguments.h"
#include "run/board_files.h"
#include "run/check_report.h"
#include "run/settings.h"
#include "run/warnings.h"
#include "tally/tally.h"
#include "text/dates.h"
#include "vocabulary/vocabulary.h"

namespace quon {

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

// What the scan phase hands on: the day the run began with, the limits, the table and how the
// log's lines went, and the bytes from the line that ended the scan.
struct Scanned {
  CivilDate today;
  std::string zone;  // the time zone today was taken in
  DateLimits limits;
  // Each file of the log as its scan went (its table handed to table), in the board's order.
  struct File {
    ScanResult scan;
    std::uint64_t unread = 0;  // the bytes from the line that ended its scan
  };
  std::vector<File> files;
  EntryTable table;  // the counts of every file, in order of first appearance over them
};
class Board;
// The bulletin's job for the loaded board: its paths, limits, the files the run reads, the
// other forms the options ask for, the threads it may rank on, and the warning of names that
// hold an ESC byte (on console).
BulletinJob bulletin_job(Board& board, const Scanned& scanned, const RunWorld& world,
                         Console& console);
// The job done by the layout of settings.
void write_bulletin(const BulletinJob& job, const SettingsBlock& settings, EntryTable& table,
                    Console& console);
class RunConsole;
// The bulletin filled and made nothing of (made: its bytes, where a check already made them), in
// UTF-8 on standard output; with --strict, stops where the run warned.
void preview_bulletin(Board& board, Scanned& scanned, RunWorld& world, RunConsole& console,
                      const std::string* made);

// The run as the program makes it: a failure is reported on the console (its cause line, then its
// message as the last bytes), the run's temporary files are removed, and the status is 255.
int run_reported(RunWorld& world);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
