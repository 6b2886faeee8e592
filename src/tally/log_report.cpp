#include "tally/log_report.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "tally/log_line.h"

namespace quon {
namespace {

constexpr std::size_t kShownBytes = LineCounts::kTextBytes;

void add_once(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

// What a line did, as the lines of a name asked about show it.
std::string what_it_did(bool counted, NotCounted why, bool in1, bool in2) {
  if (!counted) return std::string("not counted: ") + kNotCountedLine[static_cast<std::size_t>(why)];
  if (in1 && in2) return "counted on or after both limits";
  return in1 ? "counted on or after limit 1 only" : "counted on or after limit 2 only";
}

// The lines of a log handed out whole, or, for a line longer than a block, gathered into the
// bytes that decide it (as the scan gathers them); stops at a line that does not begin with "(".
class ReportLines {
 public:
  ReportLines(ByteSource& source, std::size_t longest_user)
      : reader_(source, 0, source.seekable_size() > 0 ? source.seekable_size() : -1,
                LineReader::kBlock, LineReader::Mode::pieces),
        long_line_(longest_user) {}
  // The next line and whether it ended in a line end; false at the end of the text.
  bool next(std::string_view& line, bool& ended) {
    std::string_view piece;
    bool line_ends = false;
    bool in_long_line = false;
    while (reader_.next_piece(piece, line_ends)) {
      if (!in_long_line && !line_ends && !piece.empty()) {
        if (piece[0] != '(') {
          line = piece.substr(0, kShownBytes);
          ended = false;
          return true;
        }
        in_long_line = true;
        long_line_.clear();
      }
      if (!in_long_line) {
        line = piece;
        ended = reader_.last_line_had_lf();
        return true;
      }
      long_line_.add(piece);
      if (line_ends) {
        line = long_line_.line();
        ended = reader_.last_line_had_lf();
        return true;
      }
    }
    return false;
  }
  bool met_end_mark() const { return reader_.met_end_mark(); }

 private:
  LineReader reader_;
  LongLine long_line_;
};

}  // namespace

void LineSamples::add(std::uint64_t number, std::string_view line, std::size_t kept) {
  if (count++ < kept) first.push_back({number, std::string(line.substr(0, kShownBytes))});
}

LogReport examine_log(ByteSource& source, const ScanRules& rules,
                      const std::vector<std::string>& names) {
  LogReport report;
  // The names asked about, and the same names in capitals, for names that differ only in case.
  std::unordered_map<std::string, std::vector<std::size_t>> asked;
  std::unordered_map<std::string, std::vector<std::size_t>> asked_upper;
  for (std::size_t k = 0; k < names.size(); ++k) {
    report.names.push_back(NameReport{names[k], {}, {}, {}, {}, {}, {}, {}});
    asked[names[k]].push_back(k);
    std::string upper = names[k];
    asked_upper[upcase_in_place(upper)].push_back(k);
  }
  const LineLimits limits(rules.limits.earliest_limit, rules.limits.limit1, rules.limits.limit2,
                          today_word(rules));
  const bool names_on = rules.names.state == ListState::on;
  const bool files_on = rules.files.state == ListState::on;
  ReportLines lines(source, names_on ? rules.names.longest : 0);
  std::uint64_t last_key = 0;
  unsigned last_odd = ~0u;
  std::string key_text;
  std::string upper;
  std::string_view line;
  bool ended = false;
  while (lines.next(line, ended)) {
    report.last_line_open = !ended;
    if (line.empty() || line[0] != '(') {
      report.stop_line = report.lines + 1;
      report.stop_text = std::string(line.substr(0, 40));
      return report;
    }
    const std::uint64_t number = ++report.lines;
    LineVerdict v{};
    const Judged judged = judge_line(line, limits, last_key, last_odd, v);
    if (judged == Judged::old) v.why = NotCounted::before_limits;
    const bool to_lists = judged == Judged::to_lists;
    for (std::size_t k = 0; k < kOddities; ++k) {
      if (v.odd >> k & 1) report.odd[k].add(number, line);
    }
    bool counted = false;
    NotCounted why = v.why;
    std::string_view tallied;
    if (to_lists) {
      if (names_on && name_listed(v.user, rules.names)) {
        why = NotCounted::listed_user;
      } else {
        tallied = v.file;
        if (files_on) {
          const FileVerdict verdict = file_excluded(v.file, rules.files);
          if (verdict.excluded) why = NotCounted::left_out;
          tallied = v.file.substr(0, verdict.tallied_length);
          counted = !verdict.excluded;
        } else {
          counted = true;
        }
      }
    }
    if (counted) {
      report.count1 += v.in1;
      report.count2 += v.in2;
    } else {
      report.not_counted[static_cast<std::size_t>(why)].add(number, line);
    }
    if (asked.empty()) continue;
    std::string_view file = v.file;
    if (file.empty()) {
      // Decided before its file field was read: read it now.
      LogFields fields(line);
      std::string_view marker, user, date;
      if (!fields.first_three(marker, user, date) || !fields.file(file)) continue;
    }
    const auto lookup = [&](std::string_view as) -> const std::vector<std::size_t>* {
      key_text.assign(as);
      const auto found = asked.find(key_text);
      return found == asked.end() ? nullptr : &found->second;
    };
    const std::vector<std::size_t>* hits = lookup(file);
    if (hits == nullptr && !tallied.empty() && tallied != file) hits = lookup(tallied);
    if (hits != nullptr) {
      for (const std::size_t k : *hits) {
        NameReport& n = report.names[k];
        ++n.lines;
        if (counted) {
          n.count1 += v.in1;
          n.count2 += v.in2;
        } else {
          ++n.not_counted[static_cast<std::size_t>(why)];
          if (why == NotCounted::listed_user) add_once(n.listed_users, v.user);
        }
        if (n.first_lines.size() < NameReport::kLinesKept)
          n.first_lines.push_back({number, what_it_did(counted, why, v.in1, v.in2)});
      }
    }
    upper.assign(file);
    const auto same = asked_upper.find(upcase_in_place(upper));
    if (same == asked_upper.end()) continue;
    for (const std::size_t k : same->second) {
      const std::string& name = report.names[k].name;
      if (name == file || name == tallied) continue;
      auto& others = report.names[k].other_cases;
      auto at = std::find_if(others.begin(), others.end(),
                             [&](const auto& other) { return other.first == file; });
      if (at == others.end()) at = others.insert(others.end(), {std::string(file), 0});
      ++at->second;
    }
  }
  report.end_mark = lines.met_end_mark();
  return report;
}

}  // namespace quon
