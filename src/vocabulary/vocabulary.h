#pragma once
// What every room of quon says to the run: the one failure that ends it, the console its lines
// go to, and the layout it writes. Nothing here knows any room above.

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

// Formats the message like printf and throws it as the run's Failure; main() alone ends the run.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, for a failure of the file at path with the system's error number.
[[noreturn]] void fail_on(std::string_view path, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same, for a file at path that is wrong for a reason of the run's own.
[[noreturn]] void fail_because(std::string_view path, std::string_view reason, const char* format,
                               ...) __attribute__((format(printf, 3, 4)));

// How long a read or a write waits on a FIFO whose other end is open but silent before it fails
// with ETIMEDOUT, which the cause line then tells in these words.
inline constexpr int kQuietFifoSeconds = 10;

// The cause line of a failure that names a path: "quon: 'PATH': REASON\n"; empty when it names
// none.
std::string cause_line(const Failure& failure);

// A path as a note shows it: control bytes and bytes above 7E as \xNN.
std::string printable(std::string_view path);
// The same in single quotes, as notes, warnings and reports name a file or a text.
std::string quoted(std::string_view text);

// Where progress lines (out) and the banner, notes, warnings and errors (err) go; texts are
// written as they are, with no line end added.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // Bytes for a terminal to draw (the preview), on standard output as they are, on a terminal
  // too: they hold only what a terminal may be sent.
  virtual void draw(std::string_view bytes) { out(bytes); }
  // A note: what the run did that a sysop may want to know ("quon: PATH: written in place"), on
  // standard error; a quiet run prints none.
  virtual void note(std::string_view text) { err(text); }
  // A warning, a whole line as it is printed (kWarningHead and its text, or the template's
  // credit line): on standard error, and counted by a run that stops on warnings.
  virtual void warn(std::string_view line) { err(line); }
  // A warning of what cannot change the bulletin (odd lines that all lie before the windows): a
  // run that stops on warnings goes on.
  virtual void warn_harmless(std::string_view line) { err(line); }
};
inline constexpr std::string_view kWarningHead = "quon: warning: ";

enum class Layout { standard, extended };

}  // namespace quon
