#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "bulletin/file_facts.h"
#include "bulletin/output_file.h"
#include "text/byte_source.h"

namespace quon {
namespace {

// A temporary file older than this whose lock can be had was left by a run that was killed.
constexpr std::time_t kStaleAfterSeconds = 10;

// A slot is written only while its flag is clear, and its flag set once the name is complete,
// so a signal handler never reads half a name.
struct Slot {
  std::atomic<bool> used{false};
  char name[TemporaryFiles::kLongest + 1];
};
Slot slots[TemporaryFiles::kSlots];

struct Restore {
  std::atomic<bool> armed{false};
  int fd = -1;
  const char* data = nullptr;
  std::size_t size = 0;
};
Restore restores[TemporaryFiles::kSlots];

// The name the system sees: a path ends at its first zero byte.
std::string_view as_seen(std::string_view path) {
  return path.substr(0, path.find('\0'));
}

// ".quon-" then twelve lower-case hex digits then ".tmp": the names of our temporary files.
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view head = ".quon-";
  constexpr std::string_view tail = ".tmp";
  if (name.size() != head.size() + 12 + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail))
    return false;
  for (const char c : name.substr(head.size(), 12)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool TemporaryFiles::add(std::string_view path) {
  path = as_seen(path);
  if (path.empty() || path.size() > kLongest) return false;
  for (Slot& slot : slots) {
    if (slot.used.load()) continue;
    std::memcpy(slot.name, path.data(), path.size());
    slot.name[path.size()] = '\0';
    slot.used.store(true);
    return true;
  }
  return false;
}

void TemporaryFiles::forget(std::string_view path) {
  path = as_seen(path);
  for (Slot& slot : slots) {
    if (slot.used.load() && std::string_view(slot.name) == path) slot.used.store(false);
  }
}

int TemporaryFiles::keep_for_restore(int fd, const char* data, std::size_t size) {
  for (std::size_t k = 0; k < kSlots; ++k) {
    Restore& restore = restores[k];
    if (restore.armed.load()) continue;
    restore.fd = fd;
    restore.data = data;
    restore.size = size;
    restore.armed.store(true);
    return static_cast<int>(k);
  }
  return -1;
}

void TemporaryFiles::forget_restore(int slot) {
  if (slot >= 0) restores[slot].armed.store(false);
}

void TemporaryFiles::restore_now(int slot) {
  if (slot < 0) return;
  Restore& restore = restores[slot];
  if (!restore.armed.exchange(false)) return;
  std::size_t done = 0;
  while (done < restore.size) {
    const ssize_t put = retry_on_eintr([&] {
      return pwrite(restore.fd, restore.data + done, restore.size - done, static_cast<off_t>(done));
    });
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
  // Nothing more can be done here should the cut fail: the bytes are back in place.
  (void)!ftruncate(restore.fd, static_cast<off_t>(restore.size));
  (void)!fsync(restore.fd);
}

void TemporaryFiles::remove_all() {
  for (std::size_t k = 0; k < kSlots; ++k) restore_now(static_cast<int>(k));
  for (Slot& slot : slots) {
    if (!slot.used.load()) continue;
    unlink(slot.name);
    slot.used.store(false);
  }
}

namespace detail {

// Removes the temporary files that killed runs left in directory: regular files of our pattern
// that belong to this run's user (a file of another user's is not ours, whatever its name),
// old enough, whose lock no run holds (a run holds the lock of the file it writes from the moment
// it is made).
void remove_stale_temporaries(const std::string& directory) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (!is_temporary_name(entry->d_name)) continue;
    const std::string path = directory + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat again {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        now - st.st_mtime >= kStaleAfterSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &again) == 0 && detail::same_file(st, again))
      (void)unlink(path.c_str());
    ::close(fd);
  }
  closedir(dir);
}

// A new file of a random name of fixed length in directory, made exclusively, noted
// among the run's temporary files before it exists, and locked for as long as the run lives;
// -1 when none can be made.
int create_temporary_in(int directory_fd, const std::string& directory, std::string& name,
                        std::string& path) {
  static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(getpid()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    char base[32];
    std::snprintf(base, sizeof base, ".quon-%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffull));
    name = base;
    path = directory + base;
    if (!TemporaryFiles::add(path)) break;
    const int fd =
        ::openat(directory_fd, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: no one else holds it
      return fd;
    }
    const int error = errno;
    TemporaryFiles::forget(path);
    if (error != EEXIST) break;
  }
  name.clear();
  path.clear();
  return -1;
}

}  // namespace detail
}  // namespace quon
