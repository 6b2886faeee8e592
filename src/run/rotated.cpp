#include "run/rotated.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>

#include "bulletin/file_facts.h"

namespace quon {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date of a dateext name: digits and dashes, beginning with a year of four digits, not ending
// in a dash; its digits, padded with zeros to eight (2024 as 20240000, 202405 as 20240500), so
// that a month's file sorts before the days of that month.
bool date_digits(std::string_view s, std::string& digits) {
  if (s.size() < 4 || !all_digits(s.substr(0, 4)) || s.back() == '-') return false;
  digits.clear();
  for (const char c : s) {
    if (c == '-') continue;
    if (c < '0' || c > '9') return false;
    digits.push_back(c);
  }
  if (digits.size() < 8) digits.append(8 - digits.size(), '0');
  return true;
}

}  // namespace

std::vector<std::string> rotated_logs(const std::string& path,
                                      const std::vector<std::string>& names) {
  const std::string directory = detail::directory_of(path);
  const std::string base = detail::base_of(path);
  // (digits, name without .gz): name. Two names of the same digits (LOG-2024-05-01 and
  // LOG-20240501) are two files, by name.
  std::map<std::pair<std::string, std::string>, std::string> dated;
  std::map<unsigned long long, std::string, std::greater<>> numbered;  // N: name, highest first
  for (const std::string& name : names) {
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0) continue;
    std::string_view rest = std::string_view(name).substr(base.size());
    const bool gz = rest.ends_with(".gz");
    if (gz) rest.remove_suffix(3);
    if (rest.size() < 2) continue;
    const char mark = rest[0];
    rest.remove_prefix(1);
    if (mark == '.' && all_digits(rest) && rest[0] != '0' && rest.size() <= 9) {
      const unsigned long long n = std::stoull(std::string(rest));
      // LOG.N beside LOG.N.gz is the one being compressed: the whole of it is LOG.N.
      if (gz && numbered.contains(n)) continue;
      numbered[n] = name;
    } else if (std::string digits; mark == '-' && date_digits(rest, digits)) {
      const std::pair<std::string, std::string> key{digits,
                                                    gz ? name.substr(0, name.size() - 3) : name};
      if (gz && dated.contains(key)) continue;
      dated[key] = name;
    }
  }
  std::vector<std::string> logs;
  for (const auto& [digits, name] : dated) logs.push_back(directory + name);
  for (const auto& [n, name] : numbered) logs.push_back(directory + name);
  logs.push_back(path);
  return logs;
}

std::vector<std::string> rotated_logs(const std::string& path) {
  const std::string directory =
      detail::directory_of(path).empty() ? "." : detail::directory_of(path);
  std::vector<std::string> names;
  if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir); dir) {
    while (const dirent* e = readdir(dir.get())) names.emplace_back(e->d_name);
  }
  // The order of a directory's entries is no order: the same names give the same list.
  std::sort(names.begin(), names.end());
  return rotated_logs(path, names);
}

}  // namespace quon
