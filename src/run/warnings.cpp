/*
 * Builds warning lines about a board's settings, date limits, lists and log, and hands them to the
 * console; nothing here changes what is read or counted, and no function returns a result. Each
 * function works on data already parsed or scanned and passes whole lines ending in a newline. The
 * functions share no state, so each can be called by itself. Most lines go to warn(), which under
 * RunConsole counts towards stopping a --strict run; odd log lines that can fall in no window go
 * to warn_harmless(), which does not.
 */
#include "run/warnings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tally/tally.h"

namespace quon {
namespace {

// True for empty text as well, since no character outside the digits is found.
bool digits_only(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}
// For the parts of a date, where empty text must not pass as a number.
bool digits(std::string_view text) {
  return !text.empty() && digits_only(text);
}

// The date key YYYYMMDD of a limit written as a date, MM-DD-YYYY (as the log writes dates) or
// YYYY-MM-DD; "" for any other limit.
std::string key_of_date_shape(std::string_view text) {
  // With the length fixed at ten, every index and substr below stays inside the text.
  if (text.size() != 10) return {};
  // 06-15-2024 has hyphens at 2 and 5, and its parts are put together year first: 2024, 06, 15
  // give 20240615. The two shapes cannot both match, as a hyphen at 2 would stand inside the
  // other's year.
  if (text[2] == '-' && text[5] == '-' && digits(text.substr(0, 2)) && digits(text.substr(3, 2)) &&
      digits(text.substr(6, 4)))
    return std::string(text.substr(6, 4)) + std::string(text.substr(0, 2)) +
           std::string(text.substr(3, 2));
  if (text[4] == '-' && text[7] == '-' && digits(text.substr(0, 4)) && digits(text.substr(5, 2)) &&
      digits(text.substr(8, 2)))
    return std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
           std::string(text.substr(8, 2));
  return {};
}

}  // namespace

void warn_of_settings(const SettingsBlock& settings, const std::string& path, Console& console) {
  const std::string head = std::string(kWarningHead) + quoted(path) + " ";
  if (settings.log_path.starts_with(kByteOrderMark))
    console.warn(head + "begins with a byte-order mark (EF BB BF), which is part of line 1\n");
  // In the order of the file's lines and in step with the names in what: k + 1 is the line number
  // the warning gives.
  const std::string* const paths[] = {&settings.log_path, &settings.output_path,
                                      &settings.template_path};
  const char* const what[] = {"log", "bulletin", "template"};
  for (int k = 0; k < 3; ++k) {
    const std::string& p = *paths[k];
    if (!has_blank_edge(p)) continue;
    // Past the test above, p must hold at least one byte for front(). A path with a blank at both
    // ends is reported once, as beginning with one.
    console.warn(head + "line " + std::to_string(k + 1) + ", the " + what[k] + ", " + quoted(p) +
                 (p.front() == ' ' ? " begins" : " ends") +
                 " with a blank, which is part of the name\n");
  }
  const char* const layout = is_standard_layout(settings) ? "two columns" : "four columns";
  // The count of lines tells a missing sixth line from an empty one, since layout_first is 0 for
  // both.
  if (settings.lines < 6) {
    console.warn(head + "has " + std::to_string(settings.lines) +
                 " lines, not six: with no sixth line the bulletin has " + layout + "\n");
  } else {
    const char c = settings.layout_first;
    if (c != 'Y' && c != 'y' && c != 'N' && c != 'n')
      console.warn(head + "line 6 begins with " + (c == 0 ? "nothing" : quoted(std::string(1, c))) +
                   ", not Y, y, N or n: the bulletin has " + layout + "\n");
  }
}

void warn_of_limits(const SettingsBlock& settings, const CivilDate& today, Console& console) {
  const DateKey today_key = date_key_of(today);
  const std::string_view limit_texts[2] = {settings.limit1_spec, settings.limit2_spec};
  // Only the standard layout has its second limit checked; with the other, a bad second limit
  // draws no warning.
  const int used = is_standard_layout(settings) ? 2 : 1;
  for (int k = 0; k < used; ++k) {
    const std::string_view limit_text = limit_texts[k];
    const std::string head = std::string(kWarningHead) + "date limit " + std::to_string(k + 1) +
                             " " + quoted(limit_text) + " ";
    // Tried before the span test, because a date holds hyphens as a span such as 30-D does. A
    // limit of 06-15-2024 is answered with the key 20240615 to write instead.
    if (const std::string key = key_of_date_shape(limit_text); !key.empty()) {
      console.warn(head + "is written as a date: write the date key " + key +
                   " (a span such as 30-D counts back from today)\n");
    } else if (is_span_spec(limit_text)) {
      const char unit = parse_span(limit_text).unit;
      if (unit != 'D' && unit != 'W' && unit != 'M' && unit != 'Y')
        console.warn(head + "has no unit D, W, M or Y: it counts as 0 days, today only\n");
    } else if (!digits_only(limit_text)) {
      console.warn(head +
                   "is neither a date key YYYYMMDD nor a span such as 30-D: it counts nothing\n");
    } else if (std::string_view(today_key) < limit_text) {
      // A bare number of a few digits is a span without its unit.
      const std::string span = std::string(limit_text) + "-D";
      // The comparison goes by characters, not by value: with today 20240615, a limit of 30 comes
      // after it because 3 sorts after 2, and the hint offers 30-D. Longer numbers get no hint,
      // being more likely a date key.
      console.warn(head + "is after today: it counts nothing" +
                   (limit_text.size() <= 3 ? " (to count back " + std::string(limit_text) +
                                                 " days from today, write " + span + ")"
                                           : std::string()) +
                   "\n");
    }
  }
}

void warn_of_list(const std::string& path, const std::vector<std::string>& lines,
                  const ListEnd& end, Console& console) {
  const std::string head = std::string(kWarningHead) + quoted(path) + " ";
  if (!lines.empty() && lines.front().starts_with(kByteOrderMark))
    console.warn(head +
                 "begins with a byte-order mark (EF BB BF), which is part of its first entry\n");
  // by_line counts from 1 and is 0 when the file was read to its end, so 0 must be ruled out
  // before 1 is taken from it.
  if (end.by_line != 0 && end.by_line <= lines.size()) {
    const std::string& line = lines[end.by_line - 1];
    const std::string after =
        std::to_string(end.lines_after) + (end.lines_after == 1 ? " line" : " lines") + " after it";
    // A line with text after its leading blank is reported even when nothing follows it, since its
    // own entry is lost. A line of blanks alone is reported only when lines after it go unread, so
    // a blank last line stays silent.
    if (line.find_first_not_of(' ') != std::string::npos) {
      console.warn(head + "line " + std::to_string(end.by_line) + " " + quoted(line) +
                   " begins with a blank, which ends the list: it is not read, nor the " + after +
                   "\n");
    } else if (end.lines_after > 0) {
      console.warn(head + "line " + std::to_string(end.by_line) +
                   " is blank and ends the list: the " + after + " are not read\n");
    }
  }
  // A FILE.LST line ends at its first blank: a blank at its end is no part of the entry.
  if (!end.blanks_in_entries) return;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    // A line of nothing but blanks is no entry, so it is passed over.
    if (line.find_first_not_of(' ') == std::string::npos || !has_blank_edge(line)) continue;
    console.warn(head + "line " + std::to_string(k + 1) + " " + quoted(line) +
                 (line.front() == ' ' ? " begins" : " ends") +
                 " with a blank, which is part of the entry\n");
  }
}

namespace {

std::string lines_of(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " line" : " lines");
}

// The field number (from 1) at which the file field of a line stands, empty fields counted, and
// the field: a line whose empty field moved a later field into the file's place.
std::pair<std::size_t, std::string> file_field_of(std::string_view line) {
  LogFields fields(line);
  std::string_view marker, user, date, file;
  if (!fields.first_three(marker, user, date) || !fields.file(file)) return {0, ""};
  // Counts the commas between the line's start and the field's first byte, so file must be a view
  // into line itself, not a copy. Four commas before it make it field 5, empty fields included.
  const auto commas = std::count(line.data(), file.data(), ',');
  return {static_cast<std::size_t>(commas) + 1, std::string(file)};
}

// The date field of a line, as its warning shows it.
std::string date_of(std::string_view line) {
  // A line without three fields gives empty text.
  LogFields fields(line);
  std::string_view marker, user, date;
  return fields.first_three(marker, user, date) ? std::string(date) : std::string();
}

}  // namespace

// Each kind of oddity gives at most one warning however many lines show it, in the fixed order of
// the calls below. The arrays in counts are all indexed by the kind.
void warn_of_odd_lines(const LineCounts& counts, const std::string& path, const std::string& zone,
                       Console& console) {
  const auto k = [](Oddity o) { return static_cast<std::size_t>(o); };
  // One warning a kind of odd line: how many, the first of them, and what comes of them.
  // Lines that all lie before the earliest limit change no bulletin: their warning does not
  // stop --strict, which would keep the old bulletin for as long as they stay in the log.
  const auto warn = [&](Oddity o, const std::string& what, const std::string& shown,
                        const std::string& outcome) {
    // The arguments are built before this test, even for a kind that never occurred, so the
    // helpers that parse the first odd line must cope with whatever text is kept for such a kind.
    if (counts.odd[k(o)] == 0) return;
    // One line that can count is enough to make the whole kind stop --strict: 12 odd lines with 1
    // that can count go to warn(), 12 with 0 to warn_harmless().
    const bool harmless = counts.can_count[k(o)] == 0;
    const std::string line = std::string(kWarningHead) + quoted(path) + " has " +
                             lines_of(counts.odd[k(o)]) + " " + what + ", the first line " +
                             std::to_string(counts.first_odd[k(o)]) +
                             (shown.empty() ? "" : " (" + shown + ")") + ": " + outcome +
                             (harmless ? "; all of them lie before the earliest limit" : "") + "\n";
    if (harmless)
      console.warn_harmless(line);
    else
      console.warn(line);
  };
  // The return type is spelled out so that a reference into counts comes back; without it the
  // lambda would return a copy.
  const auto first = [&](Oddity o) -> const std::string& { return counts.first_odd_text[k(o)]; };
  const auto date = [&](Oddity o) { return quoted(date_of(first(o))); };
  warn(Oddity::no_calendar_day, "whose date is no day of the calendar",
       date(Oddity::no_calendar_day),
       "each is counted by the characters of its date as they stand, which may put it in both "
       "windows");
  warn(Oddity::after_today, "dated after today", date(Oddity::after_today),
       "they are counted in both windows (today is taken in the time zone " + zone +
           "; a log written in a zone ahead of it is a day ahead near midnight)");
  warn(Oddity::year_first_date, "whose date is written YYYY-MM-DD", date(Oddity::year_first_date),
       "the log's dates must be MM-DD-YYYY, and such a line counts nothing");
  // Number 0 means the line had no file field left once its empty ones were skipped, and the
  // warning then shows what landed in the date's place.
  const auto [number, field] = file_field_of(first(Oddity::empty_field));
  warn(Oddity::empty_field, "with an empty field among their first five", "",
       number != 0
           ? "empty fields are skipped, so there field " + std::to_string(number) + " " +
                 quoted(field) + " stands in the file's place"
           : "empty fields are skipped, so the fields after them move up: there " +
                 quoted(date_of(first(Oddity::empty_field))) + " stands in the date's place");
  const std::string& marked = first(Oddity::lower_case_mark);
  // Shows the text up to the first comma, or the whole line when it has none.
  warn(Oddity::lower_case_mark, "whose mark is in lower case",
       quoted(marked.substr(0, marked.find(','))),
       "only (U) marks an upload, and these lines count as downloads");
  warn(Oddity::blank_edged_file, "whose file field begins or ends with a blank",
       quoted(file_field_of(first(Oddity::blank_edged_file)).second),
       "the blank is part of the name");
  warn(Oddity::few_fields, "with fewer than five fields", quoted(first(Oddity::few_fields)),
       "such a line counts nothing");
  // Only the first 24 bytes are shown, to keep a name of over 65536 bytes from filling the
  // console.
  warn(Oddity::long_name, "whose file field is longer than 65536 bytes",
       quoted(file_field_of(first(Oddity::long_name)).second.substr(0, 24)) + "...",
       "each such name is kept as its first 65536 bytes, its length and a digest of the rest");
}

void warn_of_log(const ScanResult& scan, std::uint64_t unread, const std::string& path,
                 const std::string& zone, Console& console) {
  warn_of_odd_lines(scan.lines, path, zone, console);
  const std::string head = std::string(kWarningHead) + quoted(path) + " ";
  // A stop_line of 0 means no line ended the scan early. The unread bytes include the stopping
  // line itself.
  if (scan.stop_line != 0)
    console.warn(head + "line " + std::to_string(scan.stop_line) +
                 " does not begin with \"(\": the scan ended there, " + std::to_string(unread) +
                 " bytes before the end\n");
}

}  // namespace quon
