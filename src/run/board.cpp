#include "run/board.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>

#include "run/rotated.h"
#include "run/run.h"

namespace quon {
namespace {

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

}  // namespace

Board::Board(RunWorld& world, RunConsole& console) {
  constexpr const char* kNoSettings = "Could not find quon.cfg, exiting...";
  name_path = fixed_name("NAME.LST", console, "Could not find NAME.LST, exiting...");
  file_path = fixed_name("FILE.LST", console, "Could not find FILE.LST, exiting...");
  settings_path = fixed_name("QUON.CFG", console, kNoSettings);
  open_list(name_list_file, name_path, "names", console);
  open_list(file_list_file, file_path, "files", console);
  if (!settings_file.open(settings_path))
    fail_on(settings_path, settings_file.error(), "%s", kNoSettings);
  lock_.take(settings_file, world, console);

  names = load_list<NameList>(name_list_file, name_path, load_name_list, "namelst3", console,
                              name_facts);
  files = load_list<FileList>(file_list_file, file_path, load_file_list, "filelst3", console,
                              file_facts);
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

  if (settings.log_path.empty())
    fail_because(settings.log_path, "line 1 of QUON.CFG is empty: it names no log",
                 "Could not find download.txt, exiting...");
  const std::vector<std::string> paths =
      world.options.rotated ? rotated_logs(settings.log_path) : std::vector{settings.log_path};
  for (const std::string& path : paths) {
    auto file = std::make_unique<LogFile>();
    file->path = path;
    if (!file->reader.open(path)) {
      // A rotated file that went (rotated again meanwhile) is no file of the log.
      if (path != settings.log_path && file->reader.error() == ENOENT) continue;
      fail_on(path, file->reader.error(), "Could not find download.txt, exiting...");
    }
    if (path.ends_with(".gz")) file->gzip = std::make_unique<GzipSource>(file->reader.source());
    logs.push_back(std::move(file));
  }
}

}  // namespace quon
