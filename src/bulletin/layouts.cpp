#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bulletin/bulletin.h"
#include "bulletin/output_file.h"

namespace quon {
namespace {

[[noreturn]] void could_not_find(const std::string& path, int error) {
  fail_on(path, error, "Could not find %s, exiting...", path.c_str());
}
using detail::could_not_write;
[[noreturn]] void could_not_read(const std::string& path, int error) {
  fail_on(path, error, "Could not read %s, exiting...", path.c_str());
}

// A path that QUON.CFG leaves empty names no file: the cause line says which line it is.
void fail_if_empty(const std::string& path, const char* line, const char* what) {
  if (path.empty())
    fail_because(path, std::string("line ") + line + " of QUON.CFG is empty: it names no " + what,
                 "Could not find %s, exiting...", path.c_str());
}

void open_template(DosReader& art, const std::string& path, std::vector<OpenInput>& inputs) {
  fail_if_empty(path, "3", "template");
  if (!art.open(path)) art.fail_to_open(path, "Could not find " + path + ", exiting...");
  add_open_input(inputs, art.fd(), "the template");
}

OutputFile& create_bulletin(OutputChange& change, const std::string& path,
                            const std::vector<OpenInput>& inputs, bool dry, Console& console) {
  fail_if_empty(path, "2", "bulletin");
  return change.create_bulletin(inputs, dry, console);
}

// The bulletin's lines go to the file, and to the bytes the job keeps for its other forms.
class BulletinLines {
 public:
  BulletinLines(const BulletinJob& job, OutputFile& bulletin)
      : bulletin_(bulletin), keep_(job.forms.any() || job.bytes != nullptr) {}
  void write(const std::string& line) {
    bulletin_.write(line);
    if (keep_) bytes_ += to_dos_text(line);
  }
  std::string& bytes() { return bytes_; }

 private:
  OutputFile& bulletin_;
  bool keep_;
  std::string bytes_;
};

// The bulletin and its forms put in place; a dry job's bytes handed over.
void finish_bulletin(const BulletinJob& job, OutputChange& change, BulletinLines& lines,
                     Console& console) {
  change.publish(lines.bytes(), job.dry, console);
  if (job.bytes != nullptr) *job.bytes = std::move(lines.bytes());
}

// What the template's lines show that cannot be meant: no count token, tokens of columns that
// the layout does not fill (or a two-column template run as four), or text in UTF-8 (sent as it
// is, its characters beyond ASCII show wrong on a code page 437 terminal).
void warn_of_art(const std::string& path, const ArtSeen& seen, Layout layout, Console& console) {
  if (!seen.count_token)
    console.warn(std::string(kWarningHead) + quoted(path) +
                 " holds no count token (%%, $$, 9C 9C or 15 15): no place is filled\n");
  const bool columns_3_4 = seen.column_token[2] || seen.column_token[3];
  if (layout == Layout::standard && columns_3_4)
    console.warn(std::string(kWarningHead) + quoted(path) +
                 " holds count tokens of column 3 or 4 (9C 9C, 15 15), which the two-column "
                 "layout (line 6 of QUON.CFG: Y) leaves as they are\n");
  if (layout == Layout::extended && seen.column_token[1] && !columns_3_4)
    console.warn(std::string(kWarningHead) + quoted(path) +
                 " holds column 2's tokens ($$) but none of columns 3 and 4, as a two-column "
                 "template does: line 6 of QUON.CFG is not Y, so its places 16 to 30 show the "
                 "four-column ranking\n");
  if (seen.text.is_utf8_text())
    console.warn(std::string(kWarningHead) + quoted(path) +
                 " is UTF-8 text with characters beyond ASCII: a code page 437 terminal shows "
                 "them wrong\n");
}

// What a pass sees of a template line before it is filled.
void see_line(const std::string& line, ArtSeen& seen) {
  for (std::size_t column = 0; column < 4; ++column) {
    if (line.find(kColumnTokens[column].count) == std::string::npos) continue;
    seen.column_token[column] = true;
    seen.count_token = true;
  }
  seen.text.add(line);
}

// A fresh "$$temp" for reading and writing: whatever stands under that name (a file of an
// earlier run, a link planted there) is removed first, unless it is a file the run reads, and
// the new file is made exclusively. A dry job makes none (-1).
int create_first_pass_file(std::vector<OpenInput>& inputs, bool dry) {
  const std::string path(kTempPath);
  if (const OpenInput* input = input_at(inputs, path))
    fail_because(path, "the first pass would replace " + input->what,
                 "Could not write %s, exiting...", path.c_str());
  if (dry) return -1;
  // What cannot be removed (a directory, someone else's file) makes the exclusive create fail.
  (void)unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) could_not_find(path, errno);
  add_open_input(inputs, fd, "\"" + path + "\"");
  return fd;
}

// Where a count of 99 or more found no blank before its count token, "+99" has no room and the
// token stays in the bulletin: a warning names the place. counts[k]: the count of place k of the
// column, and wide[k] whether a blank stood before its token.
void warn_of_lone_tokens(const std::string& template_path, std::size_t column,
                         const std::vector<std::pair<std::uint64_t, bool>>& places,
                         Console& console) {
  for (std::size_t k = 0; k < places.size(); ++k) {
    const auto [count, wide] = places[k];
    if (count < 99 || wide) continue;
    console.warn(std::string(kWarningHead) + quoted(template_path) + " place " +
                 std::to_string(k + 1) + " of column " + std::to_string(column + 1) +
                 " shows a count of " + std::to_string(count) + " as " +
                 quoted(kColumnTokens[column].count) +
                 ": a count of 99 or more is written as +99 over the token and the blank before "
                 "it, and no blank stands before this token\n");
  }
}

// What the places of a column filled show of their counts, for warn_of_lone_tokens().
std::vector<std::pair<std::uint64_t, bool>> counts_shown(const std::vector<ShownPlace>& places,
                                                         std::size_t column) {
  std::vector<std::pair<std::uint64_t, bool>> counts;
  for (const ShownPlace& p : places)
    counts.emplace_back(p.entry_count, p.count != kColumnTokens[column].count);
  return counts;
}

// The names of entries that hold an ESC byte, once each, in the order given.
void add_escaped(std::vector<std::string>& names, const DownloadEntry* entry) {
  if (entry == nullptr || entry->name().find('\x1b') == std::string_view::npos) return;
  if (std::find(names.begin(), names.end(), entry->name()) == names.end())
    names.emplace_back(entry->name());
}
void tell_escaped(const BulletinJob& job, const std::vector<std::string>& names) {
  if (!names.empty() && job.names_with_escapes) job.names_with_escapes(names);
}

// The places a template fills are few: a large table is ranked for as many at once, and the
// rest only if a template fills more.
constexpr std::size_t kPlacesAtOnce = kPlacesFoundAtOnce;

}  // namespace

ArtSeen fill_first_pass(LineReader& art, const EntryTable& table, const LineSink& sink,
                        ShownPlaces* shown, CountStyle style) {
  ArtSeen seen;
  std::size_t cursor = 0;
  std::string line;
  while (art.read_line(line)) {
    see_line(line, seen);
    fill_credit(line, seen.credit);
    fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1,
                shown != nullptr ? &shown->columns[0] : nullptr, style);
    sink(line);
  }
  return seen;
}

void fill_second_pass(LineReader& first_pass, const EntryTable& table, const LineSink& sink,
                      ShownPlaces* shown, CountStyle style) {
  std::size_t cursor = 0;
  std::string line;
  while (first_pass.read_line(line)) {
    fill_column(line, kColumnTokens[1], table, cursor, SortKey::count2,
                shown != nullptr ? &shown->columns[1] : nullptr, style);
    sink(line);
  }
}

ArtSeen fill_four_columns(LineReader& art, const EntryTable& table, const LineSink& sink,
                          ShownPlaces* shown, CountStyle style) {
  ArtSeen seen;
  std::size_t cursors[4] = {0, 15, 30, 45};
  std::string line;
  while (art.read_line(line)) {
    see_line(line, seen);
    fill_credit(line, seen.credit);
    for (int column = 0; column < 4; ++column)
      fill_column(line, kColumnTokens[column], table, cursors[column], SortKey::count1,
                  shown != nullptr ? &shown->columns[column] : nullptr, style);
    sink(line);
  }
  return seen;
}

namespace {

// The warnings of the two columns' places, before the second pass: column 1's as it was filled,
// column 2's from its ranking and, for each line of its count token, whether a blank stands
// before it.
void warn_of_two_columns(const BulletinJob& job, const EntryTable& table,
                         const std::vector<ShownPlace>& first, const std::vector<bool>& second_wide,
                         Console& console) {
  warn_of_lone_tokens(job.template_path, 0, counts_shown(first, 0), console);
  std::vector<std::pair<std::uint64_t, bool>> second;
  for (std::size_t k = 0; k < second_wide.size(); ++k)
    second.emplace_back(k < table.size() ? table[k].count2 : 0, second_wide[k]);
  warn_of_lone_tokens(job.template_path, 1, second, console);
  std::vector<std::string> escaped;
  for (const ShownPlace& p : first) add_escaped(escaped, p.entry);
  for (std::size_t k = 0; k < second_wide.size() && k < table.size(); ++k)
    add_escaped(escaped, &table[k]);
  tell_escaped(job, escaped);
}

// The bulletin made from the first pass ("$$temp", or kept where the job is dry) and put in
// place with its forms. The first pass is read back through the descriptor that wrote it:
// nothing put in its place since can be read into the bulletin. Its bytes come back as they were
// written (a 1A or a CR of a name or of the template included), so the bulletin holds what the
// first pass wrote.
void write_second_pass(const BulletinJob& job, const EntryTable& table, OutputChange& change,
                       const std::vector<OpenInput>& inputs, DosWriter& temp,
                       const std::string& kept, ShownPlaces* shown, Console& console) {
  const std::string temp_path(kTempPath);
  OutputFile& bulletin = create_bulletin(change, job.output_path, inputs, job.dry, console);
  FdSource first_pass_file(temp.fd());
  MemorySource first_pass_kept(kept);
  ByteSource& first_pass_bytes =
      job.dry ? static_cast<ByteSource&>(first_pass_kept) : first_pass_file;
  LineReader first_pass(first_pass_bytes, 0, -1, LineReader::kBlock, LineReader::Mode::written);
  BulletinLines lines(job, bulletin);
  fill_second_pass(
      first_pass, table, [&lines](const std::string& line) { lines.write(line); }, shown,
      job.counts);
  if (first_pass.status() == ReadStatus::failed) could_not_read(temp_path, first_pass.error());
  if (!job.dry && !temp.finish()) could_not_write(temp_path, temp.error());
  finish_bulletin(job, change, lines, console);
}

}  // namespace

void write_standard_bulletin(const BulletinJob& job, EntryTable& table, Console& console) {
  const std::string temp_path(kTempPath);
  console.out("Creating " + job.output_path + "...\n");
  std::vector<OpenInput> inputs = job.inputs;
  DosReader art;
  open_template(art, job.template_path, inputs);
  OutputChange change(job.output_path, job.forms, inputs);
  DosWriter temp;
  const int temp_fd = create_first_pass_file(inputs, job.dry);
  if (temp_fd >= 0) temp.adopt(temp_fd);
  std::string kept;  // a dry job's first pass, as "$$temp" would hold it
  console.out("Sorting Column one...\n");
  rank_entries(table, SortKey::count1, job.threads, kPlacesAtOnce);
  console.out("Writting..\n");

  ShownPlaces own_places;
  ShownPlaces* const shown = job.shown != nullptr ? job.shown : &own_places;
  // Of each line that will hold column 2's count token, whether a blank stands before it.
  std::vector<bool> second_wide;
  const ArtSeen seen = fill_first_pass(
      art.lines(), table,
      [&](const std::string& line) {
        if (line.find(kColumnTokens[1].count) != std::string::npos)
          second_wide.push_back(line.find(kColumnTokens[1].wide_count) != std::string::npos);
        if (job.dry)
          kept += to_dos_text(line);
        else
          temp.write(line);
      },
      shown, job.counts);
  if (art.lines().status() == ReadStatus::failed)
    could_not_read(job.template_path, art.lines().error());
  warn_of_art(job.template_path, seen, Layout::standard, console);
  if (!seen.credit) {
    if (!job.dry) temp.finish();
    fail_because(job.template_path, "the template has no CODER", "%s", kCreditWarning.data());
  }
  // Column 2's places are known once it is ranked: its warnings come now, with the template's.
  const bool limits_differ = job.limits.limit1 != job.limits.limit2;
  if (limits_differ) rank_entries(table, SortKey::count2, job.threads, kPlacesAtOnce);
  warn_of_two_columns(job, table, shown->columns[0], second_wide, console);
  // The second pass adds no warning: the bulletin may be stopped here, and then no file of the
  // run is left.
  if (job.before_publish) {
    try {
      job.before_publish();
    } catch (...) {
      if (!job.dry) {
        temp.abandon();
        (void)unlink(temp_path.c_str());
      }
      throw;
    }
  }
  if (limits_differ) console.out("Sorting Column two...\n");
  art.close();
  if (!job.dry && !temp.flush()) could_not_write(temp_path, temp.error());
  if (limits_differ) console.out("Writting...\n");
  write_second_pass(job, table, change, inputs, temp, kept, shown, console);
}

void write_extended_bulletin(const BulletinJob& job, EntryTable& table, Console& console) {
  std::vector<OpenInput> inputs = job.inputs;
  DosReader art;
  open_template(art, job.template_path, inputs);
  OutputChange change(job.output_path, job.forms, inputs);
  OutputFile& bulletin = create_bulletin(change, job.output_path, inputs, job.dry, console);
  console.out("Creating " + job.output_path + "...\n");
  console.out("Sorting Infos...\n");
  rank_entries(table, SortKey::count1, job.threads, kPlacesAtOnce);
  console.out("Writting..\n");

  BulletinLines lines(job, bulletin);
  ShownPlaces own_places;
  ShownPlaces* const shown = job.shown != nullptr ? job.shown : &own_places;
  const ArtSeen seen = fill_four_columns(
      art.lines(), table, [&lines](const std::string& line) { lines.write(line); }, shown,
      job.counts);
  if (art.lines().status() == ReadStatus::failed)
    could_not_read(job.template_path, art.lines().error());
  warn_of_art(job.template_path, seen, Layout::extended, console);
  std::vector<std::string> escaped;
  for (std::size_t column = 0; column < 4; ++column) {
    warn_of_lone_tokens(job.template_path, column, counts_shown(shown->columns[column], column),
                        console);
    for (const ShownPlace& p : shown->columns[column]) add_escaped(escaped, p.entry);
  }
  tell_escaped(job, escaped);
  if (!seen.credit) console.warn(kCreditWarning);
  if (job.before_publish) job.before_publish();
  finish_bulletin(job, change, lines, console);
}

}  // namespace quon
