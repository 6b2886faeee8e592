#include <cstdio>

#include "exclude/exclude.h"

namespace quon {
namespace {

std::string& drop_line_end(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Splits at "." and keeps the first two non-empty pieces; a missing piece is empty.
void split_parts(std::string_view text, std::string_view& base, std::string_view& ext) {
  std::string_view pieces[2];
  int found = 0;
  std::size_t start = 0;
  while (found < 2 && start < text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    if (dot > start) pieces[found++] = text.substr(start, dot - start);
    start = dot + 1;
  }
  base = pieces[0];
  ext = pieces[1];
}

FileEntry make_file_entry(std::string text) {
  FileEntry entry;
  entry.text = std::move(upcase_in_place(text));
  entry.pattern = entry.text.find('*') != std::string::npos;
  if (entry.pattern) {
    const std::string_view copy = truncate_at(std::string_view(entry.text), ' ');
    std::string_view base;
    std::string_view ext;
    split_parts(copy, base, ext);
    entry.base = base;
    entry.ext = ext;
    entry.star_dot = copy.find("*.") != std::string_view::npos;
    entry.dot_star = copy.find(".*") != std::string_view::npos;
  }
  return entry;
}

}  // namespace

NameList make_name_list(const std::vector<std::string>& entries) {
  NameList list;
  list.state = ListState::on;
  list.entries = entries;
  for (std::string entry : entries) list.upper.insert(std::move(upcase_in_place(entry)));
  return list;
}

FileList make_file_list(const std::vector<std::string>& entries) {
  FileList list;
  list.state = ListState::on;
  for (const std::string& text : entries) {
    list.entries.push_back(make_file_entry(text));
    list.has_pattern = list.has_pattern || list.entries.back().pattern;
  }
  return list;
}

NameList load_name_list(LineReader& file) {
  std::vector<std::string> entries;
  std::string line;
  while (file.read_line(line)) {
    drop_line_end(line);
    if (!entries.empty() && line.find_first_not_of(' ') == std::string::npos) break;
    entries.push_back(line);
  }
  return make_name_list(entries);
}

FileList load_file_list(LineReader& file) {
  std::vector<std::string> entries;
  std::string line;
  while (file.read_line(line)) {
    truncate_at(drop_line_end(line), ' ');
    if (!entries.empty() && line.empty()) break;
    entries.push_back(line);
  }
  return make_file_list(entries);
}

std::string name_list_status(const NameList& list) {
  if (list.state == ListState::off) return "Names Exclusion OFF\n";
  return "Names Exclusion ON, " + std::to_string(list.entries.size()) + " Name(s) excluded\n";
}

std::string file_list_status(const FileList& list) {
  if (list.state == ListState::off) return "Files Exclusion OFF\n";
  return "Files Exclusion ON, " + std::to_string(list.entries.size()) + " File(s) excluded\n";
}

bool name_listed(std::string_view candidate, const NameList& list) {
  if (list.upper.empty()) return false;
  char small[128];
  std::string large;
  char* upper = small;
  if (candidate.size() > sizeof small) {
    large.resize(candidate.size());
    upper = large.data();
  }
  for (std::size_t i = 0; i < candidate.size(); ++i) upper[i] = upcase(candidate[i]);
  return list.upper.find(std::string_view(upper, candidate.size())) != list.upper.end();
}

bool part_matches(std::string_view pattern, std::string_view file, PartMode mode) {
  const std::size_t stars = count_char(pattern, '*');
  if (stars == 0) return pattern.empty() || pattern == file;
  if (pattern == "*") return true;
  if (stars > 1) return false;
  if (mode == PartMode::prefix)
    return pattern.back() == '*' && file.starts_with(pattern.substr(0, pattern.size() - 1));
  // The pattern less its "*", wherever it stands, at the end of the file part.
  const std::size_t star = pattern.find('*');
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  if (file.size() < head.size() + tail.size()) return false;
  const std::string_view end = file.substr(file.size() - head.size() - tail.size());
  return end.substr(0, head.size()) == head && end.substr(head.size()) == tail;
}

FileVerdict file_excluded(std::string_view candidate, const FileList& list) {
  bool cut = false;
  std::string_view base;
  std::string_view ext;
  for (const FileEntry& entry : list.entries) {
    if (!entry.pattern) {
      if (entry.text == candidate) return {true, candidate.size()};
      continue;
    }
    if (!cut) {
      candidate = truncate_at(candidate, ' ');
      if (candidate.find('.') != std::string_view::npos) {
        split_parts(candidate, base, ext);
      } else {
        base = candidate;
        ext = {};
      }
      cut = true;
    }
    if (part_matches(entry.base, base, entry.star_dot ? PartMode::prefix : PartMode::suffix) &&
        part_matches(entry.ext, ext, entry.dot_star ? PartMode::suffix : PartMode::prefix))
      return {true, candidate.size()};
  }
  return {false, candidate.size()};
}

}  // namespace quon
