#include "run/run.h"

#include <cstdio>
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

[[noreturn]] void fail(const Failure& failure) {
  fatal_exit("%s", failure.message.c_str());
}

[[noreturn]] void scan_memory_failure(const ScanMemoryFailure& failure) {
  const int count = static_cast<int>(failure.entry_count);
  switch (failure.stage) {
    case 1:
      fatal_exit("Not enough memory, short of :%d bytes,down1,count:%d,p:%p", 15, count,
                 static_cast<void*>(nullptr));
    case 2:
      fatal_exit("Not enough memory, short of :4 bytes,down2,count:%d ", count);
    default:
      fatal_exit("Not enough memory, short of :%d bytes,down3 %d", 15, count);
  }
}

template <typename List, typename Load>
List load_list(DosReader& file, Load load, const char* out_of_memory) {
  if (!file.is_open()) return List{};
  try {
    return load(file);
  } catch (const std::bad_alloc&) {
    fatal_exit(out_of_memory, 255);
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
  if (!settings_file.open("QUON.CFG")) fatal_exit("Could not find quon.cfg, exiting...");

  NameList names = load_list<NameList>(name_file, load_name_list,
                                       "Not enough memory, short of :%d bytes,namelst3");
  FileList files = load_list<FileList>(file_file, load_file_list,
                                       "Not enough memory, short of :%d bytes,filelst3");
  SettingsBlock settings;
  try {
    settings = read_settings(settings_file);
  } catch (const std::bad_alloc&) {
    fatal_exit("Not enough memory, short of :%d bytes", 110);
  }
  for (const auto& [file, name] :
       {std::pair{&name_file, "NAME.LST"}, std::pair{&file_file, "FILE.LST"},
        std::pair{&settings_file, "quon.cfg"}}) {
    if (file->status() == ReadStatus::failed) fatal_exit("Could not read %s, exiting...", name);
  }
  console.out(layout_line(settings));

  DosReader log;
  if (!log.open(settings.log_path)) fatal_exit("Could not find download.txt, exiting...");

  console.out("Read and verifying Dates...\n");
  const DateLimits limits =
      set_date_limits(settings.limit1_spec, settings.limit2_spec, layout_of(settings), world.today);

  console.out(name_list_status(names));
  console.out(file_list_status(files));
  console.out("1st Column date limit: " + limits.limit1 + "\n");
  console.out("2sd Column date limit: " + limits.limit2 + "\n");
  console.out("Reading " + settings.log_path + "...\n");
  console.out("Wait...\n");

  ScanResult scan;
  try {
    FdSource source(log.fd());
    ScanOptions options;
    options.threads = world.threads;
    scan = scan_download_log(source, ScanRules{names, files, limits}, options);
  } catch (const ScanMemoryFailure& failure) {
    scan_memory_failure(failure);
  }
  if (scan.status == ReadStatus::failed)
    fatal_exit("Could not read %s, exiting...", settings.log_path.c_str());
  names = NameList{};
  files = FileList{};

  const BulletinJob job{settings.template_path, settings.output_path, limits};
  try {
    if (is_standard_layout(settings)) {
      write_standard_bulletin(job, scan.table, console);
    } else {
      write_extended_bulletin(job, scan.table, console);
    }
  } catch (const Failure& failure) {
    fail(failure);
  } catch (const std::bad_alloc&) {
    fatal_exit("Not enough memory, short of :%d bytes", 255);
  }

  console.out("Everything went ok...\n");
  std::remove(std::string(kTempPath).c_str());
  return 0;
}

}  // namespace quon
