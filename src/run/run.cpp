#include "run/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <tuple>
#include <type_traits>

#include "bulletin/bulletin.h"
#include "exclude/exclude.h"
#include "tally/log_end.h"
#include "tally/tally.h"

namespace quon {
namespace {

constexpr const char* kBanner =
    "quon 1.0 - top downloads bulletin maker, by RoVaN of the quon team, 2026\n"
    "ANSI art templates by the quon team, 2026\n"
    "\n";

// A list that is absent is off without a word; one that is there but does not open is off too,
// with a warning, since its exclusions are lost.
void open_list(DosReader& file, const std::string& path, const char* what, Console& console) {
  if (file.open(path) || file.error() == ENOENT) return;
  console.warn(std::string(kWarningHead) + "'" + printable(path) +
               "': " + std::strerror(file.error()) + "; " + what + " exclusion is off\n");
}

// The lists' own message when memory runs out while they load; the lines read are warned of.
template <typename List, typename Load>
List load_list(DosReader& file, const std::string& path, Load load, const char* tag,
               Console& console, ListFacts& facts) {
  if (!file.is_open()) return List{};
  try {
    List list = load(file.lines(), &facts.lines);
    ListEnd end;
    end.blanks_in_entries = std::is_same_v<List, NameList>;
    if (facts.lines.size() > list.entries.size()) {
      // A blank line ended the list: what follows it is never read as entries.
      end.by_line = facts.lines.size();
      std::string rest;
      while (file.lines().read_line(rest))
        end.lines_after += rest.find_first_not_of(" \r\n") != std::string::npos;
    }
    warn_of_list(path, facts.lines, end, console);
    facts.on = true;
    facts.entries = list.entries.size();
    return list;
  } catch (const std::bad_alloc&) {
    fail("Not enough memory, short of :%d bytes,%s", 255, tag);
  }
}

// The console of a run as its options ask: with --quiet no progress line goes out; every
// warning is counted, for --strict.
class RunConsole final : public Console {
 public:
  // quiet: no progress line; quiet_notes: no note either (--quiet, not a check's own silence).
  RunConsole(Console& console, bool quiet, bool quiet_notes)
      : console_(console), quiet_(quiet), quiet_notes_(quiet_notes) {}
  void out(std::string_view text) override {
    if (!quiet_) console_.out(text);
  }
  void note(std::string_view text) override {
    if (!quiet_notes_) console_.note(text);
  }
  void err(std::string_view text) override {
    if (text.starts_with(std::string(kWarningHead)) || text == kCreditWarning)
      warnings_.emplace_back(text);
    console_.err(text);
  }
  std::size_t warnings() const { return warnings_.size(); }
  const std::vector<std::string>& warning_lines() const { return warnings_; }

 private:
  Console& console_;
  bool quiet_;
  bool quiet_notes_;
  std::vector<std::string> warnings_;
};

// The time zone today is taken in.
std::string zone_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_zone != nullptr ? local.tm_zone : "unknown";
}

// For each name asked about: the FILE.LST entry that leaves it out, and the exact entries equal
// to it but for letter case, each with its line as written.
void explain_file_list(const FileList& files, const ListFacts& facts, CheckFacts& out) {
  const auto as_written = [&](std::size_t k) -> EntryLines::value_type {
    return {k < facts.lines.size() ? facts.lines[k] : files.entries[k].text, k + 1};
  };
  for (const NameReport& asked : out.log.names) {
    EntryLines leaving;
    if (const auto k = entry_leaving_out(asked.name, files)) leaving.push_back(as_written(*k));
    EntryLines cases;
    for (const std::size_t k : entries_but_for_case(asked.name, files))
      cases.push_back(as_written(k));
    out.leaving_out.push_back(std::move(leaving));
    out.same_but_case.push_back(std::move(cases));
  }
}

// With --strict, a run that has warned stops here, before anything is written.
void stop_if_warned(const RunWorld& world, const RunConsole& console) {
  if (world.options.strict && console.warnings() > 0) fail("Stopped by a warning, exiting...");
}

}  // namespace

CivilDate local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int run(RunWorld& world) {
  // A check's report stands in for the progress lines.
  RunConsole console(world.console, world.options.quiet || world.options.check,
                     world.options.quiet);
  if (!world.options.quiet) console.err(kBanner);
  const std::string& directory = world.options.directory;
  if (!directory.empty() && chdir(directory.c_str()) != 0)
    fail_on(directory, errno, "Could not enter %s, exiting...", directory.c_str());
  console.out("Retrieving Config informations..\n");

  constexpr const char* kNoSettings = "Could not find quon.cfg, exiting...";
  const std::string name_path =
      fixed_name("NAME.LST", console, "Could not find NAME.LST, exiting...");
  const std::string file_path =
      fixed_name("FILE.LST", console, "Could not find FILE.LST, exiting...");
  const std::string settings_path = fixed_name("QUON.CFG", console, kNoSettings);
  DosReader name_list_file;
  DosReader file_list_file;
  DosReader settings_file;
  open_list(name_list_file, name_path, "names", console);
  open_list(file_list_file, file_path, "files", console);
  if (!settings_file.open(settings_path))
    fail_on(settings_path, settings_file.error(), "%s", kNoSettings);
  DirectoryLock lock;
  lock.take(settings_file, world, console);

  CheckFacts facts;
  NameList names = load_list<NameList>(name_list_file, name_path, load_name_list, "namelst3",
                                       console, facts.name_list);
  FileList files = load_list<FileList>(file_list_file, file_path, load_file_list, "filelst3",
                                       console, facts.file_list);
  SettingsBlock settings;
  try {
    settings = read_settings(settings_file.lines());
  } catch (const std::bad_alloc&) {
    fail("Not enough memory, short of :%d bytes", 110);
  }
  for (const auto& [file, path, name] : {std::tuple{&name_list_file, &name_path, "NAME.LST"},
                                         std::tuple{&file_list_file, &file_path, "FILE.LST"},
                                         std::tuple{&settings_file, &settings_path, "quon.cfg"}}) {
    if (file->is_open() && file->lines().status() == ReadStatus::failed)
      fail_on(*path, file->lines().error(), "Could not read %s, exiting...", name);
  }
  console.out(layout_line(settings));
  warn_of_settings(settings, settings_path, console);

  DosReader log;
  if (settings.log_path.empty())
    fail_because(settings.log_path, "line 1 of QUON.CFG is empty: it names no log",
                 "Could not find download.txt, exiting...");
  if (!log.open(settings.log_path))
    fail_on(settings.log_path, log.error(), "Could not find download.txt, exiting...");

  console.out("Read and verifying Dates...\n");
  // Today is read once: a run that crosses midnight keeps the day it began with.
  const CivilDate today = world.today();
  const DateLimits limits = set_date_limits(settings.limit1_spec, settings.limit2_spec,
                                            is_standard_layout(settings), today);
  warn_of_limits(settings, today, console);

  console.out(name_list_status(names));
  console.out(file_list_status(files));
  console.out("1st Column date limit: " + limits.limit1 + "\n");
  console.out("2sd Column date limit: " + limits.limit2 + "\n");
  console.out("Reading " + settings.log_path + "...\n");
  console.out("Wait...\n");

  ScanOptions options;
  options.threads = world.threads;
  const ScanRules rules{names, files, limits, date_key_of(today)};
  ScanResult scan = scan_download_log(log.source(), rules, options);
  if (scan.changed)
    fail_because(settings.log_path, "the log was changed while it was read",
                 "Could not read %s, exiting...", settings.log_path.c_str());
  if (scan.status == ReadStatus::failed)
    fail_on(settings.log_path, scan.error, "Could not read %s, exiting...",
            settings.log_path.c_str());
  const std::uint64_t unread = bytes_from_stop(log.source(), scan);
  warn_of_log(scan, unread, settings.log_path, zone_now(), console);
  if (!world.options.check) stop_if_warned(world, console);

  BulletinJob job{settings.template_path, settings.output_path, limits, {}};
  // The template's warnings come from the pass that writes the bulletin, from the bytes that
  // bulletin is made of: with --strict they keep the old one.
  job.before_publish = [&world, &console] { stop_if_warned(world, console); };
  add_open_input(job.inputs, log.fd(), "the download log");
  add_open_input(job.inputs, settings_file.fd(), "the settings");
  add_open_input(job.inputs, name_list_file.fd(), "a list");
  add_open_input(job.inputs, file_list_file.fd(), "a list");
  if (world.options.check) {
    // The writer's own work, making nothing, and the places it filled; then the report,
    // whatever --quiet says.
    job.dry = true;
    job.shown = &facts.shown;
    job.before_publish = {};
    if (is_standard_layout(settings))
      write_standard_bulletin(job, scan.table, console);
    else
      write_extended_bulletin(job, scan.table, console);
    facts.log = examine_log(log.source(), rules, world.options.names, options);
    explain_file_list(files, facts.file_list, facts);
    facts.settings_path = settings_path;
    facts.settings = settings;
    facts.limits = limits;
    facts.today = today;
    facts.zone = zone_now();
    facts.bytes_unread = unread;
    if (facts.log.end_mark) end_mark_at(log.source(), facts.end_mark, facts.bytes_unread);
    facts.table = std::move(scan.table);  // a move keeps the entries the places point to
    facts.warnings = console.warning_lines();
    world.console.out(format_check_report(facts));
    stop_if_warned(world, console);
    return 0;
  }
  names = NameList{};
  files = FileList{};
  if (is_standard_layout(settings)) {
    write_standard_bulletin(job, scan.table, console);
  } else {
    write_extended_bulletin(job, scan.table, console);
  }

  console.out("Everything went ok...\n");
  // The file only: a directory of that name is not ours to remove.
  unlink(kTempPath.data());  // a literal: nothing may fail after the bulletin is in place
  return 0;
}

int run_reported(RunWorld& world) {
  try {
    return run(world);
  } catch (const Failure& failure) {
    TemporaryFiles::remove_all();
    world.console.err(cause_line(failure) + failure.message);
  } catch (const std::bad_alloc&) {
    TemporaryFiles::remove_all();
    world.console.err("Not enough memory, short of :255 bytes");
  }
  return 255;
}

}  // namespace quon
