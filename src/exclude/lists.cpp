/*
 * Reads the two exclusion lists and answers whether a name or a file is on them. Lines become
 * entries in read_entries(), and the make functions turn entries into lookup structures. Names are
 * compared whole in upper case; files are tried against exact entries and then against patterns
 * split into a base and an extension. Each pattern becomes a byte key in PatternIndex, and a
 * lookup builds the keys that could match a file name instead of walking the patterns. rule_of()
 * and part_matches() must therefore read a pattern alike.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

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
  // Empty pieces are skipped and later ones dropped: "A..B.C" gives "A" and "B", and ".ZIP" gives
  // the base "ZIP" with no extension.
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
    // These two flags choose how a "*" is read later. "GAM*.ZIP" sets star_dot, so its base is a
    // beginning; "*GAM.ZIP" does not, so its base is an ending.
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
    // Bit n stands for length n, and bit 63 for 63 or more, which keeps the shift within the word.
    list.lengths |= std::uint64_t{1} << std::min<std::size_t>(entry.size(), 63);
    list.upper.insert(std::move(upcase_in_place(entry)));
  }
  return list;
}

// The order of entries matters: exact ones ahead of the first pattern are kept apart from those
// after it, because file_excluded() compares the first group with the whole candidate and the
// second with the candidate cut at its blank.
FileList make_file_list(const std::vector<std::string>& entries) {
  FileList list;
  list.state = ListState::on;
  detail::FileIndex& index = list.index;
  list.entries.reserve(entries.size());
  std::size_t patterns = 0;
  std::size_t bytes = 0;
  for (const std::string& text : entries) {
    if (text.find('*') == std::string::npos) continue;
    ++patterns;
    // The 16 spare bytes cover the two part heads of a key, 5 bytes each; the texts of the parts
    // are no longer than the entry.
    bytes += text.size() + 16;
  }
  index.patterns.bases.reserve(patterns, bytes);
  index.patterns.patterns.reserve(patterns, bytes);
  for (const std::string& text : entries) {
    list.entries.push_back(make_file_entry(text));
    const FileEntry& entry = list.entries.back();
    if (!entry.pattern) {
      (list.has_pattern ? index.exact_after_patterns : index.exact_before_patterns)
          .insert(entry.text);
      continue;
    }
    // Set even when add() drops the pattern as one that cannot match, so the entries after it
    // still go to the second group.
    list.has_pattern = true;
    index.patterns.add(entry);
  }
  return list;
}

// The entries of a list file: each line as entry(line) makes it, up to the first line that
// ends(entry) says is blank, which ends the list unless it is the first.
template <typename Entry, typename Ends>
std::vector<std::string> read_entries(LineReader& file, std::vector<std::string>* lines_read,
                                      Entry entry, Ends ends) {
  std::vector<std::string> entries;
  std::string line;
  while (file.read_line(line)) {
    drop_line_end(line);
    // Recorded before entry() can shorten it, and before the test for the end, so the line that
    // ends the list is here too. Lines "", "A", "", "B" give two entries, "" and "A", and three
    // lines read; "B" stays in the reader.
    if (lines_read != nullptr) lines_read->push_back(line);
    entry(line);
    if (!entries.empty() && ends(line)) break;
    entries.push_back(line);
  }
  return entries;
}

NameList load_name_list(LineReader& file, std::vector<std::string>* lines_read) {
  return make_name_list(read_entries(
      file, lines_read, [](std::string&) {},
      [](const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }));
}

// A line that starts with a blank is cut to nothing, so it ends the list unless it is the first.
FileList load_file_list(LineReader& file, std::vector<std::string>* lines_read) {
  // A line ends at its first blank.
  return make_file_list(read_entries(
      file, lines_read, [](std::string& line) { truncate_at(line, ' '); },
      [](const std::string& line) { return line.empty(); }));
}

// ON follows the state and not the count, so a loaded list without entries reports 0 names.
std::string name_list_status(const NameList& list) {
  if (list.state == ListState::off) return "Names Exclusion OFF\n";
  return "Names Exclusion ON, " + std::to_string(list.entries.size()) + " Name(s) excluded\n";
}

std::string file_list_status(const FileList& list) {
  if (list.state == ListState::off) return "Files Exclusion OFF\n";
  return "Files Exclusion ON, " + std::to_string(list.entries.size()) + " File(s) excluded\n";
}

// The candidate must equal an entry in full, apart from case. Up to 128 characters are converted
// on the stack, without an allocation.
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

// An empty pattern asks nothing and matches any part. With one "*", prefix mode wants it last, so
// "G*E" matches nothing there; suffix mode drops it and compares the end, so "G*E" matches "PAGE"
// but not "GAME".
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
  // Keeps the subtraction below from wrapping when the file part is shorter than the text.
  if (file.size() < head.size() + tail.size()) return false;
  const std::string_view end = file.substr(file.size() - head.size() - tail.size());
  return end.substr(0, head.size()) == head && end.substr(head.size()) == tail;
}

namespace detail {
namespace {

// What a pattern part asks, as part_matches() reads it; text is what is then compared.
PartRule rule_of(std::string_view pattern, PartMode mode, std::string& text) {
  const std::size_t stars = count_char(pattern, '*');
  text.clear();
  if (pattern.empty() || pattern == "*") return PartRule::any;
  if (stars == 0) {
    text = pattern;
    return PartRule::exact;
  }
  if (stars > 1) return PartRule::never;
  if (mode == PartMode::prefix) {
    if (pattern.back() != '*') return PartRule::never;
    text = pattern.substr(0, pattern.size() - 1);
    return PartRule::prefix;
  }
  // The lone "*" was handled above, so the text left here has at least one character, as it has
  // for a prefix; any_rule_of() can start at length 1.
  const std::size_t star = pattern.find('*');
  text = std::string(pattern.substr(0, star)).append(pattern.substr(star + 1));
  return PartRule::suffix;
}

// Lengths from 63 up share a bit, so a set bit 63 only says that such a length is worth trying;
// the key lookup decides.
std::uint64_t length_bit(std::size_t n) {
  return std::uint64_t{1} << std::min<std::size_t>(n, 63);
}

// A key of a part: its rule, the length of its text, the text; written at `at`, and the byte
// after it returned.
constexpr std::size_t kPartHead = 1 + sizeof(std::uint32_t);
// The caller provides kPartHead + text.size() bytes: a prefix "GAM" takes 1 + 4 + 3 = 8. The
// stored length marks where the base ends and the extension begins, so different pairs cannot run
// together into one key.
char* put_part(char* at, PartRule rule, std::string_view text) {
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  *at++ = static_cast<char>(rule);
  std::memcpy(at, &n, sizeof n);
  at += sizeof n;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Calls visit(rule, text) for each text of part that a rule may ask for: anything, the part
// itself, and its beginnings and endings of the lengths in the masks, until visit says true.
template <typename Visit>
bool any_rule_of(std::string_view part, std::uint64_t prefixes, std::uint64_t suffixes,
                 Visit visit) {
  if (visit(PartRule::any, std::string_view()) || visit(PartRule::exact, part)) return true;
  // For an empty part the loop does not run, so no prefix or suffix is tried.
  for (std::size_t n = 1; n <= part.size(); ++n) {
    const std::uint64_t bit = length_bit(n);
    if ((bit & prefixes) != 0 && visit(PartRule::prefix, part.substr(0, n))) return true;
    if ((bit & suffixes) != 0 && visit(PartRule::suffix, part.substr(part.size() - n))) return true;
  }
  return false;
}

}  // namespace

void PatternIndex::add(const FileEntry& entry) {
  std::string base;
  std::string ext;
  const PartRule base_rule =
      rule_of(entry.base, entry.star_dot ? PartMode::prefix : PartMode::suffix, base);
  const PartRule ext_rule =
      rule_of(entry.ext, entry.dot_star ? PartMode::suffix : PartMode::prefix, ext);
  // One part that cannot match rules out the whole pattern, as in "A*B*.ZIP", so neither the masks
  // nor the keys hear of it.
  if (base_rule == PartRule::never || ext_rule == PartRule::never) return;  // matches no name
  if (base_rule == PartRule::prefix) base_prefixes |= length_bit(base.size());
  if (base_rule == PartRule::suffix) base_suffixes |= length_bit(base.size());
  if (ext_rule == PartRule::prefix) ext_prefixes |= length_bit(ext.size());
  if (ext_rule == PartRule::suffix) ext_suffixes |= length_bit(ext.size());
  std::string key(2 * kPartHead + base.size() + ext.size(), '\0');
  char* const end_of_base = put_part(key.data(), base_rule, base);
  // The base's key is also the start of the full key. Kept in a set of its own, it lets matches()
  // give up on a base before it tries extensions.
  bases.insert(std::string_view(key.data(), static_cast<std::size_t>(end_of_base - key.data())));
  put_part(end_of_base, ext_rule, ext);
  patterns.insert(key);
}

bool PatternIndex::matches(std::string_view base, std::string_view ext) const {
  if (patterns.empty()) return false;
  // The keys are built in place: on the stack for the names of a board, on the heap past that.
  char small[128];
  std::string large;
  char* key = small;
  // No text tried is longer than its part, so this size holds every key; the stack buffer serves
  // up to 118 characters of base and extension together.
  if (2 * kPartHead + base.size() + ext.size() > sizeof small) {
    large.resize(2 * kPartHead + base.size() + ext.size());
    key = large.data();
  }
  const auto view = [key](const char* end) {
    return std::string_view(key, static_cast<std::size_t>(end - key));
  };
  // For "GAME" and "ZIP" against "GAM*.ZIP", bit 3 of base_prefixes lets "GAM" be tried, bases has
  // it, and the exact "ZIP" written behind it completes a key in patterns. The inner search
  // overwrites only the bytes after end_of_base, so the base is written once.
  return any_rule_of(base, base_prefixes, base_suffixes, [&](PartRule rule, std::string_view text) {
    char* const end_of_base = put_part(key, rule, text);
    if (!bases.contains(view(end_of_base))) return false;
    return any_rule_of(ext, ext_prefixes, ext_suffixes, [&](PartRule rule, std::string_view text) {
      return patterns.contains(view(put_part(end_of_base, rule, text)));
    });
  });
}

}  // namespace detail

// The entries are in upper case and the candidate is compared as it comes, so the caller must pass
// it in upper case. The verdict also carries the length of the name that was judged, cut or whole.
FileVerdict file_excluded(std::string_view candidate, const FileList& list) {
  const detail::FileIndex& index = list.index;
  if (index.exact_before_patterns.find(candidate) != index.exact_before_patterns.end())
    return {true, candidate.size()};
  // Without a pattern no entry went to the second group, so nothing is left to try.
  if (!list.has_pattern) return {false, candidate.size()};
  // From the first pattern on, the name is cut at its first blank.
  const std::string_view cut = truncate_at(candidate, ' ');
  const FileVerdict excluded{true, cut.size()};
  if (index.exact_after_patterns.find(cut) != index.exact_after_patterns.end()) return excluded;
  // A name without a dot is all base, and its empty extension matches only patterns that ask
  // nothing of it.
  std::string_view base = cut;
  std::string_view ext;
  if (cut.find('.') != std::string_view::npos) split_parts(cut, base, ext);
  if (index.patterns.matches(base, ext)) return excluded;
  return {false, cut.size()};
}

}  // namespace quon
