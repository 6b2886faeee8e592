#pragma once
// The console of a run as its options ask: with --quiet no progress line and no note goes out;
// every warning is kept, for --strict and the report.

#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/vocabulary.h"

namespace quon {

class RunConsole final : public Console {
 public:
  // quiet: no progress line; quiet_notes: no note either (--quiet, not a check's own silence).
  RunConsole(Console& console, bool quiet, bool quiet_notes)
      : console_(console), quiet_(quiet), quiet_notes_(quiet_notes) {}
  void out(std::string_view text) override {
    if (!quiet_) console_.out(text);
  }
  void note(std::string_view text) override {
    if (!quiet_notes_) console_.note(text);
  }
  void err(std::string_view text) override { console_.err(text); }
  void warn(std::string_view line) override {
    warnings_.emplace_back(line);
    console_.warn(line);
  }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // With strict (--strict), a run that has warned stops here, before anything is written.
  void stop_if_warned(bool strict) const {
    if (strict && !warnings_.empty()) fail("Stopped by a warning, exiting...");
  }

 private:
  Console& console_;
  bool quiet_;
  bool quiet_notes_;
  std::vector<std::string> warnings_;
};

}  // namespace quon
