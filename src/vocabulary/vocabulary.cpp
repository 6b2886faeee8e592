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
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  return message;
}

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
Restore restore;

// The name the system sees: a path ends at its first zero byte.
std::string_view as_seen(std::string_view path) {
  return path.substr(0, path.find('\0'));
}

}  // namespace

void fatal_exit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), {}, 0, {}};
}

void fatal_exit_on(std::string_view path, int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), std::string(path), error, {}};
}

void fatal_exit_because(std::string_view path, std::string_view reason, const char* format, ...) {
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

std::string cause_line(const Failure& failure) {
  if (failure.path.empty() && failure.reason.empty()) return {};
  std::string reason = failure.reason;
  if (reason.empty()) {
    if (failure.error == 0) return {};
    reason = std::strerror(failure.error);
  }
  return "quon: '" + printable(failure.path) + "': " + reason + "\n";
}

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

void TemporaryFiles::keep_for_restore(int fd, const char* data, std::size_t size) {
  restore.fd = fd;
  restore.data = data;
  restore.size = size;
  restore.armed.store(true);
}

void TemporaryFiles::forget_restore() {
  restore.armed.store(false);
}

void TemporaryFiles::restore_now() {
  if (!restore.armed.exchange(false)) return;
  std::size_t done = 0;
  while (done < restore.size) {
    const ssize_t put =
        pwrite(restore.fd, restore.data + done, restore.size - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
  (void)ftruncate(restore.fd, static_cast<off_t>(restore.size));
}

void TemporaryFiles::remove_all() {
  restore_now();
  for (Slot& slot : slots) {
    if (!slot.used.load()) continue;
    unlink(slot.name);
    slot.used.store(false);
  }
}

}  // namespace quon
