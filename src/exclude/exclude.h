#pragma once
// Exclusions: NAME.LST (users whose downloads are not counted) and FILE.LST (exact file names
// and 8.3 patterns with "*"), how they are loaded, and the two matchers the log scan asks for
// every line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exclude/key_set.h"
#include "text/text.h"

namespace quon {

enum class ListState { off, on };

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
}  // namespace detail

struct NameList {
  ListState state = ListState::off;
  std::vector<std::string> entries;  // as the file has them, in file order
  detail::TextSet upper;             // the entries upper-cased, for the matcher
  std::size_t longest = 0;           // the length of the longest entry
  // Bit n set: an entry is n bytes long (bit 63: 63 or more). A name of a length no entry has
  // is not listed.
  std::uint64_t lengths = 0;
  bool may_list(std::size_t length) const {
    return (lengths >> (length < 63 ? length : 63) & 1) != 0;
  }
};

// One FILE.LST entry, upper-cased, with its pattern pieces worked out once.
struct FileEntry {
  std::string text;
  bool pattern = false;  // holds "*"
  std::string base;      // pattern base and extension: the first two non-empty pieces at "."
  std::string ext;
  bool star_dot = false;  // "*." somewhere: the base is matched in prefix mode
  bool dot_star = false;  // ".*" somewhere: the extension is matched in suffix mode
};

namespace detail {
// What one part of a pattern (its base or its extension) asks of that part of a name: nothing,
// to equal a text, to begin with one, to end with one, or what no part gives (two "*", or a "*"
// inside a part matched as a prefix).
enum class PartRule { any, exact, prefix, suffix, never };

// FILE.LST worked out once for the matcher, so that a name meets only the entries that may
// match it. Exact entries before the first pattern are compared with the whole name, those after
// it with the name cut at its first blank. A pattern is kept as two keys, what its base asks and
// what its base and extension ask together: a name looks up what its base may meet (anything,
// itself, each beginning and each ending of a length some pattern asks for), and only for a base
// that some pattern asks for, its extension the same way. The cost of a name does not grow with
// the number of patterns.
struct PatternIndex {
  KeySet bases;
  KeySet patterns;
  // Bit n set: some base (or extension) beginning or ending asked for is n bytes long (bit 63:
  // 63 or more).
  std::uint64_t base_prefixes = 0;
  std::uint64_t base_suffixes = 0;
  std::uint64_t ext_prefixes = 0;
  std::uint64_t ext_suffixes = 0;
  void add(const FileEntry& entry);
  bool matches(std::string_view base, std::string_view ext) const;
};

struct FileIndex {
  TextSet exact_before_patterns;
  TextSet exact_after_patterns;
  PatternIndex patterns;
};
}  // namespace detail

struct FileList {
  ListState state = ListState::off;
  std::vector<FileEntry> entries;
  bool has_pattern = false;
  detail::FileIndex index;
};

// Loads the lists from the lines of their files. The first line is always an entry; from the
// second on a blank line ends the list (NAME.LST: only spaces; FILE.LST: empty up to its first
// space). Every FILE.LST line is cut at its first space.
// lines_read, when given, gets every line the list was read from, without its line end.
NameList load_name_list(LineReader& file, std::vector<std::string>* lines_read = nullptr);
FileList load_file_list(LineReader& file, std::vector<std::string>* lines_read = nullptr);
NameList make_name_list(const std::vector<std::string>& entries);
FileList make_file_list(const std::vector<std::string>& entries);

// The status lines of the run.
std::string name_list_status(const NameList& list);
std::string file_list_status(const FileList& list);

// True when candidate equals an entry with a-z taken as A-Z; blanks count, nothing is trimmed.
bool name_listed(std::string_view candidate, const NameList& list);

// Whether the list leaves a file out, and how many bytes of its name are tallied: an exact entry
// (upper-cased) must equal the name as it stands; from the first pattern entry examined on, the
// name is cut at its first blank, for the later entries and for the tally.
struct FileVerdict {
  bool excluded = false;
  std::size_t tallied_length = 0;
};
FileVerdict file_excluded(std::string_view candidate, const FileList& list);

// For a person asking about a file: the entry (its index in the list) that leaves it out, the
// first in the list's order that does; none when the list keeps it.
std::optional<std::size_t> entry_leaving_out(std::string_view name, const FileList& list);
// The exact entries equal to the name but for letter case: each matches only the name as its
// upper case writes it, not this one.
std::vector<std::size_t> entries_but_for_case(std::string_view name, const FileList& list);
// The exact entries that equal name less the blanks at its ends (and but for letter case), where
// it has any.
std::vector<std::size_t> entries_but_for_blanks(std::string_view name, const FileList& list);

// Whether one part (base or extension) of a pattern matches a part of a file name.
enum class PartMode { prefix, suffix };
bool part_matches(std::string_view pattern, std::string_view file, PartMode mode);

}  // namespace quon
