#include "vocabulary/vocabulary.h"

#include <unistd.h>

#include <atomic>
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

}  // namespace

void fatal_exit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), {}, 0};
}

void fatal_exit_on(std::string_view path, int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw Failure{std::move(message), std::string(path), error};
}

bool TemporaryFiles::add(std::string_view path) {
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
  for (Slot& slot : slots) {
    if (slot.used.load() && std::string_view(slot.name) == path) slot.used.store(false);
  }
}

void TemporaryFiles::remove_all() {
  for (Slot& slot : slots) {
    if (!slot.used.load()) continue;
    unlink(slot.name);
    slot.used.store(false);
  }
}

}  // namespace quon
