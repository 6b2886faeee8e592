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
  int error = 0;       // errno; 0 when the system gave none
  std::string reason;  // what is wrong with path, when it is not a system error
};

// Formats the message like printf and throws it as the run's Failure.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, for a failure of the file at path with the system's error number.
[[noreturn]] void fatal_exit_on(std::string_view path, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same, for a file at path that is wrong for a reason of the run's own.
[[noreturn]] void fatal_exit_because(std::string_view path, std::string_view reason,
                                     const char* format, ...) __attribute__((format(printf, 3, 4)));

// The cause line of a failure that names a path: "quon: 'PATH': REASON\n"; empty when it names
// none.
std::string cause_line(const Failure& failure);

// A path as a note shows it: control bytes and bytes above 7E as \xNN.
std::string printable(std::string_view path);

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
// included, and the old bytes of a file being written in place, to be put back. remove_all()
// only unlinks names prepared beforehand and writes bytes kept beforehand, so a signal handler
// may call it.
class TemporaryFiles {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kLongest = 4096;

  // Notes path; false when it is too long or every slot is taken (the caller then makes none).
  static bool add(std::string_view path);
  // The file was renamed into place or removed: forget it.
  static void forget(std::string_view path);
  // The file open at fd is being written in place; its old bytes are data[0, size), which
  // must stay alive until forget_restore().
  static void keep_for_restore(int fd, const char* data, std::size_t size);
  static void forget_restore();
  // Puts the old bytes back (the file is cut to them); async-signal-safe.
  static void restore_now();
  // Puts old bytes back and unlinks every file still noted; async-signal-safe.
  static void remove_all();
};

}  // namespace quon
