#pragma once
// A check's last phase: the bulletin filled by the writers' own passes, making nothing, the
// log examined line by line, and the report on standard output.

#include "run/board.h"
#include "run/run_console.h"

namespace quon {

struct RunWorld;
struct Scanned;

// Reports the board's run; ends the run as the run would on a bulletin that cannot be written,
// and stops after the report with --strict where the run warned.
void report_check(Board& board, Scanned& scanned, RunWorld& world, RunConsole& console);

}  // namespace quon
