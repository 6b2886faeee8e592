// The entries of FILE.LST behind what the list does to one name, for a person asking.
#include "exclude/exclude.h"

namespace quon {

std::optional<std::size_t> entry_leaving_out(std::string_view name, const FileList& list) {
  if (list.state != ListState::on || !file_excluded(name, list).excluded) return std::nullopt;
  // The list is read in order and the first entry that leaves the name out decides: the
  // shortest beginning of the list that leaves it out ends at that entry.
  std::vector<std::string> texts;
  for (const FileEntry& e : list.entries) texts.push_back(e.text);
  const auto leaves_out = [&](std::size_t n) {
    const std::vector<std::string> first(texts.begin(),
                                         texts.begin() + static_cast<std::ptrdiff_t>(n));
    return file_excluded(name, make_file_list(first)).excluded;
  };
  std::size_t low = 1;  // leaves_out(high) holds, and never below low
  std::size_t high = texts.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (leaves_out(mid))
      high = mid;
    else
      low = mid + 1;
  }
  return high - 1;
}

std::vector<std::size_t> entries_but_for_case(std::string_view name, const FileList& list) {
  std::vector<std::size_t> found;
  if (list.state != ListState::on) return found;
  std::string upper(name);
  upcase_in_place(upper);
  if (upper == name) return found;
  for (std::size_t k = 0; k < list.entries.size(); ++k) {
    const FileEntry& e = list.entries[k];
    if (!e.pattern && e.text == upper) found.push_back(k);
  }
  return found;
}

std::vector<std::size_t> entries_but_for_blanks(std::string_view name, const FileList& list) {
  std::vector<std::size_t> found;
  if (list.state != ListState::on) return found;
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return found;
  std::string trimmed(name.substr(first, name.find_last_not_of(' ') + 1 - first));
  if (trimmed.size() == name.size()) return found;
  upcase_in_place(trimmed);
  for (std::size_t k = 0; k < list.entries.size(); ++k) {
    const FileEntry& e = list.entries[k];
    if (!e.pattern && e.text == trimmed) found.push_back(k);
  }
  return found;
}

}  // namespace quon
