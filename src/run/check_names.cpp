/*
 * Writes the report's section for each file name asked about, after adding up what every file of
 * the log says of that name. The sums are made on a copy of the oldest file's report, with the
 * later files merged into it in order. The index of a name is the key throughout: the same index
 * must mean the same name in each file's report and in the lists of FILE.LST matches.
 */
#include "run/check_names.h"

#include <charconv>
#include <vector>

namespace quon {
namespace {

using detail::named;
using detail::plural;

// What the files of the log say of the name asked about i, added over them: the first lines
// those of the oldest files first, where[k] the file of first_lines[k].
NameReport name_over_files(const CheckFacts& facts, std::size_t i,
                           std::vector<std::string>& where) {
  // The copy brings the name and the oldest file's figures, so the loop below starts at file 1.
  // There must be at least one file here; the caller sees to it by asking for no names when there
  // is none.
  NameReport all = facts.logs.front().log.names[i];
  where.assign(all.first_lines.size(), printable(facts.logs.front().path) + ":");
  for (std::size_t f = 1; f < facts.logs.size(); ++f) {
    const NameReport& n = facts.logs[f].log.names[i];
    all.lines += n.lines;
    all.count1 += n.count1;
    all.count2 += n.count2;
    for (std::size_t k = 0; k < kNotCountedReasons; ++k) all.not_counted[k] += n.not_counted[k];
    // A user met in several files is listed once, in the order of first appearance.
    for (const std::string& user : n.listed_users) {
      if (std::find(all.listed_users.begin(), all.listed_users.end(), user) ==
          all.listed_users.end())
        all.listed_users.push_back(user);
    }
    // Spellings are joined by exact name: one with 2 lines in the first file and 3 in the second
    // ends as one pair with 5.
    for (const auto& other : n.other_cases) {
      bool added = false;
      for (auto& known : all.other_cases) {
        if (known.first != other.first) continue;
        known.second += other.second;
        added = true;
      }
      if (!added) all.other_cases.push_back(other);
    }
    // A line that room_for turns down is skipped, not the end of the loop, since a later one may
    // still be taken. Both vectors grow together, or a line would be shown under the wrong file.
    for (const LineDid& did : n.first_lines) {
      if (!room_for(all.first_lines, did)) continue;
      all.first_lines.push_back(did);
      where.push_back(printable(facts.logs[f].path) + ":");
    }
  }
  return all;
}

}  // namespace

void add_asked_names(std::string& out, const CheckFacts& facts, bool standard) {
  const bool several = facts.logs.size() > 1;
  const std::size_t asked = facts.logs.empty() ? 0 : facts.logs.front().log.names.size();
  for (std::size_t i = 0; i < asked; ++i) {
    std::vector<std::string> where;  // the file of each first line, for a log of several
    const NameReport n = name_over_files(facts, i, where);
    out += "\nThe file " + named(n.name) + ": named by " + plural(n.lines, "line", "lines");
    out += "; counted " + std::to_string(n.count1) + " on or after limit 1";
    if (standard) out += ", " + std::to_string(n.count2) + " on or after limit 2";
    out += "\n";
    for (std::size_t k = 0; k < kNotCountedReasons; ++k) {
      if (n.not_counted[k] == 0) continue;
      out +=
          "  not counted: " + plural(n.not_counted[k], "line", "lines") + " " + kNotCountedWords[k];
      // Only this reason has names to give, so the users found are put in brackets after its
      // count.
      if (k == static_cast<std::size_t>(NotCounted::listed_user)) {
        out += " (";
        for (std::size_t u = 0; u < n.listed_users.size(); ++u)
          out += (u ? ", " : "") + named(n.listed_users[u]);
        out += ")";
      }
      out += "\n";
    }
    // This list and the two after it hold one element per name asked about, in the same order; a
    // name without a match has an empty one and prints nothing.
    for (const auto& [entry, line] : facts.leaving_out[i])
      out += "  FILE.LST line " + std::to_string(line) + " " + quoted(entry) + " leaves it out\n";
    for (const auto& [entry, line] : facts.same_but_case[i])
      out += "  FILE.LST line " + std::to_string(line) + " " + quoted(entry) +
             " differs from it only in letter case: it matches only the name as written there\n";
    for (const auto& [entry, line] : facts.same_but_blanks[i])
      out += "  FILE.LST line " + std::to_string(line) + " " + quoted(entry) +
             " differs from it only by the blanks at its ends: it matches only the name as "
             "written there\n";
    for (const auto& [other, lines] : n.other_cases)
      out += "  the log also names " + named(other) + " (" + plural(lines, "line", "lines") +
             "), a name of its own that differs only in letter case\n";
    for (std::size_t k = 0; k < n.first_lines.size(); ++k) {
      const LineDid& did = n.first_lines[k];
      // The longest 64-bit number takes 20 characters, so 24 are enough and the conversion needs
      // no check.
      char number[24];
      const auto end = std::to_chars(number, number + sizeof number, did.number).ptr;
      out.append("  line ").append(several ? where[k] : std::string());
      out.append(number, end).append(": ").append(did.words()).push_back('\n');
    }
    // With 12 lines in all and 5 of them shown, this says 7 more lines.
    if (n.lines > n.first_lines.size())
      out += "  and " + plural(n.lines - n.first_lines.size(), "more line", "more lines") + "\n";
  }
}

}  // namespace quon
