#include "tally/log_report.h"

#include <algorithm>
#include <string_view>

#include "tally/log_line.h"

namespace quon {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  return upcase_in_place(out);
}

void add_once(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

}  // namespace

LogReport examine_log(ByteSource& source, const ScanRules& rules,
                      const std::vector<std::string>& names) {
  LogReport report;
  for (const std::string& name : names)
    report.names.push_back(NameReport{name, {}, {}, {}, {}, {}, {}});
  const KeyLimit earliest(rules.limits.earliest_limit);
  const KeyLimit limit1(rules.limits.limit1);
  const KeyLimit limit2(rules.limits.limit2);
  const bool names_on = rules.names.state == ListState::on;
  const bool files_on = rules.files.state == ListState::on;
  const std::int64_t size = source.seekable_size();
  LineReader reader(source, 0, size > 0 ? size : -1);
  std::string_view text;
  while (reader.next(text)) {
    report.last_line_open = text.empty() || text.back() != '\n';
    const std::string_view line = text.substr(0, text.size() - (report.last_line_open ? 0 : 1));
    if (line.empty() || line[0] != '(') {
      report.stop_line = report.lines + 1;
      report.stop_text = std::string(line.substr(0, 40));
      return report;
    }
    ++report.lines;
    LogFields fields(line);
    std::string_view marker, user, date, file;
    bool counted = false;
    bool in1 = false;
    bool in2 = false;
    NotCounted why = NotCounted::few_fields;
    std::uint64_t key = 0;
    std::string_view tallied;
    if (!fields.first_three(marker, user, date) || !fields.file(file)) {
      why = NotCounted::few_fields;
    } else if (!log_date_word(date, key)) {
      why = NotCounted::short_date;
    } else if (is_upload(marker)) {
      why = NotCounted::upload;
    } else if (!earliest.reached(key)) {
      why = NotCounted::before_limits;
    } else if (names_on && name_listed(user, rules.names)) {
      why = NotCounted::listed_user;
    } else {
      tallied = file;
      bool left_out = false;
      if (files_on) {
        const FileVerdict verdict = file_excluded(file, rules.files);
        left_out = verdict.excluded;
        if (!left_out) tallied = file.substr(0, verdict.tallied_length);
      }
      if (left_out) {
        why = NotCounted::left_out;
      } else {
        counted = true;
        in1 = limit1.reached(key);
        in2 = limit2.reached(key);
      }
    }
    if (counted) {
      report.count1 += in1;
      report.count2 += in2;
    } else {
      ++report.not_counted[static_cast<std::size_t>(why)];
    }
    if (report.names.empty() || file.empty()) continue;
    for (NameReport& asked : report.names) {
      if (file != asked.name && tallied != asked.name) {
        if (upper(file) == upper(asked.name)) {
          auto at = std::find_if(asked.other_cases.begin(), asked.other_cases.end(),
                                 [&](const auto& other) { return other.first == file; });
          if (at == asked.other_cases.end())
            at = asked.other_cases.insert(asked.other_cases.end(), {std::string(file), 0});
          ++at->second;
        }
        continue;
      }
      ++asked.lines;
      if (counted) {
        asked.count1 += in1;
        asked.count2 += in2;
      } else {
        ++asked.not_counted[static_cast<std::size_t>(why)];
        if (why == NotCounted::listed_user) add_once(asked.listed_users, user);
      }
    }
  }
  report.end_mark = reader.met_end_mark();
  return report;
}

}  // namespace quon
