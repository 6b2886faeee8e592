/*
 * Finds a board's fixed files whatever the case of their names, and keeps two runs from working in
 * one directory at once. fixed_name scans the current directory; DirectoryLock takes an advisory
 * flock that lasts until the object is destroyed, so it has to outlive the work it protects.
 */
#include "run/board_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bulletin/bulletin.h"
#include "run/run.h"

namespace quon {
namespace {

std::string upper(std::string text) {
  return upcase_in_place(text);
}

}  // namespace

std::string fixed_name(const std::string& name, Console& console, const char* message) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link under the exact name still counts as
  // present.
  if (lstat(name.c_str(), &st) == 0) return name;
  std::vector<std::string> found;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string other = entry->d_name;
      // Only the entry is folded to upper case, so name itself has to be given in capitals to
      // match.
      if (other.size() == name.size() && upper(other) == name) found.push_back(other);
    }
    closedir(dir);
  }
  if (found.empty()) return name;
  if (found.size() == 1) {
    console.note("quon: '" + printable(found[0]) + "' is read for " + name + "\n");
    return found[0];
  }
  std::string names;
  for (const std::string& other : found)
    names += (names.empty() ? "'" : ", '") + printable(other) + "'";
  fail_because(name, "more than one file has this name in another case: " + names, "%s",
               std::string(message).c_str());
}

DirectoryLock::~DirectoryLock() {
  if (directory_ >= 0) close(directory_);
}

void DirectoryLock::take(const DosReader& settings_file, RunWorld& world, Console& console) {
  if (directory_ < 0) directory_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = directory_ >= 0 ? directory_ : settings_file.fd();
  const auto try_lock = [fd] { return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0; };
  if (try_lock()) return;
  console.note("quon: waiting for another run in this directory\n");
  const auto give_up = std::chrono::steady_clock::now() + world.lock_wait;
  while (!try_lock()) {
    // The time is checked after a failed attempt, so even a wait of zero tries twice: once above,
    // once here.
    if (std::chrono::steady_clock::now() >= give_up)
      fail("Another run is busy in this directory, exiting...");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quon
