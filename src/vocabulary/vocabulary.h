#pragma once
// What every room of quon says to the run: the one failure that ends it, the console its lines
// go to, the layout it writes, and the temporary files it must not leave behind. Nothing here
// knows any room above.

#include <cstddef>
#include <string>
#include <string_view>

namespace quon {

// A failure that ends the run: its message, written as it is as the last bytes on standard
// error, and exit status 255. Where it concerns a file, the path as it was tried and the system's
// error number come with it.
struct Failure {
  std::string message;
  std::string path;
  int error = 0;  // errno; 0 when the system gave none
};

// Formats the message like printf and throws it as the run's Failure.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, for a failure of the file at path with the system's error number.
[[noreturn]] void fatal_exit_on(std::string_view path, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Where progress lines (out) and the banner, notes, warnings and errors (err) go; texts are
// written as they are, with no line end added.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

enum class Layout { standard, extended };

// The names of the temporary files the run has made and must remove on any way out, a signal
// included: remove_all() only unlinks names prepared beforehand, so a signal handler may call it.
class TemporaryFiles {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kLongest = 4096;

  // Notes path; false when it is too long or every slot is taken (the caller then makes none).
  static bool add(std::string_view path);
  // The file was renamed into place or removed: forget it.
  static void forget(std::string_view path);
  // Unlinks every file still noted; async-signal-safe.
  static void remove_all();
};

}  // namespace quon
