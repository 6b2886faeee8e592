#include "run/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>

#include "bulletin/bulletin.h"
#include "bulletin/forms.h"
#include "exclude/exclude.h"
#include "run/board.h"
#include "run/check.h"
#include "tally/log_end.h"
#include "tally/log_report.h"

namespace quon {
namespace {

constexpr const char* kBanner =
    "quon 1.0 - top downloads bulletin maker, by RoVaN of the quon team, 2026\n"
    "ANSI art templates by the quon team, 2026\n"
    "\n";

// The local time now, in the zone today is taken in.
std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The time zone today is taken in.
std::string zone_now() {
  const std::tm local = local_now();
  return local.tm_zone != nullptr ? local.tm_zone : "unknown";
}

// How one file's scan went: a file that changed or failed ends the run, a finished one has its
// warnings given.
void take_scan(LogFile& file, ScanResult scan_of_file, Scanned::File& done, const std::string& zone,
               Console& console) {
  const std::string& path = file.path;
  done.scan = std::move(scan_of_file);
  const ScanResult& scan = done.scan;
  if (scan.changed)
    fail_because(path, "the log was changed while it was read", "Could not read %s, exiting...",
                 path.c_str());
  const auto failed = [&path, &file](int error) {
    if (!file.damage().empty())
      fail_because(path, file.damage(), "Could not read %s, exiting...", path.c_str());
    fail_on(path, error, "Could not read %s, exiting...", path.c_str());
  };
  if (scan.status == ReadStatus::failed) failed(scan.error);
  // A compressed file's check sums come at the ends of its members: a scan that stopped
  // before them has counted bytes that nothing has checked yet. Its rest is read to them.
  if (file.compressed() && file.source().full_size() < 0) failed(errno);
  done.unread = bytes_from_stop(file.source(), scan);
  warn_of_log(scan, done.unread, path, zone, console);
}

// The names the bulletin shows that hold an ESC byte (shown with a stand-in for it): the first
// one's first line is sought in the log's files, and the warning names it.
void warn_of_escapes(Board& board, const Scanned& scanned, const std::vector<std::string>& names,
                     const RunWorld& world, Console& console) {
  const ScanRules rules{board.names, board.files, scanned.limits, date_key_of(scanned.today)};
  ScanOptions options;
  options.threads = world.threads;
  const std::string& first = names.front();
  std::string where;
  for (const std::unique_ptr<LogFile>& file : board.logs) {
    file->open();
    const LogReport report = examine_log(file->source(), rules, {first}, options);
    file->close();
    if (report.names.empty() || report.names[0].first_lines.empty()) continue;
    where = ", the first " + quoted(file->path) + " line " +
            std::to_string(report.names[0].first_lines[0].number);
    break;
  }
  const std::string shown = with_stand_ins(first.substr(0, 24));
  console.warn(std::string(kWarningHead) + "the bulletin shows " + std::to_string(names.size()) +
               (names.size() == 1 ? " file name" : " file names") + " holding an ESC byte" + where +
               " (" + quoted(shown) + "): each ESC of a name is shown as " +
               quoted(std::string(1, kEscapeStandIn)) +
               ", so that no line of the log drives a caller's terminal\n");
}

// The dates and the scan: the limits from today, the log tallied, its warnings given.
Scanned scan_board(Board& board, RunWorld& world, RunConsole& console) {
  const SettingsBlock& settings = board.settings;
  console.out("Read and verifying Dates...\n");
  Scanned scanned;
  // Today is read once: a run that crosses midnight keeps the day it began with.
  scanned.today = world.today();
  scanned.zone = zone_now();
  scanned.limits = set_date_limits(settings.limit1_spec, settings.limit2_spec,
                                   is_standard_layout(settings), scanned.today);
  warn_of_limits(settings, scanned.today, console);

  console.out(name_list_status(board.names));
  console.out(file_list_status(board.files));
  console.out("1st Column date limit: " + scanned.limits.limit1 + "\n");
  console.out("2sd Column date limit: " + scanned.limits.limit2 + "\n");
  console.out("Reading " + settings.log_path + "...\n");
  console.out("Wait...\n");

  ScanOptions options;
  options.threads = world.threads;
  const ScanRules rules{board.names, board.files, scanned.limits, date_key_of(scanned.today)};
  // The rotated files a batch at a time, each open only while its batch is scanned; the tables
  // of the batches put one after another, as the files' tables are.
  std::vector<EntryTable> tables;
  for (std::size_t first = 0; first < board.logs.size(); first += Board::kOpenAtOnce) {
    const std::size_t end = std::min(board.logs.size(), first + Board::kOpenAtOnce);
    std::vector<ByteSource*> sources;
    std::int64_t batch_bytes = 0;  // negative where a size is not known
    for (std::size_t s = first; s < end; ++s) {
      board.logs[s]->open();
      sources.push_back(&board.logs[s]->source());
      const std::int64_t size = sources.back()->seekable_size();
      batch_bytes = batch_bytes < 0 || size < 0 ? -1 : batch_bytes + size;
    }
    // A batch of small files is one range's work: threads started for it cost more than they do.
    ScanOptions batch_options = options;
    if (batch_bytes >= 0 && static_cast<std::uint64_t>(batch_bytes) < options.min_range)
      batch_options.threads = 1;
    LogsScan logs = scan_download_logs(sources, rules, batch_options);
    for (std::size_t s = first; s < end; ++s) {
      take_scan(*board.logs[s], std::move(logs.logs[s - first]), scanned.files.emplace_back(),
                scanned.zone, console);
      board.logs[s]->close();
    }
    tables.push_back(std::move(logs.table));
  }
  try {
    scanned.table = tables.size() == 1 ? std::move(tables.front()) : merge_tables(tables);
  } catch (const std::bad_alloc&) {
    scan_short_of_memory(ScanShortage::table_not_enlarged, 0);
  }
  if (scanned.table.empty())
    console.warn(std::string(kWarningHead) + quoted(settings.log_path) +
                 " has no line that counts: the bulletin lists no file\n");
  return scanned;
}

// The bulletin written and put in place; with --strict, a warning keeps the old one.
void publish(Board& board, Scanned& scanned, RunWorld& world, RunConsole& console) {
  console.stop_if_warned(world.options.strict);
  BulletinJob job = bulletin_job(board, scanned, world, console);
  // The template's warnings come from the pass that writes the bulletin, from the bytes that
  // bulletin is made of: with --strict they keep the old one.
  job.before_publish = [&world, &console] { console.stop_if_warned(world.options.strict); };
  // The lists' memory is the bulletin's now.
  board.names = NameList{};
  board.files = FileList{};
  write_bulletin(job, board.settings, scanned.table, console);
  console.out("Everything went ok...\n");
  // The file only: a directory of that name is not ours to remove.
  unlink(kTempPath.data());  // a literal: nothing may fail after the bulletin is in place
}

}  // namespace

std::string with_board(std::string_view line, std::string_view board) {
  constexpr std::string_view kHead = "quon: ";
  if (board.empty() || !line.starts_with(kHead)) return std::string(line);
  std::string named(kHead);
  named.append(board).append(": ").append(line.substr(kHead.size()));
  return named;
}

CivilDate local_today() {
  const std::tm local = local_now();
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

BulletinJob bulletin_job(Board& board, const Scanned& scanned, const RunWorld& world,
                         Console& console) {
  const Invocation& options = world.options;
  BulletinJob job;
  job.threads = world.threads;
  job.template_path = board.settings.template_path;
  job.output_path = board.settings.output_path;
  job.limits = scanned.limits;
  job.forms = {options.utf8_path, options.text_path, options.html_path, options.title};
  job.counts = options.wide_counts ? CountStyle::wide : CountStyle::plus99;
  job.names_with_escapes = [&board, &scanned, &world, &console](const auto& names) {
    warn_of_escapes(board, scanned, names, world, console);
  };
  for (const std::unique_ptr<LogFile>& file : board.logs)
    add_input(job.inputs, file->device, file->inode, "the download log");
  add_open_input(job.inputs, board.settings_file.fd(), "the settings");
  add_open_input(job.inputs, board.name_list_file.fd(), "a list");
  add_open_input(job.inputs, board.file_list_file.fd(), "a list");
  return job;
}

void write_bulletin(const BulletinJob& job, const SettingsBlock& settings, EntryTable& table,
                    Console& console) {
  if (is_standard_layout(settings))
    write_standard_bulletin(job, table, console);
  else
    write_extended_bulletin(job, table, console);
}

void preview_bulletin(Board& board, Scanned& scanned, RunWorld& world, RunConsole& console,
                      const std::string* made) {
  std::string bytes;
  if (made == nullptr) {
    BulletinJob job = bulletin_job(board, scanned, world, console);
    job.dry = true;
    job.bytes = &bytes;
    write_bulletin(job, board.settings, scanned.table, console);
    made = &bytes;
  }
  world.console.draw(terminal_form(utf8_form(*made)));
  console.stop_if_warned(world.options.strict);
}

int run(RunWorld& world) {
  // A check's report, or the preview, stands in for the progress lines.
  const Invocation& options = world.options;
  RunConsole console(world.console, options.quiet || options.check || options.preview,
                     options.quiet, printable(options.directory));
  if (!world.options.quiet) console.err(kBanner);
  const std::string& directory = world.options.directory;
  if (!directory.empty() && chdir(directory.c_str()) != 0)
    fail_on(directory, errno, "Could not enter %s, exiting...", directory.c_str());
  console.out("Retrieving Config informations..\n");

  Board board(world, console);
  Scanned scanned = scan_board(board, world, console);
  if (options.check)
    report_check(board, scanned, world, console);
  else if (options.preview)
    preview_bulletin(board, scanned, world, console, nullptr);
  else
    publish(board, scanned, world, console);
  return 0;
}

int run_reported(RunWorld& world) {
  try {
    return run(world);
  } catch (const Failure& failure) {
    TemporaryFiles::remove_all();
    // The board named once: a cause that is the board's own directory names it already.
    const std::string& board = world.options.directory;
    world.console.err(
        with_board(cause_line(failure), failure.path == board ? "" : printable(board)) +
        failure.message);
  } catch (const std::bad_alloc&) {
    TemporaryFiles::remove_all();
    world.console.err("Not enough memory, short of :255 bytes");
  }
  return 255;
}

}  // namespace quon
