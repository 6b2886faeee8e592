#pragma once
// Warnings of what a board holds that its sysop cannot have meant, and the bytes a scan left.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/settings.h"
#include "tally/tally.h"
#include "text/dates.h"
#include "vocabulary/vocabulary.h"

namespace quon {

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
void warn_of_log(const ScanResult& scan, std::uint64_t unread, const std::string& path,
                 const std::string& zone, Console& console);

}  // namespace quon
