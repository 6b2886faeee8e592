/*
 * Compares date keys with limits that are not eight bytes long, and gathers an overlong line from
 * pieces: clear() first, then add() for each piece in order, then line(). Field number and length
 * carry over between pieces.
 */
#include "tally/log_line.h"

#include <algorithm>
#include <cstdio>

namespace quon {

KeyLimit::KeyLimit(std::string_view limit)
    : limit_(limit), word_(limit.size() == 8 ? key_word(limit.data()) : 0) {}

bool KeyLimit::reached_by_bytes(std::uint64_t key) const {
  char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>(key >> (56 - 8 * k));
  // A limit that is a prefix of the key counts as reached: 20240100 reaches 202401.
  return std::string_view(bytes, 8).compare(limit_) >= 0;
}
// Indexed by field number, so slot 0 is unused. The user's extra byte keeps a name too long to be
// listed from being cut down to a listed one.
LongLine::LongLine(std::size_t longest_user) : caps_{0, 4, longest_user + 1, 10, 1, kLongestName} {}

void LongLine::clear() {
  kept_.clear();
  field_ = 0;
  in_field_ = 0;
  past_file_ = false;
  rest_digest_ = 0xcbf29ce484222325ull;
  finished_ = false;
}

std::string_view LongLine::line() {
  // The file field's stand-in for its bytes past the bound.
  if (!finished_ && field_ == 5 && in_field_ > kLongestName) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "~%llx-%016llx", static_cast<unsigned long long>(in_field_),
                  static_cast<unsigned long long>(rest_digest_));
    kept_ += tail;
  }
  // Keeps a second call from appending the tail again.
  finished_ = true;
  return kept_;
}

void LongLine::add(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (p < end && !past_file_) {
    if (*p == ',') {
      if (in_field_ > 0) {
        if (field_ == 5) {
          past_file_ = true;
          break;
        }
        kept_.push_back(',');
        in_field_ = 0;
      }
      ++p;
      continue;
    }
    // Only a field's first byte advances the number, so a field split between pieces keeps its
    // cap.
    if (in_field_ == 0) ++field_;
    // The rest of the field up to the next comma, as much of it as its cap keeps.
    const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
    const char* const stop = comma ? static_cast<const char*>(comma) : end;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    const std::size_t cap = caps_[field_];
    if (in_field_ < cap) kept_.append(p, std::min(n, cap - in_field_));
    // With 65530 bytes seen and 10 more, 6 are kept and 4 hashed.
    if (field_ == 5 && in_field_ + n > cap) {
      // FNV-1a over the bytes past the bound.
      for (const char* q = p + (in_field_ < cap ? cap - in_field_ : 0); q < stop; ++q)
        rest_digest_ = (rest_digest_ ^ static_cast<unsigned char>(*q)) * 0x100000001b3ull;
    }
    in_field_ += n;
    p = stop;
  }
}
}  // namespace quon
