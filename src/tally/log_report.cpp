#include "tally/log_report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>

#include "tally/asked_names.h"
#include "tally/log_line.h"
#include "tally/ranges.h"
#include "tally/report_lines.h"
#include "tally/scan_thread.h"

namespace quon {
namespace {

using detail::AskedNames;
using detail::in_capitals;
using detail::ReportLines;

void add_once(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

}  // namespace

namespace {

// The counts of one name's lines in a range.
struct NameTally {
  std::uint64_t lines = 0;
  std::uint64_t kept[2] = {};  // the first lines kept that do not count, and that do
  std::uint64_t count1 = 0;
  std::uint64_t count2 = 0;
  std::uint64_t not_counted[kNotCountedReasons] = {};
};

// The report of the lines of [start, end), numbered from 1 there. Of the names asked about it
// holds only those its lines name, each in a slot: tallies[s] counts the asked name which[s], and
// the lists beside give each line kept, user and other case with its slot. Nothing is made for
// a line but what it adds.
struct RangeReport {
  LogReport log;  // without names
  std::vector<std::size_t> which;
  std::vector<NameTally> tallies;
  std::vector<std::pair<std::uint32_t, LineDid>> first_lines;  // at most kLinesKept a slot
  std::vector<std::pair<std::uint32_t, std::string>> listed_users;
  std::vector<std::tuple<std::uint32_t, std::string, std::uint64_t>> other_cases;
};

}  // namespace

bool room_for(const std::vector<LineDid>& first_lines, const LineDid& did) {
  std::size_t of_kind = 0;
  for (const LineDid& kept : first_lines) of_kind += kept.counted == did.counted;
  return of_kind < NameReport::kLinesKept;
}

namespace {

// What a line came to: its verdict, and with the lists asked, whether it counted, why not, and
// the name it is tallied under.
struct LineOutcome {
  LineVerdict v;
  bool counted = false;
  NotCounted why = NotCounted::few_fields;
  std::string_view tallied;
};

// The report of one range's lines, made line by line: each line's verdict and what the lists
// say of it added to the counts, and to the names asked about that it names.
class RangeExaminer {
 public:
  RangeExaminer(const ScanRules& rules, const AskedNames& asked)
      : rules_(rules),
        asked_(asked),
        limits_(rules.limits.earliest_limit, rules.limits.limit1, rules.limits.limit2,
                today_word(rules)),
        days_(limits_.today),
        slot_(asked.names.size(), kNone) {}

  // False at a line that does not begin with "(": the scan ends there.
  bool add(std::string_view line) {
    LogReport& report = part_.log;
    if (line.empty() || line[0] != '(') {
      report.stop_line = report.lines + 1;
      report.stop_text = std::string(line.substr(0, 40));
      return false;
    }
    const std::uint64_t number = ++report.lines;
    const LineOutcome o = judge(line);
    for (std::size_t k = 0; k < kOddities; ++k) {
      if (o.v.odd >> k & 1) report.odd[k].add(number, line);
    }
    if (o.counted) {
      report.count1 += o.v.in1;
      report.count2 += o.v.in2;
    } else {
      report.not_counted[static_cast<std::size_t>(o.why)].add(number, line);
    }
    if (!asked_.names.empty() && !o.v.file.empty()) add_to_names(o, number);
    return true;
  }
  RangeReport& part() { return part_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  LineOutcome judge(std::string_view line) {
    LineOutcome o;
    o.v.file = {};
    o.v.odd = 0;  // an old line's stays so
    // The file field of every line only where names are asked about.
    const Judged judged = asked_.names.empty() ? judge_line<false>(line, limits_, days_, o.v)
                                               : judge_line<true>(line, limits_, days_, o.v);
    if (judged == Judged::old) o.v.why = NotCounted::before_limits;
    o.why = o.v.why;
    if (judged != Judged::to_lists) return o;
    if (rules_.names.state == ListState::on && name_listed(o.v.user, rules_.names)) {
      o.why = NotCounted::listed_user;
      return o;
    }
    o.tallied = o.v.file;
    o.counted = true;
    if (rules_.files.state == ListState::on) {
      const FileVerdict verdict = file_excluded(o.v.file, rules_.files);
      if (verdict.excluded) o.why = NotCounted::left_out;
      o.tallied = o.v.file.substr(0, verdict.tallied_length);
      o.counted = !verdict.excluded;
    }
    return o;
  }

  // The names asked about that are the file, or the name it is tallied under, or either but for
  // letter case: one look-up in capitals finds them.
  void add_to_names(const LineOutcome& o, std::uint64_t number) {
    const std::string_view file = o.v.file;
    const std::string_view tallied = o.tallied;
    if (!asked_.filter->may_hold(file) &&
        (tallied.size() == file.size() || !asked_.filter->may_hold(tallied)))
      return;
    const std::uint32_t* same = asked_.capitals.find(in_capitals(file, upper_));
    const std::uint32_t* same_cut = nullptr;
    if (!tallied.empty() && tallied.size() != file.size())
      same_cut = asked_.capitals.find(in_capitals(tallied, upper_cut_));
    for (const std::uint32_t* list : {same, same_cut}) {
      if (list == nullptr) continue;
      for (const std::size_t k : asked_.lists[*list]) {
        const std::uint32_t s = slot_of(k);
        const std::string& name = asked_.names[k];
        if (name == file || name == tallied)
          add_line(s, o, number);
        else if (list == same)
          add_other_case(s, file);
      }
    }
  }

  void add_line(std::uint32_t s, const LineOutcome& o, std::uint64_t number) {
    NameTally& n = part_.tallies[s];
    ++n.lines;
    if (o.counted) {
      n.count1 += o.v.in1;
      n.count2 += o.v.in2;
    } else {
      ++n.not_counted[static_cast<std::size_t>(o.why)];
      // A user is listed once a name (its key marked apart from an other case's).
      if (o.why == NotCounted::listed_user &&
          pairs_.find_or_insert(pair_key(s, o.v.user, '\0'), 0).inserted)
        part_.listed_users.emplace_back(s, std::string(o.v.user));
    }
    if (++n.kept[o.counted] <= NameReport::kLinesKept)
      part_.first_lines.push_back({s,
                                   {number, o.counted, o.counted ? NotCounted::few_fields : o.why,
                                    o.counted && o.v.in1, o.counted && o.v.in2}});
  }

  // A name of the log equal to the asked one s but for letter case: its lines counted apart.
  void add_other_case(std::uint32_t s, std::string_view file) {
    const auto found = pairs_.find_or_insert(pair_key(s, file), 0);
    if (found.inserted) {
      *found.value = static_cast<std::uint32_t>(part_.other_cases.size());
      part_.other_cases.emplace_back(s, std::string(file), 0);
    }
    ++std::get<2>(part_.other_cases[*found.value]);
  }

  std::uint32_t slot_of(std::size_t k) {
    if (slot_[k] == kNone) {
      slot_[k] = static_cast<std::uint32_t>(part_.tallies.size());
      part_.tallies.emplace_back();
      part_.which.push_back(k);
    }
    return slot_[k];
  }

  // The other cases and listed users met, each a slot's and a text's: the index of the other
  // case in other_cases, found once a line by one look-up.
  std::string_view pair_key(std::uint32_t s, std::string_view text, char kind = '\1') {
    key_.assign(reinterpret_cast<const char*>(&s), sizeof s);
    key_.push_back(kind);
    key_.append(text);
    return key_;
  }

  const ScanRules& rules_;
  const AskedNames& asked_;
  const LineLimits limits_;
  DayOddities days_;
  std::vector<std::uint32_t> slot_;
  NameIndex<std::uint32_t> pairs_;
  std::string key_;
  std::string upper_;
  std::string upper_cut_;
  RangeReport part_;
};

RangeReport examine_range(ReportLines& lines, std::uint64_t start, std::int64_t end,
                          const ScanRules& rules, const AskedNames& asked) {
  lines.restart(start, end);
  RangeExaminer examiner(rules, asked);
  std::string_view line;
  bool ended = false;
  while (lines.next(line, ended)) {
    examiner.part().log.last_line_open = !ended;
    if (!examiner.add(line)) return std::move(examiner.part());
  }
  examiner.part().log.end_mark = lines.met_end_mark();
  examiner.part().log.read_error = lines.error();
  return std::move(examiner.part());
}

// Adds the report of the lines after those of into: their numbers follow.
void add_later(LogReport& into, RangeReport&& part) {
  LogReport& later = part.log;
  const std::uint64_t base = into.lines;
  const auto add_samples = [base](LineSamples& a, const LineSamples& b) {
    for (const LineSample& s : b.first) {
      if (a.first.size() < LineSamples::kKept) a.first.push_back({base + s.number, s.text});
    }
    a.count += b.count;
  };
  into.lines += later.lines;
  into.count1 += later.count1;
  into.count2 += later.count2;
  for (std::size_t k = 0; k < kNotCountedReasons; ++k)
    add_samples(into.not_counted[k], later.not_counted[k]);
  for (std::size_t k = 0; k < kOddities; ++k) add_samples(into.odd[k], later.odd[k]);
  if (later.stop_line != 0) {
    into.stop_line = base + later.stop_line;
    into.stop_text = std::move(later.stop_text);
  }
  into.end_mark = later.end_mark;
  into.last_line_open = later.last_line_open;
  into.read_error = later.read_error;
  const auto name = [&](std::uint32_t s) -> NameReport& { return into.names[part.which[s]]; };
  for (std::uint32_t s = 0; s < part.tallies.size(); ++s) {
    NameReport& a = name(s);
    const NameTally& b = part.tallies[s];
    a.lines += b.lines;
    a.count1 += b.count1;
    a.count2 += b.count2;
    for (std::size_t k = 0; k < kNotCountedReasons; ++k) a.not_counted[k] += b.not_counted[k];
  }
  for (const auto& [s, user] : part.listed_users) add_once(name(s).listed_users, user);
  for (const auto& case_of : part.other_cases) {
    const std::string& other = std::get<1>(case_of);
    auto& others = name(std::get<0>(case_of)).other_cases;
    auto at =
        std::find_if(others.begin(), others.end(), [&](const auto& o) { return o.first == other; });
    if (at == others.end()) at = others.insert(others.end(), {other, 0});
    at->second += std::get<2>(case_of);
  }
  for (auto [s, did] : part.first_lines) {
    NameReport& a = name(s);
    if (!room_for(a.first_lines, did)) continue;
    did.number += base;
    a.first_lines.push_back(did);
  }
}

}  // namespace

LogReport examine_log(ByteSource& source, const ScanRules& rules,
                      const std::vector<std::string>& names, const ScanOptions& options) {
  const AskedNames asked(names);
  const std::int64_t size = source.seekable_size();
  const std::uint64_t usize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  const unsigned threads = std::max(options.threads, 1u);
  detail::Ranges ranges(source, usize,
                        static_cast<std::size_t>(std::clamp<std::uint64_t>(
                            usize / std::max<std::uint64_t>(options.min_range, 1), 1, threads)));
  const std::size_t count = ranges.count();
  {
    std::vector<char> buf(64u << 10);
    for (std::size_t k = 1; k < count; ++k) ranges.find_start(k, buf.data(), buf.size());
  }
  // Each range is read on its own (threads take them in order), then the reports are added up in
  // order, up to the first range whose scan ended.
  std::vector<RangeReport> parts(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    ReportLines lines(source, rules.names.state == ListState::on ? rules.names.longest : 0);
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      if (!ranges.has_start(k)) continue;
      parts[k] = examine_range(lines, ranges.start(k), ranges.end(k), rules, asked);
    }
  };
  {
    std::vector<std::unique_ptr<detail::ScanThread>> running;
    for (unsigned t = 0; count > 1 && t < std::min<std::size_t>(threads, count); ++t) {
      running.push_back(std::make_unique<detail::ScanThread>());
      if (!running.back()->start(work)) {
        running.pop_back();
        break;
      }
    }
    if (running.empty()) work();
    for (const auto& thread : running) thread->join();
  }
  LogReport report;
  for (const std::string& name : names)
    report.names.push_back(NameReport{name, {}, {}, {}, {}, {}, {}, {}});
  for (std::size_t k = 0; k < count; ++k) {
    if (!ranges.has_start(k)) continue;
    const LogReport& part = parts[k].log;
    const bool ended = part.stop_line != 0 || part.end_mark || part.read_error != 0;
    add_later(report, std::move(parts[k]));
    if (ended) break;
  }
  return report;
}

}  // namespace quon
