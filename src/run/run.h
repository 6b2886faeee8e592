#pragma once
// Run control: the run itself, which calls every phase in order (lists, settings, log, dates,
// scan, bulletin) and then the finish. The clock, the files of the current directory and the
// console enter here; a failure anywhere is one Failure, which main() reports. The run's own
// parts each have a header of their own, all included here.

#include <chrono>
#include <functional>

#include "run/arguments.h"
#include "run/board_files.h"
#include "run/check_report.h"
#include "run/settings.h"
#include "run/warnings.h"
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

// The run as the program makes it: a failure is reported on the console (its cause line, then its
// message as the last bytes), the run's temporary files are removed, and the status is 255.
int run_reported(RunWorld& world);

// Today's local calendar date.
CivilDate local_today();

}  // namespace quon
