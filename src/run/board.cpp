#include "run/board.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>

#include "run/rotated.h"
#include "run/run.h"
#include "text/links.h"

namespace quon {
namespace {

// A list that is absent is off without a word; one that is there but does not open is off too,
// with a warning, since its exclusions are lost.
void open_list(DosReader& file, const std::string& path, const char* what, Console& console) {
  if (file.open(path) || (file.error() == ENOENT && file.refused_link().empty())) return;
  const std::string& shown = file.refused_link().empty() ? path : file.refused_link();
  const std::string why = file.refusal().empty() ? std::strerror(file.error()) : file.refusal();
  console.warn(std::string(kWarningHead) + quoted(shown) + ": " + why + "; " + what +
               " exclusion is off\n");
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

// Whether st is owned by the run's user, root or the log's owner: a rotated file of anyone else
// is a neighbour's.
bool owned_as_a_log(const struct stat& st, const struct stat& log) {
  return st.st_uid == geteuid() || st.st_uid == 0 || st.st_uid == log.st_uid;
}

// A listing of the rotated set: the candidates' paths, oldest first, what stood at each name
// (a link itself, not followed), and the file each opened as (nothing where none opened).
struct Listing {
  std::vector<std::string> paths;
  std::vector<std::pair<dev_t, ino_t>> named;
  std::vector<std::pair<dev_t, ino_t>> seen;
};

std::pair<dev_t, ino_t> identity_at(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// One listing of the rotated set: each candidate opened by the rule of links and checked; those
// that are no rotated file of the log (another kind of file, a neighbour's, the same file again)
// passed over with a warning. False where a file went between the listing and its open.
bool list_rotated(const LogFile& log, Listing& listing,
                  std::vector<std::unique_ptr<LogFile>>& files,
                  std::vector<std::string>& warnings) {
  files.clear();
  warnings.clear();
  listing.paths = rotated_logs(log.path);
  listing.paths.pop_back();  // the log itself
  listing.seen.assign(listing.paths.size(), {0, 0});
  listing.named.clear();
  for (const std::string& path : listing.paths) listing.named.push_back(identity_at(path, false));
  const struct stat& log_seen = log.reader.opened();
  for (std::size_t k = 0; k < listing.paths.size(); ++k) {
    const std::string& path = listing.paths[k];
    auto file = std::make_unique<LogFile>();
    file->path = path;
    file->log_path = log.path;
    file->rotated = true;
    const auto pass_over = [&](const std::string& why) {
      warnings.push_back(std::string(kWarningHead) + quoted(path) + " " + why +
                         ": it is not read as a rotated file of the log\n");
    };
    if (!file->reader.open(path)) {
      const int error = file->reader.error();
      if (!file->reader.refusal().empty())
        pass_over("is reached through " + quoted(file->reader.refused_link()) + ", " +
                  file->reader.refusal());
      else if (error == ENOENT)
        return false;
      else if (error == EISDIR || error == ENXIO)
        pass_over(error == EISDIR ? "is a directory" : "is no regular file");
      else
        file->reader.fail_to_open(path, "Could not find download.txt, exiting...");
      continue;
    }
    const struct stat& st = file->reader.opened();
    listing.seen[k] = {st.st_dev, st.st_ino};
    const auto same = [&st](const LogFile& other) {
      return other.device == st.st_dev && other.inode == st.st_ino;
    };
    if (!S_ISREG(st.st_mode)) {
      pass_over("is no regular file");
    } else if (!owned_as_a_log(st, log_seen)) {
      pass_over("belongs to " + detail::owner_name(st.st_uid) + ", not to the log's owner");
    } else if (same(log)) {
      pass_over("is the log itself under another name, which is read once");
    } else if (const auto it = std::find_if(files.begin(), files.end(),
                                            [&](const auto& f) { return same(*f); });
               it != files.end()) {
      pass_over("is the same file as " + quoted((*it)->path) + ", which is read once");
    } else {
      file->opened();
      if (listing.paths.size() > Board::kOpenAtOnce) file->close();
      files.push_back(std::move(file));
    }
  }
  return true;
}

// Whether the names of the set and the files at them are still those of the listing.
bool still_listed(const LogFile& log, const Listing& listing) {
  std::vector<std::string> paths = rotated_logs(log.path);
  paths.pop_back();
  if (paths != listing.paths) return false;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (identity_at(paths[k], false) != listing.named[k]) return false;
    if (listing.seen[k].second != 0 && identity_at(paths[k], true) != listing.seen[k]) return false;
  }
  return true;
}

// The rotated files of log, oldest first, from a listing that the directory held to from its
// start to its end: one that changed meanwhile (a rotation at work) is made again, a few times.
std::vector<std::unique_ptr<LogFile>> rotated_files(const LogFile& log, Console& console) {
  constexpr int kListings = 5;
  std::vector<std::unique_ptr<LogFile>> files;
  std::vector<std::string> warnings;
  for (int tries = 1;; ++tries) {
    Listing listing;
    if (list_rotated(log, listing, files, warnings) && still_listed(log, listing)) break;
    if (tries == kListings)
      fail_because(log.path,
                   "its rotated files changed while they were listed, " +
                       std::to_string(kListings) + " times in a row",
                   "Could not find download.txt, exiting...");
  }
  for (const std::string& warning : warnings) console.warn(warning);
  return files;
}

}  // namespace

Board::Board(RunWorld& world, RunConsole& console) {
  constexpr const char* kNoSettings = "Could not find quon.cfg, exiting...";
  name_path = fixed_name("NAME.LST", console, "Could not find NAME.LST, exiting...");
  file_path = fixed_name("FILE.LST", console, "Could not find FILE.LST, exiting...");
  settings_path = fixed_name("QUON.CFG", console, kNoSettings);
  open_list(name_list_file, name_path, "names", console);
  open_list(file_list_file, file_path, "files", console);
  if (!settings_file.open(settings_path)) settings_file.fail_to_open(settings_path, kNoSettings);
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
  auto log = std::make_unique<LogFile>();
  log->path = settings.log_path;
  if (!log->reader.open(log->path))
    log->reader.fail_to_open(log->path, "Could not find download.txt, exiting...");
  log->opened();
  if (world.options.rotated) logs = rotated_files(*log, console);
  logs.push_back(std::move(log));
}

void LogFile::opened() {
  device = reader.opened().st_dev;
  inode = reader.opened().st_ino;
  gzip_.reset();
  if (path.ends_with(".gz")) gzip_ = std::make_unique<GzipSource>(reader.source());
}

void LogFile::open() {
  if (reader.is_open()) return;
  const auto is_it = [this] {
    return reader.opened().st_dev == device && reader.opened().st_ino == inode;
  };
  if (reader.open(path) && is_it()) return opened();
  // A rotation since the listing renames files, but keeps them: the file is sought under the
  // log's other rotated names, in a few listings (one made while the rotation renames may miss
  // a name).
  for (int listing = 0; listing < 5; ++listing) {
    for (const std::string& other : rotated_logs(log_path)) {
      if (reader.open(other) && is_it()) {
        path = other;
        return opened();
      }
    }
  }
  reader.close();
  fail_because(path, "it went while the log was read", "Could not read %s, exiting...",
               path.c_str());
}

void LogFile::close() {
  if (!rotated) return;
  gzip_.reset();
  reader.close();
}

}  // namespace quon
