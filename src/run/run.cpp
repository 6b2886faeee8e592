#include "run/run.h"

#include <unistd.h>

#include <ctime>
#include <new>

#include "bulletin/bulletin.h"
#include "exclude/exclude.h"
#include "tally/tally.h"

namespace quon {
namespace {

constexpr const char* kBanner =
    "quon 1.0 - top downloads bulletin maker, by RoVaN of the quon team, 2026\n"
    "ANSI art templates by the quon team, 2026\n"
    "\n";

// The lists' own message when memory runs out while they load.
template <typename List, typename Load>
List load_list(DosReader& file, Load load, const char* tag) {
  if (!file.is_open()) return List{};
  try {
    return load(file.lines());
  } catch (const std::bad_alloc&) {
    fatal_exit("Not enough memory, short of :%d bytes,%s", 255, tag);
  }
}

}  // namespace

CivilDate local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int run(RunWorld& world) {
  Console& console = world.console;
  console.err(kBanner);
  console.out("Retrieving Config informations..\n");

  DosReader name_file;
  DosReader file_file;
  DosReader settings_file;
  name_file.open("NAME.LST");
  file_file.open("FILE.LST");
  if (!settings_file.open("QUON.CFG"))
    fatal_exit_on("QUON.CFG", settings_file.error(), "Could not find quon.cfg, exiting...");

  NameList names = load_list<NameList>(name_file, load_name_list, "namelst3");
  FileList files = load_list<FileList>(file_file, load_file_list, "filelst3");
  SettingsBlock settings;
  try {
    settings = read_settings(settings_file.lines());
  } catch (const std::bad_alloc&) {
    fatal_exit("Not enough memory, short of :%d bytes", 110);
  }
  for (const auto& [file, name] :
       {std::pair{&name_file, "NAME.LST"}, std::pair{&file_file, "FILE.LST"},
        std::pair{&settings_file, "quon.cfg"}}) {
    if (file->is_open() && file->lines().status() == ReadStatus::failed)
      fatal_exit_on(name, file->lines().error(), "Could not read %s, exiting...", name);
  }
  console.out(layout_line(settings));

  DosReader log;
  if (!log.open(settings.log_path))
    fatal_exit_on(settings.log_path, log.error(), "Could not find download.txt, exiting...");

  console.out("Read and verifying Dates...\n");
  const DateLimits limits =
      set_date_limits(settings.limit1_spec, settings.limit2_spec, layout_of(settings), world.today);

  console.out(name_list_status(names));
  console.out(file_list_status(files));
  console.out("1st Column date limit: " + limits.limit1 + "\n");
  console.out("2sd Column date limit: " + limits.limit2 + "\n");
  console.out("Reading " + settings.log_path + "...\n");
  console.out("Wait...\n");

  ScanOptions options;
  options.threads = world.threads;
  ScanResult scan = scan_download_log(log.source(), ScanRules{names, files, limits}, options);
  if (scan.status == ReadStatus::failed)
    fatal_exit_on(settings.log_path, scan.error, "Could not read %s, exiting...",
                  settings.log_path.c_str());
  names = NameList{};
  files = FileList{};

  const BulletinJob job{settings.template_path, settings.output_path, limits};
  if (is_standard_layout(settings)) {
    write_standard_bulletin(job, scan.table, console);
  } else {
    write_extended_bulletin(job, scan.table, console);
  }

  console.out("Everything went ok...\n");
  // The file only: a directory of that name is not ours to remove.
  unlink(std::string(kTempPath).c_str());
  return 0;
}

}  // namespace quon
