/*
 * Turns the facts a check has gathered into the text of its report, reading no file and printing
 * nothing itself. Each helper appends its section to one string, and format_check_report calls
 * them in the order the reader sees: settings, logs, lists, places, names asked about, warnings.
 * The layout is worked out from the settings and decides in several sections whether the second
 * limit is spoken of. Places point to entries by address, so the table in the facts must hold the
 * very entries that the places were filled from.
 */
#include "run/check_report.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "bulletin/bulletin.h"
#include "run/check_names.h"
#include "tally/log_report.h"

namespace quon {
namespace {

using detail::named;
using detail::plural;

// Splits a key of eight characters by position, so 20240131 becomes 2024-01-31. Only the length is
// looked at; a key of another length gives the words instead.
std::string day_of(std::string_view key) {
  if (key.size() != 8) return "no day";
  return std::string(key.substr(0, 4)) + "-" + std::string(key.substr(4, 2)) + "-" +
         std::string(key.substr(6, 2));
}

// The bytes a place shows, as the report shows them.
std::string as_shown(const std::string& bytes) {
  // An empty place is shown as a dash and one left with its filler as dots, so that neither is
  // taken for a real count or name.
  if (bytes.empty()) return "-";
  if (bytes == kCountFiller || bytes == kNameFiller) return "dots";
  return quoted(bytes);
}

// A column's places: what each shows, and the file behind it.
void add_column(std::string& out, const std::vector<ShownPlace>& places) {
  // Ranks count from 0 and are printed from 1.
  for (const ShownPlace& p : places) {
    out += "  " + std::to_string(p.rank + 1) + ". " + as_shown(p.count) + " " + as_shown(p.name) +
           "  ";
    // This test must stay ahead of the lines below, which follow the pointer.
    if (p.entry == nullptr) {
      out += "no file is left for this place\n";
      continue;
    }
    out += named(p.entry->name()) + ", " + std::to_string(p.entry_count);
    // The place still shows one of the template's own count tokens although the file's count is 99
    // or more, so the token was left as it stood.
    const bool lone_token = p.entry_count >= 99 &&
                            std::any_of(std::begin(kColumnTokens), std::end(kColumnTokens),
                                        [&p](const ColumnTokens& t) { return p.count == t.count; });
    out += p.entry_count == 0 ? ": a count of 0 shows the fillers\n"
           : lone_token       ? ": the count token stays, for want of a blank before it where +99 "
                                "would go\n"
                              : "\n";
  }
}

// The files that no place of any column shows, the first few by the first column's ranking.
void add_left_out(std::string& out, const EntryTable& table, const ShownPlaces& shown) {
  // Entries are told apart by address, not by name.
  std::unordered_set<const DownloadEntry*> seen;
  for (const std::vector<ShownPlace>& column : shown.columns) {
    // A file with a count of 0 shows only fillers, so having a place does not make it shown: it is
    // listed among those that did not fit.
    for (const ShownPlace& p : column)
      if (p.entry != nullptr && p.entry_count > 0) seen.insert(p.entry);
  }
  std::vector<const DownloadEntry*> left;
  for (const DownloadEntry& e : table)
    if (!seen.contains(&e)) left.push_back(&e);
  if (left.empty()) return;
  // Files that compare equal keep the order of the table, which keeps the list the same from run
  // to run over the same table.
  std::stable_sort(left.begin(), left.end(), [](const DownloadEntry* a, const DownloadEntry* b) {
    return compare_entries(*a, *b, SortKey::count1) < 0;
  });
  out.append("Did not fit: ").append(plural(left.size(), "file", "files"));
  out += " that no place shows, such as";
  for (std::size_t k = 0; k < left.size() && k < 5; ++k)
    out.append(" ").append(named(left[k]->name()));
  out += "\n";
}

void add_list(std::string& out, const char* name, const ListFacts& list) {
  out += std::string(name) + ": ";
  if (!list.on) {
    out += "off (no such file)\n";
    return;
  }
  out += plural(list.entries, "entry", "entries");
  if (list.lines.size() > list.entries)
    out += "; the blank line " + std::to_string(list.lines.size()) + " ended it";
  out += "\n";
  // Bounded by the entries as well, so the blank line that ended the list is not noted as an odd
  // entry.
  for (std::size_t k = 0; k < list.lines.size() && k < list.entries; ++k) {
    const std::string& line = list.lines[k];
    std::string note;
    // The notes on one line are joined by commas; an entry with a blank at both ends gets both.
    // This one is tested first and so needs no comma before it.
    if (k == 0 && line.starts_with(kByteOrderMark)) note = "begins with a byte-order mark";
    if (!line.empty() && line.front() == ' ')
      note += (note.empty() ? "" : ", ") + std::string("begins with a blank");
    if (!line.empty() && line.back() == ' ')
      note += (note.empty() ? "" : ", ") + std::string("ends with a blank");
    if (!note.empty())
      out += "  line " + std::to_string(k + 1) + " " + quoted(line) + ": " + note + "\n";
  }
}

// The first lines of a kind, by number, and how many more there are.
// where: "" for a log of one file, else the file's name and a colon, before each line number.
void add_samples(std::string& out, const std::string& what, const LineSamples& samples,
                 const std::string& where) {
  if (samples.count == 0) return;
  out += "  " + plural(samples.count, "line", "lines") + " " + what + ":\n";
  for (const LineSample& s : samples.first)
    out += "    line " + where + std::to_string(s.number) + ": " + quoted(s.text) + "\n";
  // The count covers every such line while first holds only the samples: 40 lines with 3 samples
  // end in 37 more lines.
  if (samples.count > samples.first.size())
    out +=
        "    and " + plural(samples.count - samples.first.size(), "more line", "more lines") + "\n";
}

// One file of the log: its lines, how its scan ended, what it counted and what not, and why.
void add_log(std::string& out, const CheckFacts::LogFacts& file, bool standard,
             const std::string& where) {
  // The scan has one of three ends, tested in this order: a line that stopped it, the end mark, or
  // the end of the log. A stop_line of 0 means that no line stopped it, as lines are numbered from
  // 1.
  const LogReport& log = file.log;
  out += "The log " + quoted(file.path) + ": " + plural(log.lines, "line", "lines") + " read\n";
  if (log.stop_line != 0)
    out += "  the scan ended at line " + where + std::to_string(log.stop_line) +
           ", which does not begin with \"(\": " + quoted(log.stop_text) + "; " +
           std::to_string(file.bytes_unread) + " bytes of the log were left unread\n";
  else if (log.end_mark)
    out += "  the scan ended at the end mark (1A) at byte " + std::to_string(file.end_mark) + "; " +
           std::to_string(file.bytes_unread) + " bytes of the log after it were left unread\n";
  else
    out += "  the scan read to the end of the log\n";
  // Said only where no line stopped the scan.
  if (log.last_line_open && log.stop_line == 0) out += "  its last line has no line end\n";
  out += "  counted: " + std::to_string(log.count1) + " on or after limit 1";
  if (standard) out += ", " + std::to_string(log.count2) + " on or after limit 2";
  out += "\n  not counted:";
  // Tells whether a reason has been printed yet: it puts the semicolon between reasons and picks
  // the word none when there were none.
  bool any = false;
  for (std::size_t k = 0; k < kNotCountedReasons; ++k) {
    if (log.not_counted[k].count == 0) continue;
    out += std::string(any ? ";" : "") + " " + plural(log.not_counted[k].count, "line", "lines") +
           " " + kNotCountedWords[k];
    any = true;
  }
  out += any ? "\n" : " none\n";
  for (std::size_t k = 0; k < kNotCountedReasons; ++k)
    add_samples(out, std::string("not counted, ") + kNotCountedWords[k], log.not_counted[k], where);
  // Lines of fewer than five fields are named among the reasons above.
  for (std::size_t k = 0; k < kOddities; ++k) {
    // Skipped here because those lines were already given as samples in the loop above; without
    // the test they would appear twice.
    if (k != static_cast<std::size_t>(Oddity::few_fields))
      add_samples(out, kOddityWords[k], log.odd[k], where);
  }
  const std::uint64_t old =
      log.not_counted[static_cast<std::size_t>(NotCounted::before_limits)].count;
  // The test on lines keeps an empty log, where both numbers are 0, from being called too old.
  if (log.lines > 0 && old == log.lines)
    out += "  every line of it is dated before the earliest limit: it counts nothing\n";
}

}  // namespace

namespace {

// Each line of QUON.CFG as read, the layout and why, the limits and today.
void add_settings(std::string& out, const CheckFacts& facts) {
  const SettingsBlock& s = facts.settings;
  out +=
      "Settings " + quoted(facts.settings_path) + ", " + plural(s.lines, "line", "lines") + ":\n";
  // The order is that of the lines in QUON.CFG, and the words below follow it, so field k is line
  // k + 1. The three places that depend on it, both arrays and the loop's 6, must change together.
  const std::string* const fields[] = {&s.log_path,    &s.output_path, &s.template_path,
                                       &s.limit1_spec, &s.limit2_spec, &s.layout_flag};
  const char* const what[] = {"log", "bulletin", "template", "limit 1", "limit 2", "layout"};
  for (std::size_t k = 0; k < 6; ++k) {
    out += "  " + std::to_string(k + 1) + " " + what[k] + ": ";
    // Tells a line that is missing from one that is there but empty, which is shown as an empty
    // quoted string.
    out += k < s.lines ? quoted(*fields[k]) : "(no such line)";
    out += "\n";
  }
  const bool standard = is_standard_layout(s);
  out +=
      std::string("  layout: ") + (standard ? "two columns" : "four columns") + ", since line 6 ";
  // A zero stands for a sixth line with nothing in it, or none at all, and is caught here so that
  // it is not quoted as a character.
  if (s.layout_first == 0)
    out += "has no first character (only Y or y gives two columns)\n";
  else
    out += "begins with " + quoted(std::string(1, s.layout_first)) +
           (standard ? "\n" : " (only Y or y gives two columns)\n");
  out += "  limit 1: " + facts.limits.limit1 + " (" + day_of(facts.limits.limit1) + ")";
  if (standard)
    out += ", limit 2: " + facts.limits.limit2 + " (" + day_of(facts.limits.limit2) + ")";
  out += "\n  today: " + date_key_of(facts.today) + " (" + day_of(date_key_of(facts.today)) +
         "), in the time zone " + facts.zone + "\n\n";
}

// Each column's places, the files no place shows, and where each form would go.
void add_places(std::string& out, const CheckFacts& facts, bool standard) {
  const SettingsBlock& s = facts.settings;
  out += "The bulletin " + quoted(s.output_path) + " from the template " + quoted(s.template_path) +
         ": " + plural(facts.table.size(), "file", "files") + " counted\n";
  // The layout sets how many columns are read. With two columns each has its own limit; with four
  // they continue one ranking, so a column whose first place has rank 20 is headed as starting
  // from place 21. A column without places has no first rank to read, hence the test on empty.
  for (std::size_t c = 0; c < (standard ? 2 : 4); ++c) {
    const std::vector<ShownPlace>& places = facts.shown.columns[c];
    out += "Column " + std::to_string(c + 1) + " (";
    if (standard)
      out += c == 0 ? "on or after limit 1" : "on or after limit 2";
    else
      out += places.empty() ? "of the one ranking"
                            : "the one ranking from place " + std::to_string(places[0].rank + 1);
    out += "), " + plural(places.size(), "place", "places") + ":\n";
    add_column(out, places);
  }
  add_left_out(out, facts.table, facts.shown);
  for (const auto& [what, path] :
       {std::pair{"UTF-8", &facts.forms.utf8}, std::pair{"plain text", &facts.forms.text},
        std::pair{"a web page", &facts.forms.html}}) {
    // An empty path means that the form was not asked for, and nothing is said of it.
    if (!path->empty())
      out.append("The bulletin in ")
          .append(what)
          .append(" would be written to ")
          .append(quoted(*path))
          .append("\n");
  }
}

void add_warnings(std::string& out, const std::vector<std::string>& warnings) {
  out += "\nWarnings: ";
  if (warnings.empty()) {
    out += "none\n";
    return;
  }
  out += std::to_string(warnings.size()) + "\n";
  // No line end is added, since a warning is kept with its own.
  for (const std::string& w : warnings) out += "  " + w;
}

}  // namespace

std::string format_check_report(const CheckFacts& facts) {
  const SettingsBlock& s = facts.settings;
  const bool standard = is_standard_layout(s);
  std::string out = "quon --check: the run up to the bulletin; nothing was written\n\n";
  add_settings(out, facts);
  // With several files a bare line number would be ambiguous, so each is given its file's name and
  // a colon before it; for a single file the prefix is empty.
  const bool several = facts.logs.size() > 1;
  if (several) {
    out += "The log " + quoted(s.log_path) + " and its rotated files, read oldest first as one " +
           "log: " + plural(facts.logs.size(), "file", "files") + "\n";
  }
  for (const CheckFacts::LogFacts& file : facts.logs)
    add_log(out, file, standard, several ? printable(file.path) + ":" : std::string());
  out += "\n";
  add_list(out, "NAME.LST", facts.name_list);
  add_list(out, "FILE.LST", facts.file_list);
  out += "\n";
  add_places(out, facts, standard);
  add_asked_names(out, facts, standard);
  add_warnings(out, facts.warnings);
  return out;
}

}  // namespace quon
