/*
 * Turns printf-style calls into the Failure that ends a run, and renders paths and causes as
 * printable text. The three fail functions share format_message and differ only in which fields of
 * the Failure they fill. cause_line reads those fields back to build its line.
 */
#include "vocabulary/vocabulary.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quon {
namespace {

std::string format_message(const char* format, va_list args) {
  va_list again;
  // vsnprintf uses a va_list up, so the measuring call walks a copy and args stays fresh for the
  // writing call.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed counts the terminating zero, which lands on the string's own terminator. A
  // negative n, an encoding error, leaves the message empty.
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  return message;
}

}  // namespace

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), {}, 0, {}};
}

void fail_on(std::string_view path, int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), std::string(path), error, {}};
}

void fail_because(std::string_view path, std::string_view reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), std::string(path), 0, std::string(reason)};
}

std::string printable(std::string_view path) {
  std::string out;
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Byte 1B comes out as the four characters \x1B, while a space (20) and a tilde (7E) pass
    // unchanged.
    if (b < 0x20 || b > 0x7e) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += printable(text);
  out += '\'';
  return out;
}

std::string cause_line(const Failure& failure) {
  if (failure.path.empty() && failure.reason.empty()) return {};
  // A reason in words wins over the error number; a path with neither gives no line.
  std::string reason = failure.reason;
  if (reason.empty()) {
    if (failure.error == 0) return {};
    reason = failure.error == ETIMEDOUT ? "a FIFO whose other end sent or took nothing for " +
                                              std::to_string(kQuietFifoSeconds) + " seconds"
                                        : std::strerror(failure.error);
  }
  return "quon: '" + printable(failure.path) + "': " + reason + "\n";
}

}  // namespace quon
