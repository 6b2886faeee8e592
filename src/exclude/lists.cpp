#include <algorithm>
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
  for (std::string entry : entries) {
    list.longest = std::max(list.longest, entry.size());
    list.lengths |= std::uint64_t{1} << std::min<std::size_t>(entry.size(), 63);
    list.upper.insert(std::move(upcase_in_place(entry)));
  }
  return list;
}

FileList make_file_list(const std::vector<std::string>& entries) {
  FileList list;
  list.state = ListState::on;
  detail::FileIndex& index = list.index;
  for (const std::string& text : entries) {
    list.entries.push_back(make_file_entry(text));
    const FileEntry& entry = list.entries.back();
    const std::size_t k = list.entries.size() - 1;
    if (!entry.pattern) {
      (list.has_pattern ? index.exact_after_patterns : index.exact_before_patterns)
          .insert(entry.text);
      continue;
    }
    list.has_pattern = true;
    if (!entry.base.empty() && entry.base.find('*') == std::string::npos) {
      index.by_base[entry.base].push_back(k);
    } else if (!entry.ext.empty() && entry.ext.find('*') == std::string::npos) {
      detail::PatternsOfExtension& patterns = index.by_extension[entry.ext];
      const std::size_t star = entry.base.find('*');
      if (entry.star_dot && star + 1 == entry.base.size() && star > 0) {
        patterns.by_prefix[entry.base.substr(0, star)].push_back(k);
        patterns.longest_prefix = std::max(patterns.longest_prefix, star);
      } else {
        patterns.rest.push_back(k);
      }
    } else {
      index.anywhere.push_back(k);
    }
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

namespace {

bool pattern_matches(const FileEntry& entry, std::string_view base, std::string_view ext) {
  return part_matches(entry.base, base, entry.star_dot ? PartMode::prefix : PartMode::suffix) &&
         part_matches(entry.ext, ext, entry.dot_star ? PartMode::suffix : PartMode::prefix);
}

bool any_matches(const std::vector<std::size_t>& patterns, const FileList& list,
                 std::string_view base, std::string_view ext) {
  for (const std::size_t k : patterns) {
    if (pattern_matches(list.entries[k], base, ext)) return true;
  }
  return false;
}

}  // namespace

FileVerdict file_excluded(std::string_view candidate, const FileList& list) {
  const detail::FileIndex& index = list.index;
  if (index.exact_before_patterns.find(candidate) != index.exact_before_patterns.end())
    return {true, candidate.size()};
  if (!list.has_pattern) return {false, candidate.size()};
  // From the first pattern on, the name is cut at its first blank.
  const std::string_view cut = truncate_at(candidate, ' ');
  const FileVerdict excluded{true, cut.size()};
  if (index.exact_after_patterns.find(cut) != index.exact_after_patterns.end()) return excluded;
  std::string_view base = cut;
  std::string_view ext;
  if (cut.find('.') != std::string_view::npos) split_parts(cut, base, ext);
  if (const auto at = index.by_base.find(base);
      at != index.by_base.end() && any_matches(at->second, list, base, ext))
    return excluded;
  if (const auto at = index.by_extension.find(ext); at != index.by_extension.end()) {
    const detail::PatternsOfExtension& patterns = at->second;
    if (any_matches(patterns.rest, list, base, ext)) return excluded;
    for (std::size_t n = 1; n <= base.size() && n <= patterns.longest_prefix; ++n) {
      const auto prefixed = patterns.by_prefix.find(base.substr(0, n));
      if (prefixed != patterns.by_prefix.end() && any_matches(prefixed->second, list, base, ext))
        return excluded;
    }
  }
  if (any_matches(index.anywhere, list, base, ext)) return excluded;
  return {false, cut.size()};
}

}  // namespace quon
