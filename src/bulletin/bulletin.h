#pragma once
// Bulletin: filling template lines (the credit token, and per column a count token and a name
// token, or the fillers when the column has no entry left), and the two layouts: the standard
// one (two rankings, two passes through "$$temp") and the extended one (one ranking over four
// columns of fifteen places).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/output_file.h"
#include "tally/tally.h"
#include "text/dates.h"
#include "text/text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

struct ColumnTokens {
  std::string_view count;       // the count token
  std::string_view wide_count;  // a space, then the count token: where "+99" goes
  std::string_view name;        // the column's digit twelve times
};

inline constexpr ColumnTokens kColumnTokens[4] = {
    {"%%", " %%", "111111111111"},
    {"$$", " $$", "222222222222"},
    {"\x9c\x9c", " \x9c\x9c", "333333333333"},
    {"\x15\x15", " \x15\x15", "444444444444"},
};

inline constexpr std::string_view kCreditToken = "CODER";
inline constexpr std::string_view kCreditHandle = "RoVaN";
inline constexpr std::string_view kCountFiller = "\xf9\xf9";
inline constexpr std::string_view kNameFiller = "\xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9";
inline constexpr std::string_view kTempPath = "$$temp";
// The standard layout's failure, and the extended layout's warning, for a template with no
// credit token.
inline constexpr std::string_view kCreditWarning =
    "hey..please..put the string CODER in yur ansi\n";

// Replaces every occurrence of token, left to right and never overlapping; the replaced text
// is not searched again.
std::string& replace_all(std::string& line, std::string_view token, std::string_view replacement);

// Writes the author handle over every credit token and notes that one was seen.
void fill_credit(std::string& line, bool& credit_seen);

// A file name in its 12 places: padded with spaces, or its first 11 characters and "~".
std::string shown_name(std::string_view name);

// On a line holding the column's count token: the entry at the cursor (its count, then its
// name) or the fillers; then the cursor moves on one slot. Other lines are left as they are.
void fill_column(std::string& line, const ColumnTokens& tokens, const EntryTable& table,
                 std::size_t& cursor, SortKey shown);

// Where a pass writes its lines.
using LineSink = std::function<void(const std::string&)>;

// The passes over a template (or "$$temp"), line by line. The first pass of the standard layout
// and the extended layout's pass fill the credit token and tell whether the template held one,
// and whether it held a count token of any column.
struct ArtSeen {
  bool credit = false;
  bool count_token = false;
  bool column_token[4] = {};  // a count token of each column
  Utf8Seen text;              // of the template's own bytes
};
ArtSeen fill_first_pass(LineReader& art, const EntryTable& table, const LineSink& sink);
void fill_second_pass(LineReader& first_pass, const EntryTable& table, const LineSink& sink);
ArtSeen fill_four_columns(LineReader& art, const EntryTable& table, const LineSink& sink);

struct BulletinJob {
  std::string template_path;
  std::string output_path;
  DateLimits limits;
  std::vector<OpenInput> inputs;  // the files the run reads, which the bulletin may not replace
  // Called once every warning of the template is given and before the bulletin is put in place
  // (the two-column layout calls it after its first pass, and then removes "$$temp" should it
  // throw); a Failure thrown there keeps the old bulletin.
  std::function<void()> before_publish = {};
};

// The layouts write their progress lines on the console and end the run (a Failure) when a file
// does not open or a write does not succeed. The bulletin is complete and closed when they
// return; a bulletin that was a regular file is replaced only then. "$$temp" is made afresh
// (never through a link, never into a file that stands there) and read back through the same
// descriptor.
void write_standard_bulletin(const BulletinJob& job, EntryTable& table, Console& console);
// What check mode learns of a template, as the layout's writer would: the places of each column
// (the lines that hold its count token), and whether the bulletin could be written.
struct TemplatePlaces {
  std::size_t places[4] = {};
  std::size_t columns = 2;
};
// The writer's work without its writes: the same failures (the template that does not open or
// read, the two-column template without CODER, a bulletin that could not be made) and the same
// warnings; nothing is made.
TemplatePlaces check_bulletin(const BulletinJob& job, Layout layout, Console& console);

void write_extended_bulletin(const BulletinJob& job, EntryTable& table, Console& console);

}  // namespace quon
