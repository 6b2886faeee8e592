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
#include "bulletin/publish.h"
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

// What an ESC byte of a name from the log is shown as.
inline constexpr char kEscapeStandIn = '?';
// text with each ESC byte as kEscapeStandIn.
std::string with_stand_ins(std::string text);

// A file name in its 12 places: padded with spaces, or its first 11 characters and "~"; an ESC
// byte of it shown as kEscapeStandIn.
std::string shown_name(std::string_view name);

// What the bulletin shows at one place (a line that holds a column's count token), as its
// filling wrote it: the bytes that stand where the tokens stood, and the file behind them.
struct ShownPlace {
  std::size_t rank = 0;  // the file's place in the column's ranking, from 0
  std::string count;     // two digits, "+99", the fillers, or the token where none of those went
  std::string name;      // the twelve characters or the fillers; empty where the line has no name
  const DownloadEntry* entry = nullptr;  // nullptr where no file is left for the place
  std::uint64_t entry_count = 0;         // the file's count in the column's ranking
};
// The places of each column, in the bulletin's order.
struct ShownPlaces {
  std::vector<ShownPlace> columns[4];
};

// How a count of 99 or more is shown: "+99" over the token and the one blank before it, or
// (--wide-counts) its digits over the token and as many of the blanks before it as they need,
// or "+" and as many nines as fit where they do not. A token with no blank before it stays.
enum class CountStyle { plus99, wide };

// On a line holding the column's count token: the entry at the cursor (its count, then its
// name) or the fillers; then the cursor moves on one slot. Other lines are left as they are.
// What the line shows there is added to shown, where there is one.
void fill_column(std::string& line, const ColumnTokens& tokens, const EntryTable& table,
                 std::size_t& cursor, SortKey key, std::vector<ShownPlace>* shown = nullptr,
                 CountStyle style = CountStyle::plus99);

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
ArtSeen fill_first_pass(LineReader& art, const EntryTable& table, const LineSink& sink,
                        ShownPlaces* shown = nullptr, CountStyle style = CountStyle::plus99);
void fill_second_pass(LineReader& first_pass, const EntryTable& table, const LineSink& sink,
                      ShownPlaces* shown = nullptr, CountStyle style = CountStyle::plus99);
ArtSeen fill_four_columns(LineReader& art, const EntryTable& table, const LineSink& sink,
                          ShownPlaces* shown = nullptr, CountStyle style = CountStyle::plus99);

struct BulletinJob {
  std::string template_path;
  std::string output_path;
  DateLimits limits;
  std::vector<OpenInput> inputs;  // the files the run reads, which the bulletin may not replace
  // Called once every warning of the template is given and before the bulletin is put in place
  // (the two-column layout calls it after its first pass, and then removes "$$temp" should it
  // throw); a Failure thrown there keeps the old bulletin.
  std::function<void()> before_publish = {};
  // Called before before_publish with the names the bulletin shows that hold an ESC byte, in
  // the order they are shown; not called where none does.
  std::function<void(const std::vector<std::string>&)> names_with_escapes = {};
  // A dry job does everything but make and write files: the same opens of what is read, the
  // same refusals, checks and warnings, the same passes (the first one kept in memory), and
  // the places filled, told in shown.
  bool dry = false;
  ShownPlaces* shown = nullptr;
  // The bulletin's other forms, made from its bytes and put in place with it.
  OtherForms forms = {};
  // Where there is one, the bulletin's bytes as they are (or, dry, would be) written.
  std::string* bytes = nullptr;
  // The threads a large table may be ranked on.
  unsigned threads = 1;
  CountStyle counts = CountStyle::plus99;
};

// The layouts write their progress lines on the console and end the run (a Failure) when a file
// does not open or a write does not succeed. The bulletin is complete and closed when they
// return; a bulletin that was a regular file is replaced only then. "$$temp" is made afresh
// (never through a link, never into a file that stands there) and read back through the same
// descriptor.
void write_standard_bulletin(const BulletinJob& job, EntryTable& table, Console& console);
void write_extended_bulletin(const BulletinJob& job, EntryTable& table, Console& console);

}  // namespace quon
