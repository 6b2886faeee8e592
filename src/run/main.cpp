#include <csignal>
#include <cstdio>
#include <thread>

#include "run/run.h"

namespace {

class StdConsole final : public quon::Console {
 public:
  void out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void err(std::string_view text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

}  // namespace

// Arguments are not read: everything comes from QUON.CFG in the current directory.
int main() {
  // A reader that went away is a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  StdConsole console;
  const unsigned cores = std::thread::hardware_concurrency();
  quon::RunWorld world{console, quon::local_today, cores == 0 ? 1 : (cores > 8 ? 8 : cores)};
  return quon::run(world);
}
