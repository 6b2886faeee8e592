#pragma once
// The temporary files of a run: made exclusively beside the file they become, and removed on
// every way out, a signal included; and the sweep of those that killed runs left.

#include <cstddef>
#include <string>
#include <string_view>

namespace quon {

// The names of the temporary files the run has made and must remove on any way out, a signal
// included, and the old bytes of a file being written in place, to be put back. remove_all()
// only unlinks names prepared beforehand and writes bytes kept beforehand, so a signal handler
// may call it.
class TemporaryFiles {
 public:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kLongest = 4096;

  // Notes path; false when it is too long or every slot is taken (the caller then makes none).
  static bool add(std::string_view path);
  // The file was renamed into place or removed: forget it.
  static void forget(std::string_view path);
  // The file open at fd is being written in place; its old bytes are data[0, size), which
  // must stay alive until forget_restore() of the slot returned; -1 when every slot is taken.
  static int keep_for_restore(int fd, const char* data, std::size_t size);
  static void forget_restore(int slot);
  // Puts the old bytes of slot back (the file is cut to them and synced); async-signal-safe.
  static void restore_now(int slot);
  // Puts every file's old bytes back and unlinks every file still noted; async-signal-safe.
  static void remove_all();
};

namespace detail {
// Removes the temporary files that killed runs left in directory ("" or ending in "/").
void remove_stale_temporaries(const std::string& directory);
// A new temporary file in the directory open at directory_fd, whose path is directory ("" or
// ending in "/"): its name there in name, its path in path; -1 when none can be made.
int create_temporary_in(int directory_fd, const std::string& directory, std::string& name,
                        std::string& path);
}  // namespace detail

}  // namespace quon
