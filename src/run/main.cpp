#include <sched.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <thread>

#include "run/run.h"

namespace {

class StdConsole final : public quon::Console {
 public:
  void out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void err(std::string_view text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
};

// The processors this process may run on (taskset and cpusets included), at most 8: past that
// the scan gains little and each thread keeps a table of its own.
unsigned scan_threads() {
  cpu_set_t set;
  unsigned cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : (cores > 8 ? 8 : cores);
}

}  // namespace

// Arguments are not read: everything comes from QUON.CFG in the current directory. Every
// failure ends here: its message as the last bytes on standard error, and status 255.
int main() {
  // A reader that went away is a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  StdConsole console;
  quon::RunWorld world{console, quon::local_today, scan_threads()};
  try {
    return quon::run(world);
  } catch (const quon::Failure& failure) {
    quon::TemporaryFiles::remove_all();
    console.err(failure.message);
  } catch (const std::bad_alloc&) {
    quon::TemporaryFiles::remove_all();
    console.err("Not enough memory, short of :255 bytes");
  }
  return 255;
}
