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

RangeReport examine_range(ReportLines& lines, std::uint64_t start, std::int64_t end,
                          const ScanRules& rules, const AskedNames& asked) {
  lines.restart(start, end);
  RangeReport part;
  LogReport& report = part.log;
  const std::vector<std::string>& names = asked.names;
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> slot(names.size(), kNone);
  // The other cases and listed users met, each a slot's and a text's: the index of the other
  // case in part.other_cases, found once a line by one look-up.
  NameIndex<std::uint32_t> pairs;
  std::string key;
  const auto pair_key = [&key](std::uint32_t s, std::string_view text,
                               char kind = '\1') -> std::string_view {
    key.assign(reinterpret_cast<const char*>(&s), sizeof s);
    key.push_back(kind);
    key.append(text);
    return key;
  };
  const auto slot_of = [&](std::size_t k) {
    if (slot[k] == kNone) {
      slot[k] = static_cast<std::uint32_t>(part.tallies.size());
      part.tallies.emplace_back();
      part.which.push_back(k);
    }
    return slot[k];
  };
  const auto& asked_upper = asked.capitals;
  const auto& lists = asked.lists;
  const auto& filter = asked.filter;
  const LineLimits limits(rules.limits.earliest_limit, rules.limits.limit1, rules.limits.limit2,
                          today_word(rules));
  const bool names_on = rules.names.state == ListState::on;
  const bool files_on = rules.files.state == ListState::on;
  DayOddities days(limits.today);
  std::string upper;
  std::string upper_cut;
  std::string_view line;
  bool ended = false;
  while (lines.next(line, ended)) {
    report.last_line_open = !ended;
    if (line.empty() || line[0] != '(') {
      report.stop_line = report.lines + 1;
      report.stop_text = std::string(line.substr(0, 40));
      return part;
    }
    const std::uint64_t number = ++report.lines;
    LineVerdict v;
    v.file = {};
    v.odd = 0;  // an old line's stays so
    // The file field of every line only where names are asked about.
    const Judged judged = names.empty() ? judge_line<false>(line, limits, days, v)
                                        : judge_line<true>(line, limits, days, v);
    if (judged == Judged::old) v.why = NotCounted::before_limits;
    const bool to_lists = judged == Judged::to_lists;
    if (v.odd != 0) {
      for (std::size_t k = 0; k < kOddities; ++k) {
        if (v.odd >> k & 1) report.odd[k].add(number, line);
      }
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
    if (names.empty()) continue;
    const std::string_view file = v.file;
    if (file.empty()) continue;  // fewer than five fields
    if (!filter->may_hold(file) && (tallied.size() == file.size() || !filter->may_hold(tallied)))
      continue;
    // The names asked about that are the file, or the name it is tallied under, or either but
    // for letter case: one look-up in capitals finds them.
    const std::uint32_t* same = asked_upper.find(in_capitals(file, upper));
    const std::uint32_t* same_cut = nullptr;
    if (!tallied.empty() && tallied.size() != file.size())
      same_cut = asked_upper.find(in_capitals(tallied, upper_cut));
    for (const std::uint32_t* list : {same, same_cut}) {
      if (list == nullptr) continue;
      for (const std::size_t k : lists[*list]) {
        const std::uint32_t s = slot_of(k);
        if (names[k] != file && names[k] != tallied) {
          if (list != same) continue;
          const auto found = pairs.find_or_insert(pair_key(s, file), 0);
          if (found.inserted) {
            *found.value = static_cast<std::uint32_t>(part.other_cases.size());
            part.other_cases.emplace_back(s, std::string(file), 0);
          }
          ++std::get<2>(part.other_cases[*found.value]);
          continue;
        }
        NameTally& n = part.tallies[s];
        ++n.lines;
        if (counted) {
          n.count1 += v.in1;
          n.count2 += v.in2;
        } else {
          ++n.not_counted[static_cast<std::size_t>(why)];
          // A user is listed once a name (its key marked apart from an other case's).
          if (why == NotCounted::listed_user &&
              pairs.find_or_insert(pair_key(s, v.user, '\0'), 0).inserted)
            part.listed_users.emplace_back(s, std::string(v.user));
        }
        if (++n.kept[counted] <= NameReport::kLinesKept)
          part.first_lines.push_back({s,
                                      {number, counted, counted ? NotCounted::few_fields : why,
                                       counted && v.in1, counted && v.in2}});
      }
    }
  }
  report.end_mark = lines.met_end_mark();
  report.read_error = lines.error();
  return part;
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
