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

bool digits_only(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string fixed_name(const std::string& name, Console& console, const char* message) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  std::vector<std::string> found;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string other = entry->d_name;
      if (other.size() == name.size() && upper(other) == name) found.push_back(other);
    }
    closedir(dir);
  }
  if (found.empty()) return name;
  if (found.size() == 1) {
    console.err("quon: '" + printable(found[0]) + "' is read for " + name + "\n");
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

void DirectoryLock::take(const DosReader& settings_file, RunWorld& world) {
  if (directory_ < 0) directory_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = directory_ >= 0 ? directory_ : settings_file.fd();
  const auto try_lock = [fd] { return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0; };
  if (try_lock()) return;
  world.console.err("quon: waiting for another run in this directory\n");
  const auto give_up = std::chrono::steady_clock::now() + world.lock_wait;
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= give_up)
      fail("Another run is busy in this directory, exiting...");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void warn_of_limits(const SettingsBlock& settings, const CivilDate& today, Console& console) {
  const DateKey today_key = date_key_of(today);
  const std::string_view limit_texts[2] = {settings.limit1_spec, settings.limit2_spec};
  const int used = is_standard_layout(settings) ? 2 : 1;
  for (int k = 0; k < used; ++k) {
    const std::string_view limit_text = limit_texts[k];
    const std::string head =
        "quon: warning: date limit " + std::to_string(k + 1) + " '" + printable(limit_text) + "' ";
    if (is_span_spec(limit_text)) {
      const char unit = parse_span(limit_text).unit;
      if (unit != 'D' && unit != 'W' && unit != 'M' && unit != 'Y')
        console.err(head + "has no unit D, W, M or Y: it counts as 0 days, today only\n");
    } else if (!digits_only(limit_text)) {
      console.err(head +
                  "is neither a date key YYYYMMDD nor a span such as 30-D: it counts nothing\n");
    } else if (std::string_view(today_key) < limit_text) {
      console.err(head + "is after today: it counts nothing\n");
    }
  }
}

}  // namespace quon
