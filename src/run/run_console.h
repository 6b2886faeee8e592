#pragma once
// The console of a run as its options ask: with --quiet no progress line and no note goes out;
// every warning is kept, for --strict and the report.

#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/vocabulary.h"

namespace quon {

// The line "quon: TEXT" of a run given a board directory (-C DIR) as "quon: DIR: TEXT", so that
// the lines of several boards in one log can be told apart; any other text as it is.
std::string with_board(std::string_view line, std::string_view board);

class RunConsole final : public Console {
 public:
  // quiet: no progress line; quiet_notes: no note either (--quiet, not a check's own silence);
  // board: the directory the run was given, named in every line it adds ("" for none).
  RunConsole(Console& console, bool quiet, bool quiet_notes, std::string board = {})
      : console_(console), quiet_(quiet), quiet_notes_(quiet_notes), board_(std::move(board)) {}
  void out(std::string_view text) override {
    if (!quiet_) console_.out(text);
  }
  void note(std::string_view text) override {
    if (!quiet_notes_) console_.note(with_board(text, board_));
  }
  void err(std::string_view text) override { console_.err(text); }
  void warn(std::string_view line) override {
    ++stopping_;
    keep(line);
  }
  // A warning that does not stop --strict: of lines that can count nothing in any window.
  void warn_harmless(std::string_view line) override { keep(line); }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // With strict (--strict), a run that has warned stops here, before anything is written.
  void stop_if_warned(bool strict) const {
    if (strict && stopping_ != 0) fail("Stopped by a warning, exiting...");
  }

 private:
  void keep(std::string_view line) {
    warnings_.push_back(with_board(line, board_));
    console_.warn(warnings_.back());
  }
  Console& console_;
  bool quiet_;
  bool quiet_notes_;
  std::string board_;
  std::vector<std::string> warnings_;
  std::size_t stopping_ = 0;
};

}  // namespace quon
