#pragma once
// The command line.

#include <string>
#include <string_view>
#include <vector>

namespace quon {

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
  // --utf8 FILE, --text FILE, --html FILE: the bulletin's other forms, written beside it; ""
  // for a form not asked for.
  std::string utf8_path;
  std::string text_path;
  std::string html_path;
  std::string title;         // --title TEXT: the page's title, "" for the bulletin's file name
  bool preview = false;      // --preview: the run up to the bulletin, then the bulletin in UTF-8
  bool rotated = false;      // --rotated: the log's rotated files too, oldest first
  bool wide_counts = false;  // --wide-counts: a count past 99 in the blanks before its token
  std::string error;         // usage_error: what to print on standard error
};
Invocation parse_arguments(const std::vector<std::string_view>& args);

}  // namespace quon
